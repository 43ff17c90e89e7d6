// A real MQTT broker for the tests: the machine's mosquitto, started by the
// test on a free loopback port with a configuration of its own in a
// temporary directory (anonymous or with a password file, an ACL, TLS with
// a certificate made by openssl), stopped and started again on the same
// port, and killed when it goes out of scope whatever happened; and a small
// client of the test's own on libmosquitto that publishes, subscribes and
// waits for a topic's next message within a limit.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files.h"

namespace test {

// A free TCP port of the loopback; 0 when none. Free when asked: a test
// takes it at once.
inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof at;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &n) == 0)
    port = ntohs(at.sin_port);
  ::close(fd);
  return port;
}

// Whether something accepts TCP connections on the loopback's port.
inline bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  ::close(fd);
  return ok;
}

// A directory of the test's own under $TMPDIR, removed with all it holds
// when it goes out of scope.
class temp_dir {
 public:
  temp_dir() {
    std::string t = std::filesystem::temp_directory_path().string() + "/tablo_broker_XXXXXX";
    if (::mkdtemp(t.data())) path = t;
  }
  ~temp_dir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  std::string path;  // empty when it could not be made
};

struct broker_options {
  // Users and their passwords (a password file made by mosquitto_passwd);
  // none: anyone may connect without one.
  std::vector<std::pair<std::string, std::string>> users;
  bool anonymous = true;  // also clients without a user name (with users too)
  std::string acl;        // the text of an ACL file; empty: no ACL
  bool tls = false;       // the listener speaks TLS with a certificate for 127.0.0.1
};

// mosquitto of the test's own. start() waits until it accepts connections;
// stop() ends it (SIGTERM, then SIGKILL after a limit); the destructor
// kills it whatever happened, and with it the directory of its
// configuration. Where mosquitto or openssl are missing, why() says so
// (the test skips).
class broker {
 public:
  explicit broker(broker_options o = {}) : o_(std::move(o)) {
    if (dir_.path.empty()) {
      why_ = "no temporary directory";
      return;
    }
    mosquitto_ = "/usr/sbin/mosquitto";
    if (::access(mosquitto_.c_str(), X_OK) != 0) {
      why_ = "mosquitto is not installed (/usr/sbin/mosquitto)";
      return;
    }
    port_ = free_loopback_port();
    if (port_ == 0) {
      why_ = "no free port on the loopback";
      return;
    }
    ready_ = configure();
  }
  ~broker() { kill_now(); }
  broker(const broker&) = delete;
  broker& operator=(const broker&) = delete;

  // Empty when it can run; else why not.
  const std::string& why() const { return why_; }

  // Starts it (again, on the same port) and waits up to limit_ms until it
  // accepts connections; false with its log in why() when it does not.
  bool start(int limit_ms = 10000) {
    if (!ready_) return false;
    if (pid_ > 0) return true;
    const std::string conf = file("mosquitto.conf");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
      why_ = "cannot fork";
      return false;
    }
    if (pid_ == 0) {
      // It dies with the test, even when the test itself is killed.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      const int null = ::open("/dev/null", O_RDWR);
      const int err = ::open(file("stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(err >= 0 ? err : null, 2);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execl(mosquitto_.c_str(), mosquitto_.c_str(), "-c", conf.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!accepts(port_)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why_ = "mosquitto ended at start: " + log();
        return false;
      }
      if (std::chrono::steady_clock::now() >= end) {
        kill_now();
        why_ = "mosquitto did not accept within " + std::to_string(limit_ms) + " ms: " + log();
        return false;
      }
      ::poll(nullptr, 0, 10);
    }
    return true;
  }

