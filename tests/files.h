// Whole files for the tests, through the system's own file module, and the
// seeds of the random tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_io.h"

namespace test {

// While it lives, the variable name is value (or unset); then as it was.
class env_var {
 public:
  env_var(const char* name, const char* value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~env_var() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  env_var(const env_var&) = delete;
  env_var& operator=(const env_var&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The seed of a random test: TABLO_SEED when it is set, to replay a run,
// else a fresh one; printed either way, so that a failure can be replayed.
inline unsigned random_seed() {
  unsigned seed = std::random_device{}();
  if (const char* s = std::getenv("TABLO_SEED"))
    seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  std::cout << "seed " << seed << " (TABLO_SEED replays it)\n";
  return seed;
}

// Makes a self-signed certificate for 127.0.0.1 and its key (PEM) with
// openssl, the files cert and key; false when openssl cannot.
inline bool make_certificate(const std::string& cert, const std::string& key) {
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  return std::system(make.c_str()) == 0;
}

// Writes bytes as the file at path; false when it cannot.
inline bool write_file(const std::string& path, std::string_view bytes) {
  return static_cast<bool>(host::write_file(
      path,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
}

// The bytes of the file at path; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!host::read_file(path, bytes)) return {};
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace test
