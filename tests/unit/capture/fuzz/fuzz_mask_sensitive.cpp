// libFuzzer target: mask_sensitive on arbitrary bytes must not crash, must
// keep valid UTF-8 valid, and must never hand back the empty text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "capture/masking.hpp"
#include "capture/unicode_text.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto masked = quendaro::mask_sensitive(text);
  if (masked && masked->empty()) std::abort();
  if (masked && quendaro::is_valid_utf8(text) && !quendaro::is_valid_utf8(*masked)) std::abort();
  const std::string_view trimmed = quendaro::trim_unicode_white_space(text);
  if (trimmed.size() > text.size()) std::abort();
  quendaro::looks_like_password(trimmed);
  return 0;
}