  // Ends it: SIGTERM, and SIGKILL when it has not ended within limit_ms.
  void stop(int limit_ms = 5000) {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() >= end) {
        kill_now();
        return;
      }
      ::poll(nullptr, 0, 5);
    }
    pid_ = -1;
  }

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  // mqtt://127.0.0.1:PORT, or mqtts:// with TLS.
  std::string url() const {
    return std::string(o_.tls ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(port_);
  }
  // The certificate of its TLS listener, which a client trusts as its CA.
  std::string ca_file() const { return o_.tls ? file("cert.pem") : std::string(); }
  // Its directory (configuration, password file, log).
  const std::string& dir() const { return dir_.path; }
  // What it logged (and wrote on standard error), for failure messages.
  std::string log() const { return read_file(file("stderr")) + read_file(file("mosquitto.log")); }

 private:
  std::string file(const std::string& name) const { return dir_.path + "/" + name; }

  // Writes its configuration, the password file, the ACL and the
  // certificate; false with why_ when it cannot.
  bool configure() {
    // As root mosquitto takes the user "mosquitto", which could not read
    // this directory; as anyone else it stays who it is.
    const passwd* me = ::getpwuid(::geteuid());
    std::string conf =
        "per_listener_settings false\n"
        "persistence false\n"
        "log_dest file " +
        file("mosquitto.log") +
        "\n"
        "log_type all\n"
        "connection_messages true\n"
        "user " +
        std::string(me ? me->pw_name : "root") + "\n" + "allow_anonymous " +
        (o_.anonymous ? "true" : "false") + "\n";
    if (!o_.users.empty()) {
      const std::string pw = file("passwords");
      for (size_t i = 0; i < o_.users.size(); ++i) {
        const std::string make =
            "/usr/bin/mosquitto_passwd -b " + std::string(i == 0 ? "-c " : "") + "'" + pw + "' '" +
            o_.users[i].first + "' '" + o_.users[i].second + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
          why_ = "mosquitto_passwd cannot make a password file (mosquitto is not installed whole)";
          return false;
        }
      }
      ::chmod(pw.c_str(), 0600);
      conf += "password_file " + pw + "\n";
    }
    if (!o_.acl.empty()) {
      if (!write_file(file("acl"), o_.acl)) {
        why_ = "cannot write the ACL file";
        return false;
      }
      ::chmod(file("acl").c_str(), 0600);
      conf += "acl_file " + file("acl") + "\n";
    }
    conf += "listener " + std::to_string(port_) + " 127.0.0.1\n";
    if (o_.tls) {
      if (!make_certificate(file("cert.pem"), file("key.pem"))) {
        why_ = "openssl cannot make a certificate";
        return false;
      }
      conf += "certfile " + file("cert.pem") + "\nkeyfile " + file("key.pem") + "\n";
    }
    if (!write_file(file("mosquitto.conf"), conf)) {
      why_ = "cannot write the configuration";
      return false;
    }
    return true;
  }

  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  broker_options o_;
  temp_dir dir_;
  std::string mosquitto_;
  std::string why_;
  bool ready_ = false;
  int port_ = 0;
  pid_t pid_ = -1;
};

// One message as the client received it.
struct mqtt_message {
  std::string topic;
  std::string payload;
  bool retained = false;  // the broker's retained one, sent at the subscription
};

struct client_options {
  std::string user, password;  // no user: anonymous
  std::string ca_file;         // TLS, trusting this certificate
  std::string will_topic;      // a last will, retained, of will_payload
  std::string will_payload;
};

