// The API's OpenAPI document: that it is a document whose references name
// something and whose schemas are JSON schemas, checked by Debian's
// python3-jsonschema (tests/openapi_check.py), and that its routes are the
// server's, both ways, and the server's answers match its schemas.
#include "service/openapi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "fixture.h"

namespace {

using nlohmann::json;

const std::string checker = std::string(TABLO_SOURCE_DIR) + "/tests/openapi_check.py";

bool have_jsonschema() {
  return std::system("python3 -c 'import jsonschema' >/dev/null 2>&1") == 0;
}

struct checked {
  int status = -1;
  std::string out;
};

// Runs the checker over the document file and, when given, the answers file.
checked check(const std::string& document, const std::string& answers = "") {
  std::string command = "python3 '" + checker + "' '" + document + "'";
  if (!answers.empty()) command += " '" + answers + "'";
  command += " 2>&1";
  checked c;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return c;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0) c.out.append(buffer.data(), n);
  const int w = ::pclose(p);
  c.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return c;
}

class OpenApi : public test::InTempDir {
 protected:
  void SetUp() override {
    test::InTempDir::SetUp();
    if (!have_jsonschema()) GTEST_SKIP() << "python3-jsonschema is not installed (scripts/deps)";
  }
};

json document() { return json::parse(service::openapi_json()); }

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
    const char* told;
  } cases[] = {
      {"a schema that is none",
       [](json& d) { d["components"]["schemas"]["board"]["properties"]["entry"]["type"] = "int"; },
       "the schema board: no JSON schema"},
      {"a reference to nothing",
       [](json& d) {
         d["paths"]["/api/boards"]["get"]["responses"]["200"]["content"]["application/json"]
          ["schema"]["$ref"] = "#/components/schemas/nothing";
       },
       "#/components/schemas/nothing names nothing"},
      {"a path parameter undeclared",
       [](json& d) { d["paths"]["/api/boards/{name}"].erase("parameters"); },
       "GET /api/boards/{name}: path parameters ['name'], declared []"},
  };
  for (const case_& c : cases) {
    json d = document();
    c.spoil(d);
    write("spoilt.json", d.dump());
    const checked r = check("spoilt.json");
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.out.find(c.told), std::string::npos) << c.what << ":\n" << r.out;
  }

  write("openapi.json", std::string(service::openapi_json()));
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
  auto answer = [](const char* method, const char* route, int status, const char* type,
                   const json& body) {
    return json{{"method", method}, {"route", route},         {"status", status},
                {"type", type},     {"body", body.dump()}};
  };
  const json good = answer("GET", "/api/boards", 200, "application/json", json::array({board}));
  write("good.jsonl", lines({good}));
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
      {answer("GET", "/api/boards/{name}", 200, "application/json", wrong_shows), "'maybe' is not one of"},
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
    write("wrong.jsonl", lines({good, w.a}));
    const checked r = check("openapi.json", "wrong.jsonl");
    EXPECT_EQ(r.status, 1) << w.a.dump();
    EXPECT_NE(r.out.find(w.told), std::string::npos) << w.a.dump() << ":\n" << r.out;
  }
}

}  // namespace
