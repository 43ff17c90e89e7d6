// The API's OpenAPI document: that it is a document whose references name
// something and whose schemas are JSON schemas, checked by Debian's
// python3-jsonschema (tests/openapi_check.py), and that its routes are the
// server's, both ways, and the server's answers match its schemas.
#include "service/openapi.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "fixture.h"
#include "service/doors.h"
#include "service/http.h"
#include "service/page.h"

namespace {

using nlohmann::json;

// The tests hand their findings to this script through files: a test writes the document, and
// perhaps answers one to a line, into its temporary directory, and check() runs the script there
// and returns its exit status and words. The script is named by the source directory set at
// compile time, since the file names given to it are relative to the working directory.
const std::string checker = std::string(TABLO_SOURCE_DIR) + "/tests/openapi_check.py";

// The shell's status is 0 only when python3 starts and the import succeeds, so a missing
// interpreter and a missing module both give false.
bool have_jsonschema() {
  return std::system("python3 -c 'import jsonschema' >/dev/null 2>&1") == 0;
}

// A status of -1 stays when the command could not be started or did not exit by itself; it equals
// neither the 0 nor the 1 that the tests expect, so such a run fails them.
struct checked {
  int status = -1;
  std::string out;
};

// Runs the checker over the document file and, when given, the answers file.
checked check(const std::string& document, const std::string& answers = "") {
  // The single quotes keep a path with spaces one argument; a name passed in must hold no single
  // quote itself.
  std::string command = "python3 '" + checker + "' '" + document + "'";
  if (!answers.empty()) command += " '" + answers + "'";
  // popen reads standard output only, so standard error is joined to it; a Python traceback then
  // shows in the message of the failed test.
  command += " 2>&1";
  checked c;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return c;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0) c.out.append(buffer.data(), n);
  // The output is read to its end before this, so the script is not cut off by a closed pipe.
  // pclose gives a wait status, not an exit code, hence the macros below: an exit with 1 must come
  // out as 1.
  const int w = ::pclose(p);
  c.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return c;
}

// For the tests that need the script: a skip in SetUp keeps the test body from running. The
// comparison of routes further down is a plain TEST, so it runs without Python too.
class OpenApi : public test::InTempDir {
 protected:
  void SetUp() override {
    // First, because TearDown runs even after a skip and the base class should then have been set
    // up.
    test::InTempDir::SetUp();
    if (!have_jsonschema()) GTEST_SKIP() << "python3-jsonschema is not installed (scripts/deps)";
  }
};

// Parses anew on each call, so a caller may change its copy freely. Text that is no JSON throws
// and fails the test.
json document() { return json::parse(service::openapi_json()); }

// One answer to a line: dump() without an indent writes no line breaks and escapes those inside
// strings, so a body of several lines still takes one. It throws on a string that is not UTF-8.
std::string lines(const std::vector<json>& answers) {
  std::string s;
  for (const json& a : answers) s += a.dump() + "\n";
  return s;
}

TEST_F(OpenApi, the_document_holds_as_openapi_with_json_schemas) {
  write("openapi.json", std::string(service::openapi_json()));
  const checked c = check("openapi.json");
  EXPECT_EQ(c.status, 0) << c.out;
}

