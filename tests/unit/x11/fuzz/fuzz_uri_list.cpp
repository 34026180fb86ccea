// libFuzzer target: the text/uri-list splitter on arbitrary bytes must not
// crash, must give only valid UTF-8 paths, and never more paths than lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/utf8.hpp"
#include "x11/uri_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto paths = quendaro::split_uri_list(text);
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (paths.size() > lines) std::abort();
  for (const auto& path : paths) {
    if (!quendaro::is_valid_utf8(path)) std::abort();
    if (path.size() + 7 > text.size()) std::abort();
  }
  return 0;
}
