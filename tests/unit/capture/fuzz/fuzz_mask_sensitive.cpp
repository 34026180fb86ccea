// libFuzzer target: mask_sensitive on arbitrary bytes must not crash, must
// keep valid UTF-8 valid, and must never hand back the empty text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "capture/masking.hpp"
#include "capture/unicode_text.hpp"

namespace {

bool valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t before = pos;
    if (quendaro::next_scalar(text, pos) == U'\uFFFD' &&
        text.substr(before, 3) != "\xEF\xBF\xBD")
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto masked = quendaro::mask_sensitive(text);
  if (masked && masked->empty()) std::abort();
  if (masked && valid_utf8(text) && !valid_utf8(*masked)) std::abort();
  const std::string_view trimmed = quendaro::trim_unicode_white_space(text);
  if (trimmed.size() > text.size()) std::abort();
  quendaro::looks_like_password(trimmed);
  return 0;
}