TEST_F(OpenApi, the_check_finds_a_broken_document_and_a_wrong_answer) {
  // So that a document or an answer gone wrong cannot pass unseen.
  struct case_ {
    const char* what;
    std::function<void(json&)> spoil;
    // A part of the script's output that must appear, so that a case passes only for the fault it
    // made.
    const char* told;
  } cases[] = {
      {"a schema that is none",
       [](json& d) { d["components"]["schemas"]["board"]["properties"]["entry"]["type"] = "int"; },
       "the schema board: no JSON schema"},
      {"a reference to nothing",
       [](json& d) {
         // On a json that can be changed, [] makes a missing member instead of failing. These keys
         // must therefore stay those of the real document, or the case adds a stray entry and
         // spoils nothing.
         d["paths"]["/api/boards"]["get"]["responses"]["200"]["content"]["application/json"]
          ["schema"]["$ref"] = "#/components/schemas/nothing";
       },
       "#/components/schemas/nothing names nothing"},
      {"a path parameter undeclared",
       [](json& d) { d["paths"]["/api/boards/{name}"].erase("parameters"); },
       "GET /api/boards/{name}: path parameters ['name'], declared []"},
  };
  for (const case_& c : cases) {
    // A fresh copy for each case, so that one fault is not carried into the next.
    json d = document();
    c.spoil(d);
    write("spoilt.json", d.dump());
    const checked r = check("spoilt.json");
    EXPECT_EQ(r.status, 1) << c.what;
    // The status alone would not do: Python also exits with 1 on an uncaught exception.
    EXPECT_NE(r.out.find(c.told), std::string::npos) << c.what << ":\n" << r.out;
  }

  write("openapi.json", std::string(service::openapi_json()));
  // A full, valid board. The wrong boards below are copies of it with one change each, so a
  // refusal can only come from that change.
  const json board = {{"name", "hall"},
                      {"port", "COM2"},
                      {"device", "/dev/ttyUSB0"},
                      {"reachable", true},
                      {"last_result", "ok"},
                      {"last_words", ""},
                      {"last_ms", 1767225600000},
                      {"verified", true},
                      {"known", true},
                      {"shows", "schedule"},
                      {"program", "/srv/tablo/open.txt"},
                      {"entry", 0},
                      {"next_change_ms", nullptr},
                      {"urgent_until_ms", nullptr}};
  // The body is a string holding JSON text, as it would come over HTTP, not a nested object; the
  // text "x" thus becomes a body of three characters, its quotes included.
  auto answer = [](const char* method, const char* route, int status, const char* type,
                   const json& body) {
    return json{{"method", method},
                {"route", route},
                {"status", status},
                {"type", type},
                {"body", body.dump()}};
  };
  const json good = answer("GET", "/api/boards", 200, "application/json", json::array({board}));
  write("good.jsonl", lines({good}));
  // The good answer must pass alone first, or the failures below would prove nothing about the
  // wrong ones.
  const checked fine = check("openapi.json", "good.jsonl");
  EXPECT_EQ(fine.status, 0) << fine.out;

  json no_device = board;
  no_device.erase("device");
  json wrong_shows = board;
  wrong_shows["shows"] = "maybe";
  struct wrong {
    json a;
    const char* told;
  } wrongs[] = {
      {answer("GET", "/api/boards", 200, "application/json", json::array({no_device})),
       "'device' is a required property"},
      {answer("GET", "/api/boards/{name}", 200, "application/json", wrong_shows),
       "'maybe' is not one of"},
      {answer("PUT", "/api/boards/{name}/program", 200, "application/json",
              json{{"result", "ok"}, {"bytes", 26}, {"extra", 1}}),
       "Additional properties are not allowed"},
      {answer("GET", "/api/boards/{name}/program", 200, "text/html", "x"),
       "its type text/html is none of"},
      {answer("GET", "/api/boards/{name}/program", 200, "text/plain", "x"),
       "is not as the document writes it"},
      {answer("POST", "/api/boards/{name}", 200, "application/json", board),
       "the document has no such operation"},
      {answer("GET", "/api/boards/{name}", 404, "application/json", json::object()),
       "'error' is a required property"},
  };
  for (const wrong& w : wrongs) {
    // The good answer goes first, so the script has to read past a passing line to find the wrong
    // one.
    write("wrong.jsonl", lines({good, w.a}));
    const checked r = check("openapi.json", "wrong.jsonl");
    EXPECT_EQ(r.status, 1) << w.a.dump();
    EXPECT_NE(r.out.find(w.told), std::string::npos) << w.a.dump() << ":\n" << r.out;
  }
}