// A client of the test's own on libmosquitto, its network in a thread of
// the library's. Every message of its subscriptions is collected in order;
// next() hands them out per topic.
class mqtt_client {
 public:
  mqtt_client() {
    static const int inited = mosquitto_lib_init();
    (void)inited;
    static std::atomic<int> serial{0};
    const std::string id =
        "tablo-test-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    m_ = mosquitto_new(id.c_str(), true, this);
    if (!m_) return;
    mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m_, [](mosquitto*, void* self, int rc) {
      static_cast<mqtt_client*>(self)->on_connect(rc);
    });
    mosquitto_disconnect_callback_set(m_, [](mosquitto*, void* self, int rc) {
      static_cast<mqtt_client*>(self)->on_disconnect(rc);
    });
    mosquitto_publish_callback_set(
        m_, [](mosquitto*, void* self, int mid) { static_cast<mqtt_client*>(self)->done(mid); });
    mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* self, int mid, int, const int*) {
      static_cast<mqtt_client*>(self)->done(mid);
    });
    mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* msg) {
      static_cast<mqtt_client*>(self)->on_message(msg);
    });
  }
  ~mqtt_client() {
    if (!m_) return;
    if (looping_) {
      mosquitto_disconnect(m_);
      mosquitto_loop_stop(m_, false);
    }
    mosquitto_destroy(m_);
  }
  mqtt_client(const mqtt_client&) = delete;
  mqtt_client& operator=(const mqtt_client&) = delete;

  // Connects to the broker and waits up to limit_ms for its answer; false
  // with why (the broker's refusal in words) when it is not accepted.
  bool connect(const broker& b, const client_options& o, std::string& why, int limit_ms = 5000) {
    if (!m_) {
      why = "mosquitto_new failed";
      return false;
    }
    if (!o.user.empty())
      mosquitto_username_pw_set(m_, o.user.c_str(),
                                o.password.empty() ? nullptr : o.password.c_str());
    if (!o.ca_file.empty()) {
      const int rc = mosquitto_tls_set(m_, o.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
      if (rc != MOSQ_ERR_SUCCESS) {
        why = std::string("TLS: ") + mosquitto_strerror(rc);
        return false;
      }
    }
    if (!o.will_topic.empty())
      mosquitto_will_set(m_, o.will_topic.c_str(), static_cast<int>(o.will_payload.size()),
                         o.will_payload.data(), 1, true);
    {
      std::lock_guard<std::mutex> l(mu_);
      connack_.reset();
      lost_ = false;
    }
    int rc = mosquitto_loop_start(m_);
    if (rc != MOSQ_ERR_SUCCESS) {
      why = std::string("loop: ") + mosquitto_strerror(rc);
      return false;
    }
    looping_ = true;
    rc = mosquitto_connect_async(m_, "127.0.0.1", b.port(), 30);
    if (rc != MOSQ_ERR_SUCCESS) {
      why = std::string("connect: ") + mosquitto_strerror(rc);
      stop_loop();
      return false;
    }
    std::unique_lock<std::mutex> l(mu_);
    if (!cv_.wait_for(l, std::chrono::milliseconds(limit_ms),
                      [&] { return connack_.has_value() || lost_; })) {
      l.unlock();
      why = "no answer from the broker within " + std::to_string(limit_ms) + " ms";
      stop_loop();
      return false;
    }
    if (!connack_) {
      l.unlock();
      why = "the connection ended before the broker answered";
      stop_loop();
      return false;
    }
    if (*connack_ != 0) {
      why = mosquitto_connack_string(*connack_);
      l.unlock();
      stop_loop();
      return false;
    }
    return true;
  }

  // Publishes with QoS 1 and waits for the broker's acknowledgement.
  bool publish(const std::string& topic, const std::string& payload, bool retained = false,
               int limit_ms = 5000) {
    int mid = 0;
    if (mosquitto_publish(m_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                          1, retained) != MOSQ_ERR_SUCCESS)
      return false;
    return wait_done(mid, limit_ms);
  }

  // Subscribes with QoS 1 and waits for the broker's acknowledgement; the
  // retained messages of the filter arrive after it.
  bool subscribe(const std::string& filter, int limit_ms = 5000) {
    int mid = 0;
    if (mosquitto_subscribe(m_, &mid, filter.c_str(), 1) != MOSQ_ERR_SUCCESS) return false;
    return wait_done(mid, limit_ms);
  }

  // The next message of the topic not handed out yet (its retained one
  // first), waiting up to limit_ms for it; nothing when none came.
  std::optional<mqtt_message> next(const std::string& topic, int limit_ms = 5000) {
    return next_that(
        topic, [](const mqtt_message&) { return true; }, limit_ms);
  }

  // The next message of the topic for which good holds, passing over (and
  // handing out) those before it; nothing when none came within limit_ms.
  std::optional<mqtt_message> next_that(const std::string& topic,
                                        const std::function<bool(const mqtt_message&)>& good,
                                        int limit_ms = 5000) {
    std::unique_lock<std::mutex> l(mu_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    size_t& at = cursor(topic);
    for (;;) {
      for (; at < got_.size(); ++at)
        if (got_[at].topic == topic && good(got_[at])) return got_[at++];
      if (cv_.wait_until(l, end) == std::cv_status::timeout) {
        for (; at < got_.size(); ++at)
          if (got_[at].topic == topic && good(got_[at])) return got_[at++];
        return std::nullopt;
      }
    }
  }

  // Every message received so far, in order.
  std::vector<mqtt_message> messages() {
    std::lock_guard<std::mutex> l(mu_);
    return got_;
  }
  // The messages of a topic received so far, in order.
  std::vector<mqtt_message> messages_of(const std::string& topic) {
    std::vector<mqtt_message> of;
    for (mqtt_message& m : messages())
      if (m.topic == topic) of.push_back(std::move(m));
    return of;
  }
  // Ends the connection without a goodbye, as a client that dies does: the
  // broker publishes its will.
  void cut() {
    if (!looping_) return;
    mosquitto_loop_stop(m_, true);
    looping_ = false;
    const int fd = mosquitto_socket(m_);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  // Whether the connection stands (false once the broker has gone).
  bool connected() {
    std::lock_guard<std::mutex> l(mu_);
    return connack_ && *connack_ == 0 && !lost_;
  }

 private:
  void on_connect(int rc) {
    std::lock_guard<std::mutex> l(mu_);
    connack_ = rc;
    lost_ = false;
    cv_.notify_all();
  }
  void on_disconnect(int) {
    std::lock_guard<std::mutex> l(mu_);
    lost_ = true;
    cv_.notify_all();
  }
  void done(int mid) {
    std::lock_guard<std::mutex> l(mu_);
    done_.push_back(mid);
    cv_.notify_all();
  }
  void on_message(const mosquitto_message* msg) {
    std::lock_guard<std::mutex> l(mu_);
    got_.push_back(
        {msg->topic,
         std::string(static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen)),
         msg->retain});
    cv_.notify_all();
  }
  bool wait_done(int mid, int limit_ms) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(limit_ms), [&] {
      for (int d : done_)
        if (d == mid) return true;
      return false;
    });
  }
  void stop_loop() {
    mosquitto_disconnect(m_);
    mosquitto_loop_stop(m_, true);
    looping_ = false;
  }
  size_t& cursor(const std::string& topic) { return cursors_[topic]; }

  mosquitto* m_ = nullptr;
  bool looping_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<int> connack_;
  bool lost_ = false;
  std::vector<int> done_;
  std::vector<mqtt_message> got_;
  std::map<std::string, size_t> cursors_;  // per topic, the first not handed out
};

}  // namespace test
