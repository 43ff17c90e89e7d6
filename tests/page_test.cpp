// The service's web page as the program holds it: the files it names are
// the program's own, as they stand in service/page, and nothing in them is
// what the page's Content-Security-Policy refuses or what would read a text
// of the service or the user as markup. (The page at work in a browser:
// tests/page_browser.py.)
#include "service/page.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "service/http.h"
#include "tests/files.h"

namespace {

std::string source(const std::string& name) {
  return test::read_file(std::string(TABLO_SOURCE_DIR) + "/service/page/" + name);
}

TEST(page, is_the_files_of_its_folder_and_every_file_it_names) {
  const auto files = service::page_files();
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0].path, "/");
  EXPECT_EQ(files[0].type, "text/html; charset=utf-8");
  for (const auto& f : files) {
    const std::string name = f.path == "/" ? "index.html" : std::string(f.path.substr(1));
    EXPECT_EQ(f.body, source(name)) << f.path;
    EXPECT_EQ(service::page_file_at(f.path), &f);
  }
  // What the page loads of its own.
  const std::string html(files[0].body);
  const std::regex named(R"re((?:href|src)="(/[^"]*)")re");
  int n = 0;
  for (std::sregex_iterator i(html.begin(), html.end(), named), end; i != end; ++i, ++n)
    EXPECT_NE(service::page_file_at((*i)[1].str()), nullptr) << (*i)[1].str();
  EXPECT_EQ(n, 2);  // the style and the script
  for (const char* none : {"", "/index.html", "/app.js/", "/../app.js", "/APP.JS", "/api"})
    EXPECT_EQ(service::page_file_at(none), nullptr) << none;
}

TEST(page, runs_under_its_content_policy_and_puts_every_text_in_as_text) {
  const std::string html(service::page_file_at("/")->body);
  const std::string js(service::page_file_at("/app.js")->body);
  // default-src 'self': no script or style in the page itself, no handler
  // attributes, nothing from elsewhere.
  const std::regex script("<script(?![^>]*\\bsrc=\"/)", std::regex::icase);
  EXPECT_FALSE(std::regex_search(html, script));
  EXPECT_FALSE(std::regex_search(html, std::regex("<style|\\sstyle=", std::regex::icase)));
  EXPECT_FALSE(std::regex_search(html, std::regex("\\son[a-z]+=", std::regex::icase)));
  EXPECT_FALSE(std::regex_search(html, std::regex("(?:href|src)=\"(?!/)", std::regex::icase)));
  // Texts go in by textContent: no markup made of strings, no code either.
  for (const char* markup : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write",
                             "eval(", "new Function", "setAttribute('style", "cookie"})
    EXPECT_EQ(js.find(markup), std::string::npos) << markup;
  // The token is kept for the tab alone.
  EXPECT_NE(js.find("sessionStorage"), std::string::npos);
  EXPECT_EQ(js.find("localStorage"), std::string::npos);
}

// Doors of no board: the page's files are answered without them.
class no_doors : public service::doors {
 public:
  std::vector<service::board_view> boards() override { return {}; }
  std::optional<service::board_view> board(const std::string&) override { return {}; }
  std::optional<service::bytes> confirmed(const std::string&) override { return {}; }
  service::answer read_now(const std::string&, service::bytes&) override { return no(); }
  service::answer put(const std::string&, const service::bytes&, bool) override { return no(); }
  service::answer drop_hold(const std::string&) override { return no(); }
  service::answer urgent(const std::string&, const service::bytes&, int64_t) override {
    return no();
  }

 private:
  static service::answer no() { return {service::outcome::no_board, "no board", 0}; }
};

// The whole answer to one request on a connection of its own.
std::string ask(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return got;
}

// A browser that opens the page sends no token: the page's own files alone
// are given without it, with the headers that keep the page to itself; every
// other request still needs it, and a Host not the service's is refused.
TEST(page, is_served_without_the_token_and_nothing_else_is) {
  no_doors d;
  service::http_options o;
  o.host = "127.0.0.1";
  o.token = "0123456789abcdef-the-page-token";
  o.wall_ms = [] { return int64_t{1'767'225'600'000}; };
  service::http_server srv(d, o);
  std::string why;
  ASSERT_TRUE(srv.start(why)) << why;
  const std::string host = "127.0.0.1:" + std::to_string(srv.port());
  struct row {
    std::string method, path, host;
    int status;
    const service::page_file* file;
  } rows[] = {
      {"GET", "/", host, 200, service::page_file_at("/")},
      {"GET", "/app.js", host, 200, service::page_file_at("/app.js")},
      {"GET", "/style.css", "localhost:" + std::to_string(srv.port()), 200,
       service::page_file_at("/style.css")},
      {"GET", "/?x=1", host, 200, service::page_file_at("/")},
      {"HEAD", "/", host, 200, nullptr},
      {"GET", "/index.html", host, 401, nullptr},
      {"GET", "/app.js/../api/boards", host, 401, nullptr},
      {"GET", "/api/boards", host, 401, nullptr},
      {"POST", "/", host, 401, nullptr},
      {"PUT", "/app.js", host, 401, nullptr},
      {"GET", "/", "evil.example:" + std::to_string(srv.port()), 421, nullptr},
  };
  for (const row& r : rows) {
    const std::string got =
        ask(srv.port(), r.method + " " + r.path + " HTTP/1.1\r\nHost: " + r.host +
                            "\r\nX-Tablo-Request: 1\r\n"
                            "Content-Length: 0\r\nConnection: close\r\n\r\n");
    SCOPED_TRACE(r.method + " " + r.path + " " + r.host);
    ASSERT_GT(got.size(), 12u);
    EXPECT_EQ(std::atoi(got.substr(9, 3).c_str()), r.status) << got.substr(0, 300);
    EXPECT_NE(got.find("Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n"),
              std::string::npos);
    EXPECT_NE(got.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
    EXPECT_EQ(got.find("Access-Control-"), std::string::npos);
    if (r.file) {
      EXPECT_NE(got.find("Content-Type: " + std::string(r.file->type) + "\r\n"), std::string::npos);
      const size_t body = got.find("\r\n\r\n");
      ASSERT_NE(body, std::string::npos);
      EXPECT_EQ(got.substr(body + 4), r.file->body);
    }
  }
  srv.stop();
}

}  // namespace