// Doors with two boards: hall, whose program is known and whose exchanges
// go well, and gate, whose program is unknown, which cannot be reached for
// a read and reads back otherwise than written.
class fake_doors : public service::doors {
 public:
  // Both names must be ones that board() knows, as its optional is dereferenced unchecked.
  std::vector<service::board_view> boards() override { return {*board("gate"), *board("hall")}; }
  std::optional<service::board_view> board(const std::string& name) override {
    if (name != "hall" && name != "gate") return std::nullopt;
    // What a branch below does not set keeps the default of board_view. The two boards fill
    // different members, so the schema is tried with each of them set and left alone.
    service::board_view v;
    v.name = name;
    v.port = name == "hall" ? "COM2" : "tcp://127.0.0.1:4001";
    v.device = name == "hall" ? "/dev/ttyUSB0" : "127.0.0.1:4001";
    if (name == "hall") {
      v.last_result = "ok";
      v.last_wall_ms = 1767225600000;
      v.verified = v.known = true;
      v.shows = "schedule";
      v.program = "/srv/tablo/open.txt";
      v.entry = 0;
      // Ten hours after last_wall_ms: 1767261600000 - 1767225600000 = 36000000 ms.
      v.next_change_ms = 1767261600000;
    } else {
      v.reachable = false;
      v.last_result = "verify_mismatch";
      v.last_words = "byte 1 reads 0x41, not 0x42";
      v.shows = "urgent";
      // Ten minutes after the fixed clock that the server is given below (600000 ms), so the
      // urgent text is still running.
      v.urgent_until_ms = 1767226200000;
    }
    return v;
  }
  // Nothing for gate: asking for its program without a read is expected to give 404, while with
  // read=1 the question goes to a failing read and gives 503.
  std::optional<service::bytes> confirmed(const std::string& name) override {
    if (name != "hall") return std::nullopt;
    return service::bytes{'H', 'A', 'L', 'L'};
  }
  // On failure program is left as it was and the count is 0; on success the count is that of the
  // four bytes.
  service::answer read_now(const std::string& name, service::bytes& program) override {
    if (name != "hall") return {service::outcome::no_connection, "no answer within 3 s", 0};
    program = {'H', 'A', 'L', 'L'};
    return {service::outcome::ok, "", 4};
  }
  service::answer put(const std::string& name, const service::bytes& p, bool) override {
    return written(name, p);
  }
  service::answer drop_hold(const std::string& name) override { return written(name, {}); }
  // The seconds are ignored, and no outcome here depends on them, so the 400 expected for
  // seconds=0 has to come from the server itself.
  service::answer urgent(const std::string& name, const service::bytes& p, int64_t) override {
    return written(name, p);
  }

 private:
  // The one place that decides how a change ends: hall succeeds, any other name reads back wrong,
  // which the cases expect as 502. The count is the size of p, so 0 for a dropped hold.
  static service::answer written(const std::string& name, const service::bytes& p) {
    if (name != "hall") return {service::outcome::verify_mismatch, "byte 1 reads 0x41", p.size()};
    return {service::outcome::ok, "", p.size()};
  }
};

TEST(openapi, the_documents_routes_are_the_servers_both_ways) {
  std::set<std::pair<std::string, std::string>> documented, served;
  // Kept in a variable because items() only refers to the json it walks, which must outlive the
  // loops.
  const json d = document();
  // Under a path the document holds its methods and also "parameters", shared by them all; that
  // key is no method and is left out.
  for (const auto& [path, item] : d["paths"].items())
    for (const auto& [method, op] : item.items())
      if (method != "parameters") documented.insert({method, path});
  for (const service::route& r : service::routes()) {
    std::string m = r.method;
    // The document writes its methods in lower case, so the server's are lowered to compare equal.
    // The cast to unsigned char is needed because tolower is undefined for a negative char.
    for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    served.insert({m, r.path});
  }
  // The page's files are not among routes(), so they are added here as GET, or their documented
  // paths would count as not served.
  for (const service::page_file& f : service::page_files())
    served.insert({"get", std::string(f.path)});
  for (const auto& [m, p] : served)
    EXPECT_TRUE(documented.count({m, p})) << m << " " << p << " is served but not documented";
  for (const auto& [m, p] : documented)
    EXPECT_TRUE(served.count({m, p})) << m << " " << p << " is documented but not served";
}

