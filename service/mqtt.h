// The service as a client of an MQTT broker (Debian's libmosquitto), over
// the loop's doors like the HTTP API. It connects in the background (TLS
// with mqtts://, a user and a password when given), with a last will that
// marks the service offline (tablo/status, retained), and at each connect
// publishes "online" there, subscribes to the boards' commands, publishes
// Home Assistant's discovery and every board's state and availability.
// Lost, it connects again with a growing pause (told once when lost and
// once when back).
//
// A command (set, urgent, message, select, back) is built when it arrives:
// a text that does not build is answered on the board's error topic and
// nothing is written. Each board has one slot for the command not yet
// started, which the newest takes: a command arriving during an exchange is
// carried out after it, and many arriving during one coalesce into the
// last. Each board's commands are carried out by a thread of its own, so
// that an exchange of one board never holds up another. Retained commands
// are ignored: they would replay at every connect.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/host.h"
#include "link/config_file.h"
#include "service/doors.h"
#include "service/service.h"

struct mosquitto;
struct mosquitto_message;

namespace service {

struct mqtt_options {
  lnk::mqtt_settings s;
  std::string password;  // read by the caller from s.password_file; "" for none
  // The wall clock, for the fields of a text (the date, a countdown) and
  // its lines' times; the real one unless set. Called on its own threads.
  std::function<int64_t()> wall_ms;
  std::ostream* log = nullptr;  // where its lines go, as the loop's
  bool journal = false;
  // The discovery topics published, as the state file keeps them (the
  // loop's discovery and keep_discovery); unset, they are not kept, and a
  // board gone while stopped is not cleared.
  std::function<topic_list()> kept;
  std::function<void(topic_list)> keep;
  // The pause before connecting again: first, doubled at every failure up
  // to last.
  int64_t first_retry_ms = 1000;
  int64_t last_retry_ms = 60'000;
  int keepalive_s = 30;
};

class mqtt_door {
 public:
  mqtt_door(doors& d, mqtt_options o);
  // As stop().
  ~mqtt_door();
  mqtt_door(const mqtt_door&) = delete;
  mqtt_door& operator=(const mqtt_door&) = delete;

  // Takes the boards (as changed() does) and starts connecting in the
  // background; false, with why, only for settings it cannot use.
  bool start(std::string& why);
  // Publishes "offline" and disconnects cleanly, and waits for its threads
  // (a command under way ends first).
  void stop();
  // What the doors see changed: the boards of the settings taken anew (on
  // the loop's thread, or before it runs: the settings are the loop's), and
  // what differs published.
  void changed();

  // For tests: whether it is connected now; the commands carried out to
  // their end.
  bool connected() const { return connected_; }
  size_t carried_out() const { return carried_; }

 private:
  struct board;     // a board as the door keeps it
  struct command_;  // a command built, waiting for its board's thread

  void run_network();
  void on_connect(int rc);
  void on_disconnect(int rc);
  void on_message(const mosquitto_message* m);
  void take_settings();
  void take_command(const std::string& slug, int what, std::string_view payload);
  void serve(board& b);
  void answer_error(const std::string& slug, const std::string& words, int line, int column);
  void publish_states();
  void publish_discovery();
  void send(const std::string& topic, const std::string& payload, bool retained);
  void say(priority p, const std::string& line);
  static void connect_cb(mosquitto*, void* self, int rc);
  static void disconnect_cb(mosquitto*, void* self, int rc);
  static void message_cb(mosquitto*, void* self, const mosquitto_message* m);
  static void publish_cb(mosquitto*, void* self, int mid);
  static void log_cb(mosquitto*, void* self, int level, const char* line);

  doors& d_;
  mqtt_options o_;
  std::string client_id_;
  host::Host* host_ = nullptr;  // the starting thread's host: the door's own threads' too
  mosquitto* m_ = nullptr;
  std::thread network_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> connected_{false};
  std::atomic<size_t> carried_{0};
  std::atomic<int> offline_mid_{-1};
  std::atomic<bool> offline_sent_{false};
  std::mutex pause_lock_;
  std::condition_variable pause_cv_;

  // The boards and what was published, under lock_.
  std::mutex lock_;
  std::map<std::string, std::unique_ptr<board>> boards_;
  std::map<std::string, std::string> sent_;  // retained topic -> payload, since the connect
  std::set<std::string> discovered_;         // discovery topics published (and in the state file)
  std::string why_lost_;                     // why the last attempt failed
  std::string tls_reason_;  // OpenSSL's reason of the last TLS failure, as the library logs it
  bool told_lost_ = false;
  bool ever_ = false;  // connected once
};

}  // namespace service
