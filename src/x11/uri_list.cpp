#include "x11/uri_list.hpp"

#include "util/utf8.hpp"

namespace quendaro {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist: a trailing "%4" is copied literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, a slash.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::vector<std::string> split_uri_list(std::string_view text) {
  constexpr std::string_view kScheme = "file://";
  std::vector<std::string> paths;
  std::size_t start = 0;
  // The "<=" makes an empty text or a final line without LF still get one pass; the break below
  // ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= kScheme.size() && line.substr(0, kScheme.size()) == kScheme) {
      std::string path = percent_decode(line.substr(kScheme.size()));
      if (is_valid_utf8(path)) paths.push_back(std::move(path));
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return paths;
}

}  // namespace quendaro
