// A fake device directory and sysfs for the device finder, in a temporary
// directory of its own: device nodes as regular files of chosen modes, the
// by-id links, and sysfs's ttys with their attributes, devices and drivers.
// No test looks at the machine's own devices.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "link/devices.h"

namespace test {

class fake_devices {
 public:
  explicit fake_devices(const std::string& tag)
      : root_(std::filesystem::temp_directory_path() /
              ("tablo_devices_" + tag + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "dev" / "serial" / "by-id");
    std::filesystem::create_directories(root_ / "sys" / "class" / "tty");
  }
  ~fake_devices() { std::filesystem::remove_all(root_); }
  fake_devices(const fake_devices&) = delete;
  fake_devices& operator=(const fake_devices&) = delete;

  lnk::device_roots roots() const { return {dev(), sys()}; }
  std::string dev() const { return (root_ / "dev").string(); }
  std::string sys() const { return (root_ / "sys").string(); }

  // A device node: a regular file of this mode, the test's user's own.
  std::string node(const std::string& name, mode_t mode) const {
    const std::string path = dev() + "/" + name;
    write_file(path, "");
    ::chmod(path.c_str(), mode);
    return path;
  }
  // A link of dev/serial/by-id to target, as written ("../../ttyUSB0").
  std::string by_id(const std::string& name, const std::string& target) const {
    const std::string link = dev() + "/serial/by-id/" + name;
    std::filesystem::create_symlink(target, link);
    return link;
  }
  // A device of sysfs at devices/dir, driven by driver of bus (none when
  // empty), with attributes (file, first line).
  void device(const std::string& dir, const std::string& bus, const std::string& driver,
              const std::vector<std::pair<std::string, std::string>>& attributes = {}) const {
    const std::filesystem::path d = std::filesystem::path(sys()) / "devices" / dir;
    std::filesystem::create_directories(d);
    if (!driver.empty())
      std::filesystem::create_symlink(
          std::filesystem::path(sys()) / "bus" / bus / "drivers" / driver, d / "driver");
    for (const auto& [file, line] : attributes) write_file((d / file).string(), line + "\n");
  }
  // The tty name of sysfs's class tty, its device at devices/device (none
  // when empty), with attributes.
  void tty(const std::string& name, const std::string& device,
           const std::vector<std::pair<std::string, std::string>>& attributes = {}) const {
    const std::filesystem::path t = std::filesystem::path(sys()) / "class" / "tty" / name;
    std::filesystem::create_directories(t);
    if (!device.empty())
      std::filesystem::create_symlink(std::filesystem::path(sys()) / "devices" / device,
                                      t / "device");
    for (const auto& [file, line] : attributes) write_file((t / file).string(), line + "\n");
  }

 private:
  std::filesystem::path root_;
};

// Someone who is neither the owner of the fake nodes (the test's user) nor
// in their group: the others' bits decide for them.
inline lnk::identity stranger() { return {4242, 4242, {}, ""}; }
// Someone in the nodes' group (the test's user's group), not their owner.
inline lnk::identity member() { return {4242, 4242, {::getgid()}, ""}; }

}  // namespace test
