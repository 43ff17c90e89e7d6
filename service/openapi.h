// The service's HTTP API described as an OpenAPI 3.1 document, built into
// the program and served at /api/openapi.json: every route with its
// parameters, the forms of its bodies and the schemas of its answers.
#pragma once

#include <string_view>

namespace service {

// The document as JSON text, UTF-8.
std::string_view openapi_json();

}  // namespace service
