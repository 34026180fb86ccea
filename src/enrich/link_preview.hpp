#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "enrich/http_client.hpp"
#include "history/image.hpp"
#include "util/events.hpp"

namespace re2 {
class RE2;
}

namespace quendaro {

class History;

inline constexpr std::size_t PAGE_BODY_LIMIT = 1048576;
inline constexpr std::size_t IMAGE_BODY_LIMIT = 4194304;
inline constexpr std::uint32_t kLinkImageWidth = 800;
inline constexpr std::uint32_t kLinkImageHeight = 420;
// Decoded size (RGBA bytes) above which a preview image is refused. It is
// shown at most 800×420, so a large camera photo (6000×4000) is plenty; the
// capture loop's far larger limit would let a small crafted PNG cost half a
// gigabyte.
inline constexpr std::uint64_t kMaxLinkImageDecodedBytes = std::uint64_t{6000} * 4000 * 4;

// The shared patterns, compiled on first use. RE2 matches in linear time, so
// a hostile page cannot stall a preview task.
const re2::RE2& meta_regex();
const re2::RE2& attribute_regex();
const re2::RE2& title_regex();

// Replaces &amp; &quot; &#39; &#x27; &lt; &gt; &nbsp; in that order, each
// over the whole result of the previous one; nothing else is decoded.
std::string decode_html_entities(std::string_view text);

// What a page offers for its preview.
struct PageMeta {
  std::optional<std::string> title;      // cleaned and decoded; never empty
  std::optional<std::string> image_url;  // as written in the page
};

// The meta scan (the first og:/twitter: title and image in document order,
// an empty content counting as found) with the title element as fallback.
// `html` must be valid UTF-8.
PageMeta scan_page(std::string_view html);

// True for a Content-Type value made only of visible ASCII and tabs that
// contains "html" (case-sensitive).
bool is_html_content_type(const std::optional<std::string>& value);

// Decodes an image of any format recognised by content; nothing when it
// does not decode or its header announces more than `max_decoded_bytes` of
// RGBA pixels (checked before any pixel memory is taken).
std::optional<RgbaImage> decode_preview_image(std::span<const std::uint8_t> bytes, std::uint64_t max_decoded_bytes);

// What a preview task needs from the application.
struct LinkPreviewContext {
  const HttpClient& client;
  History& history;
  EmitFn emit;
  // The largest decoded preview image accepted (kMaxLinkImageDecodedBytes
  // in the program).
  std::uint64_t max_decoded_image_bytes;
};

// Fetches the page at `address` and records its title and preview image on
// clip `id` ("{id}-link.png"), then sends the history. Every failure is
// silent: without a title and an image nothing is stored and nothing is sent.
// Blocks on the network (at most about 16 s); run it off the main thread.
void fetch_link_preview(const LinkPreviewContext& context, std::uint64_t id, const std::string& address);

}  // namespace quendaro
