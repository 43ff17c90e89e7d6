// The service's web page as the program holds it: the files it names are
// the program's own, as they stand in service/page, and nothing in them is
// what the page's Content-Security-Policy refuses or what would read a text
// of the service or the user as markup. (The page at work in a browser:
// tests/page_browser.py.)
#include "service/page.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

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

}  // namespace
