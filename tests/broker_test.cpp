// The tests' own MQTT broker and client (tests/broker.h): the machine's
// mosquitto on a loopback port of its own, with passwords, an ACL and TLS,
// stopped and started again, and gone when the test ends.
#include "broker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using test::broker;
using test::broker_options;
using test::client_options;
using test::mqtt_client;

// A broker started, or the test skipped where mosquitto is not installed.
#define START_OR_SKIP(b)                               \
  do {                                                 \
    if (!(b).why().empty()) GTEST_SKIP() << (b).why(); \
    ASSERT_TRUE((b).start()) << (b).why();             \
  } while (0)

// A retained message reaches a later subscriber as retained, once; a live
// one as not retained; a topic with nothing on it gives nothing within the
// limit; messages of other topics are not handed out for it.
TEST(broker, retained_and_live_messages_reach_a_subscriber_as_such) {
  broker b;
  START_OR_SKIP(b);
  std::string why;
  mqtt_client pub, sub;
  ASSERT_TRUE(pub.connect(b, {}, why)) << why << b.log();
  ASSERT_TRUE(pub.publish("t/kept", "KEPT", true));
  ASSERT_TRUE(sub.connect(b, {}, why)) << why << b.log();
  ASSERT_TRUE(sub.subscribe("t/#"));
  const auto kept = sub.next("t/kept");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->payload, "KEPT");
  EXPECT_TRUE(kept->retained);
  ASSERT_TRUE(pub.publish("t/other", "OTHER"));
  ASSERT_TRUE(pub.publish("t/live", "ONE"));
  ASSERT_TRUE(pub.publish("t/live", "TWO"));
  const auto one = sub.next("t/live");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->payload, "ONE");
  EXPECT_FALSE(one->retained);
  const auto two =
      sub.next_that("t/live", [](const test::mqtt_message& m) { return m.payload == "TWO"; });
  ASSERT_TRUE(two);
  EXPECT_FALSE(sub.next("t/live", 200));
  EXPECT_FALSE(sub.next("t/kept", 200)) << "the retained one handed out twice";
  EXPECT_EQ(sub.messages_of("t/other").size(), 1u);
  // An empty retained payload clears it: a new subscriber gets nothing.
  ASSERT_TRUE(pub.publish("t/kept", "", true));
  mqtt_client late;
  ASSERT_TRUE(late.connect(b, {}, why)) << why;
  ASSERT_TRUE(late.subscribe("t/kept"));
  EXPECT_FALSE(late.next("t/kept", 300));
}

// With a password file: the right password is let in; a wrong one, an
// unknown user and no user at all are refused, told in the broker's words.
TEST(broker, a_password_file_lets_in_only_its_users) {
  broker_options o;
  o.users = {{"tablo", "right-password"}, {"other", "its-own"}};
  o.anonymous = false;
  broker b(o);
  START_OR_SKIP(b);
  struct case_ {
    const char* what;
    client_options c;
    bool in;
  } cases[] = {
      {"its user", {"tablo", "right-password", "", "", ""}, true},
      {"another user", {"other", "its-own", "", "", ""}, true},
      {"a wrong password", {"tablo", "wrong", "", "", ""}, false},
      {"an unknown user", {"nobody", "right-password", "", "", ""}, false},
      {"no user", {}, false},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    mqtt_client m;
    std::string why;
    EXPECT_EQ(m.connect(b, c.c, why), c.in) << why << b.log();
    if (!c.in) {
      EXPECT_NE(why.find("not authorised"), std::string::npos) << why;
    }
  }
}

// The ACL decides who may publish where: a reader's publication is dropped,
// the writer's arrives.
TEST(broker, its_acl_keeps_a_reader_from_publishing) {
  broker_options o;
  o.users = {{"writer", "w-pass"}, {"reader", "r-pass"}};
  o.anonymous = false;
  o.acl = "user writer\ntopic readwrite tablo/#\n\nuser reader\ntopic read tablo/#\n";
  broker b(o);
  START_OR_SKIP(b);
  std::string why;
  mqtt_client writer, reader;
  ASSERT_TRUE(writer.connect(b, {"writer", "w-pass", "", "", ""}, why)) << why << b.log();
  ASSERT_TRUE(reader.connect(b, {"reader", "r-pass", "", "", ""}, why)) << why << b.log();
  ASSERT_TRUE(reader.subscribe("tablo/#"));
  ASSERT_TRUE(writer.subscribe("tablo/#"));
  reader.publish("tablo/hall/set", "FROM THE READER");
  ASSERT_TRUE(writer.publish("tablo/hall/set", "FROM THE WRITER"));
  const auto got = reader.next("tablo/hall/set");
  ASSERT_TRUE(got) << b.log();
  EXPECT_EQ(got->payload, "FROM THE WRITER");
  EXPECT_FALSE(writer.next_that(
      "tablo/hall/set", [](const test::mqtt_message& m) { return m.payload == "FROM THE READER"; },
      300));
}

