// The service's web page: its files as the program holds them, built into it
// from service/page/ (a generated source), so that the page served is the
// page of this very program and nothing is looked up at run time.
#pragma once

#include <span>
#include <string_view>

namespace service {

struct page_file {
  std::string_view path;  // as requested: "/" for the page itself, "/app.js", ...
  std::string_view type;  // its Content-Type
  std::string_view body;
};

// Every file of the page, "/" first.
std::span<const page_file> page_files();

// The file served at path (the query already cut off); nullptr for none.
const page_file* page_file_at(std::string_view path);

}  // namespace service