TEST_F(OpenApi, every_answer_of_the_server_matches_the_document) {
  fake_doors doors;
  service::http_options o;
  o.host = "127.0.0.1";
  o.token = "a-token-of-the-test-0123456789";
  // A clock that stands still, at the same moment as hall's last_wall_ms, so the answers do not
  // depend on when the test runs.
  o.wall_ms = [] { return int64_t{1767225600000}; };
  // doors is declared before the server and so destroyed after it; the server calls it while
  // answering.
  service::http_server server(doors, o);
  std::string why;
  ASSERT_TRUE(server.start(why)) << why;

  const std::string text = "text/plain; charset=utf-8", bytes = "application/octet-stream";
  struct case_ {
    const char* method;
    // What is sent, query included; route below is the document's template for it. So
    // /api/boards/hall/program?read=1 is judged under /api/boards/{name}/program.
    std::string path;
    const char* route;
    std::string accept, type, body;
    int status;
    bool bare = false;  // without the token and the custom header
  } cases[] = {
      {"GET", "/api/boards", "/api/boards", "", "", "", 200},
      {"GET", "/api/boards/hall", "/api/boards/{name}", "", "", "", 200},
      {"GET", "/api/boards/gate", "/api/boards/{name}", "", "", "", 200},
      {"GET", "/api/boards/nobody", "/api/boards/{name}", "", "", "", 404},
      {"GET", "/api/boards/hall/program", "/api/boards/{name}/program", text, "", "", 200},
      {"GET", "/api/boards/hall/program", "/api/boards/{name}/program", bytes, "", "", 200},
      {"GET", "/api/boards/hall/program", "/api/boards/{name}/program", "image/gif", "", "", 200},
      {"GET", "/api/boards/hall/program?scale=99", "/api/boards/{name}/program", "image/gif", "",
       "", 400},
      {"GET", "/api/boards/hall/program", "/api/boards/{name}/program", "application/json", "", "",
       406},
      {"GET", "/api/boards/gate/program", "/api/boards/{name}/program", "", "", "", 404},
      {"GET", "/api/boards/hall/program?read=1", "/api/boards/{name}/program", bytes, "", "", 200},
      {"GET", "/api/boards/gate/program?read=1", "/api/boards/{name}/program", "", "", "", 503},
      {"POST", "/api/boards/hall/program/read", "/api/boards/{name}/program/read", text, "", "",
       200},
      {"POST", "/api/boards/gate/program/read", "/api/boards/{name}/program/read", "", "", "", 503},
      {"PUT", "/api/boards/hall/program", "/api/boards/{name}/program", "", text, "HELLO", 200},
      {"PUT", "/api/boards/hall/program?hold=1", "/api/boards/{name}/program", "", bytes, "HI",
       200},
      {"PUT", "/api/boards/gate/program", "/api/boards/{name}/program", "", bytes, "HI", 502},
      {"PUT", "/api/boards/hall/program", "/api/boards/{name}/program", "", text, "{nonsense}",
       400},
      {"PUT", "/api/boards/hall/program", "/api/boards/{name}/program", "", text, "{=env HOME}",
       400},
      {"PUT", "/api/boards/hall/program", "/api/boards/{name}/program", "", bytes,
       std::string(5902, 'A'), 413},
      {"PUT", "/api/boards/hall/program", "/api/boards/{name}/program", "", "application/json",
       "{}", 415},
      {"PUT", "/api/boards/nobody/program", "/api/boards/{name}/program", "", text, "HI", 404},
      {"DELETE", "/api/boards/hall/hold", "/api/boards/{name}/hold", "", "", "", 200},
      {"DELETE", "/api/boards/gate/hold", "/api/boards/{name}/hold", "", "", "", 502},
      {"POST", "/api/boards/hall/urgent?seconds=600", "/api/boards/{name}/urgent", "", bytes,
       "FIRE", 200},
      {"POST", "/api/boards/hall/urgent?seconds=0", "/api/boards/{name}/urgent", "", bytes, "FIRE",
       400},
      {"POST", "/api/boards/hall/urgent", "/api/boards/{name}/urgent", "", text, "FIRE", 400},
      {"POST", "/api/render", "/api/render", "", text, "HELLO", 200},
      {"POST", "/api/render?look=pixels&scale=1", "/api/render", "", bytes, "HI", 200},
      {"POST", "/api/render", "/api/render", "", text, "{nonsense}", 400},
      {"GET", "/api/openapi.json", "/api/openapi.json", "", "", "", 200},
      // The page's files, without the token.
      {"GET", "/", "/", "", "", "", 200, true},
      {"GET", "/app.js", "/app.js", "", "", "", 200, true},
      {"GET", "/style.css", "/style.css", "", "", "", 200, true},
      // Refused before any route: no token, and a change without its header.
      {"GET", "/api/boards", "/api/boards", "", "", "", 401, true},
      {"PUT", "/api/boards/hall/program", "/api/boards/{name}/program", "", text, "HI", 401, true},
  };
  std::vector<json> answers;
  // The method and route of each answer that was 200, for the check of coverage after the loop.
  std::set<std::pair<std::string, std::string>> tried;
  httplib::Client client("127.0.0.1", server.port());
  for (const case_& c : cases) {
    httplib::Headers h;
    if (!c.bare) {
      h.emplace("Authorization", "Bearer " + o.token);
      h.emplace(service::request_header, service::request_header_value);
    }
    if (!c.accept.empty()) h.emplace("Accept", c.accept);
    httplib::Request q;
    q.method = c.method;
    q.path = c.path;
    q.headers = h;
    q.body = c.body;
    // After q.headers is assigned, which would otherwise replace it.
    if (!c.type.empty()) q.set_header("Content-Type", c.type);
    const httplib::Result r = client.send(q);
    // An empty result means that no HTTP answer came, and r is dereferenced below. A 404 or a 503
    // is still a result.
    ASSERT_TRUE(r) << c.method << " " << c.path << ": " << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << ": " << r->body;
    const std::string type = r->get_header_value("Content-Type");
    // The status recorded is the one received, not the one expected, so the script judges what the
    // server sent. Only JSON bodies go along: the bytes of a GIF are not UTF-8, and dump() would
    // throw on them.
    answers.push_back({{"method", c.method},
                       {"route", c.route},
                       {"status", r->status},
                       {"type", type},
                       {"body", type.starts_with("application/json") ? r->body : ""}});
    // A refusal does not count as trying a route: the 401 for /api/boards adds nothing here.
    if (r->status == 200) {
      std::string m = c.method;
      for (char& ch : m) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      tried.insert({m, c.route});
    }
    if (c.path == "/api/openapi.json") {
      // Byte for byte, so the document checked at the end is also the one that clients get.
      EXPECT_EQ(r->body, service::openapi_json());
    }
  }
  server.stop();
  // A route added to the server without a case that answers 200 fails here, so its schema for
  // success cannot go untried.
  for (const service::route& r : service::routes()) {
    std::string m = r.method;
    for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(tried.count({m, r.path}))
        << r.method << " " << r.path << " answered 200 by no case";
  }
  for (const service::page_file& f : service::page_files())
    EXPECT_TRUE(tried.count({"get", std::string(f.path)})) << f.path << " answered 200 by no case";
  write("openapi.json", std::string(service::openapi_json()));
  write("answers.jsonl", lines(answers));
  // All the answers are judged in one run of the script, after the server has stopped; c.out then
  // tells which did not match.
  const checked c = check("openapi.json", "answers.jsonl");
  EXPECT_EQ(c.status, 0) << c.out;
}

}  // namespace