// Its TLS listener: a client trusting its certificate gets in; one that
// trusts another certificate, and one that speaks plain MQTT, do not.
TEST(broker, its_tls_listener_takes_only_clients_that_trust_its_certificate) {
  broker_options o;
  o.tls = true;
  broker b(o);
  START_OR_SKIP(b);
  EXPECT_TRUE(b.url().starts_with("mqtts://127.0.0.1:")) << b.url();
  test::temp_dir other;
  const std::string stranger = other.path + "/other.pem";
  ASSERT_TRUE(test::make_certificate(stranger, other.path + "/other.key"));
  struct case_ {
    const char* what;
    std::string ca;
    bool in;
  } cases[] = {
      {"trusting its certificate", b.ca_file(), true},
      {"trusting another", stranger, false},
      {"plain MQTT", "", false},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    mqtt_client m;
    client_options co;
    co.ca_file = c.ca;
    std::string why;
    EXPECT_EQ(m.connect(b, co, why, 2000), c.in) << why << b.log();
    if (c.in) {
      EXPECT_TRUE(m.subscribe("t"));
      EXPECT_TRUE(m.publish("t", "OVER TLS"));
      const auto got = m.next("t");
      ASSERT_TRUE(got);
      EXPECT_EQ(got->payload, "OVER TLS");
    }
  }
}

// Stopped, its clients lose it and its port is free; started again it takes
// the same port, with nothing kept from before (no persistence); a client
// whose will is set is marked gone when the broker kills its connection.
TEST(broker, it_stops_and_starts_again_on_the_same_port_keeping_nothing) {
  broker b;
  START_OR_SKIP(b);
  const int port = b.port();
  std::string why;
  {
    mqtt_client m;
    ASSERT_TRUE(m.connect(b, {}, why)) << why;
    ASSERT_TRUE(m.publish("t/kept", "KEPT", true));
    b.stop();
    EXPECT_FALSE(b.running());
    EXPECT_FALSE(test::accepts(port));
    for (int waited = 0; m.connected() && waited < 5000; waited += 10) ::poll(nullptr, 0, 10);
    EXPECT_FALSE(m.connected());
  }
  ASSERT_TRUE(b.start()) << b.why();
  EXPECT_EQ(b.port(), port);
  mqtt_client m;
  ASSERT_TRUE(m.connect(b, {}, why)) << why;
  ASSERT_TRUE(m.subscribe("t/#"));
  EXPECT_FALSE(m.next("t/kept", 300)) << "a retained message kept over the restart";
  EXPECT_NE(b.log().find("mosquitto version"), std::string::npos) << b.log();
}

// A client's last will is published (retained) when its connection ends
// without a goodbye; the broker goes with its object, and its directory too.
TEST(broker, a_will_is_published_and_the_broker_goes_with_its_object) {
  int port = 0;
  std::string dir;
  {
    broker b;
    START_OR_SKIP(b);
    port = b.port();
    dir = b.dir();
    std::string why;
    mqtt_client watcher;
    ASSERT_TRUE(watcher.connect(b, {}, why)) << why;
    ASSERT_TRUE(watcher.subscribe("t/status"));
    mqtt_client dying;
    client_options o;
    o.will_topic = "t/status";
    o.will_payload = "offline";
    ASSERT_TRUE(dying.connect(b, o, why)) << why;
    ASSERT_TRUE(dying.publish("t/status", "online", true));
    const auto on = watcher.next("t/status");
    ASSERT_TRUE(on);
    EXPECT_EQ(on->payload, "online");
    dying.cut();
    const auto off = watcher.next("t/status");
    ASSERT_TRUE(off) << b.log();
    EXPECT_EQ(off->payload, "offline");
  }
  EXPECT_FALSE(test::accepts(port));
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
