// Custom URI schemes served to the webviews.
//
//   builder.uri_scheme("clipimg", [](const SchemeRequest& r) {
//     return SchemeResponse{200, {{"Content-Type", "image/png"}}, bytes};
//   });
//
// The handler runs on the shell's blocking pool (any thread) and answers once
// by returning. When the response carries headers the shell also gives the
// engine its Content-Type (so fetch() sees it) and adds
// Access-Control-Allow-Origin for the application's own page origin, so
// pages can fetch() the scheme as well as load it in <img>. A response
// without headers (e.g. a bare 404) gets no Access-Control-Allow-Origin.
// Every response carries the pages' Content-Security-Policy.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendaro {

struct SchemeRequest {
  std::string scheme;        // "clipimg"
  std::string uri;           // "clipimg://localhost/thumb/7?v=2"
  std::string path;          // "/thumb/7" ("/" when empty), no query
  std::string method;        // "GET"
  std::string window_label;  // label of the requesting window, "" when unknown
};

struct SchemeResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// The origin of the application's own pages ("quendaro://localhost").
inline constexpr const char* kAppScheme = "quendaro";
inline constexpr const char* kAppOrigin = "quendaro://localhost";

// Whether an address is one of the application's own pages (same origin).
inline bool is_app_address(std::string_view uri) {
  constexpr std::string_view origin = kAppOrigin;
  return uri.size() > origin.size() && uri.compare(0, origin.size(), origin) == 0 && uri[origin.size()] == '/';
}

}  // namespace quendaro
