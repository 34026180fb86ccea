#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendaro {

class History;

// A plain answer to one request of the "clipimg" scheme.
struct ClipimgResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // none on 404
  std::string body;                                          // file bytes; empty on 404
};

// Answers a "clipimg" request path ("/thumb/7", "/full/7", "/link/7",
// "/icon/<key>"): leading slashes dropped, the id decimal with an optional
// "+", the icon key used verbatim. "full" only for an image clip in the list.
// A found file: 200 with Content-Type and "max-age=3600"; anything else:
// 404 with no headers and an empty body.
ClipimgResponse serve_clipimg(History& history, std::string_view path);

// Content-Type by the file's extension (case-sensitive); "image/png" for
// any other.
std::string_view image_content_type(const std::filesystem::path& file);

}  // namespace quendaro
