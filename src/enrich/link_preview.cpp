/*
 * Fetches a copied link's page, takes a title and a preview image from it, and records them on the
 * clip. fetch_link_preview gives up on 4xx/5xx statuses and non-HTML types, and it reads at most
 * PAGE_BODY_LIMIT bytes. scan_page takes og:/twitter: meta tags first and falls back to the
 * <title> element. The image address is resolved against the address reached after redirects and
 * fetched under IMAGE_BODY_LIMIT. Its announced decoded size is checked before it is fully
 * decoded, and it is then fitted and saved. Last, the clip's enrichment fields are set and the
 * history is emitted.
 */
#include "enrich/link_preview.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <re2/re2.h>

#include "history/history.hpp"
#include "history/paths.hpp"
#include "history/snapshot.hpp"
#include "shell/gobject.hpp"
#include "util/utf8.hpp"

namespace quendaro {
namespace {

const re2::RE2& compiled(const char* pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  return *new re2::RE2(pattern, options);  // kept for the rest of the run
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  // Scanning resumes after each replacement, so text inserted by `to` is not searched again in
  // this call.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  // Only reached with start == 0 when nothing matched, since `from` is never empty here; the text
  // is then left as it is.
  if (start == 0) return;
  out.append(text, start);
  text = std::move(out);
}

// The code point of the well-formed sequence at the start of `s`.
char32_t leading_code_point(std::string_view s, std::size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (length == 1) return p[0];
  // The lead-byte mask is 0x1F for two bytes, 0x0F for three and 0x07 for four. C3 A9 gives (0x03
  // << 6) | 0x29 = 0xE9.
  char32_t c = p[0] & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3F);
  return c;
}

// Pieces between runs of Unicode white space, joined by one space.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool gap = false;
  while (!text.empty()) {
    std::size_t length = utf8_sequence_length(text);
    if (length == 0) length = 1;  // not reached for valid UTF-8
    if (is_unicode_white_space(leading_code_point(text, length))) {
      gap = true;
    } else {
      // Separators go only between pieces, so leading and trailing white space is dropped: "  a \n
      // b " becomes "a b".
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

bool is_title_key(std::string_view key) { return key == "og:title" || key == "twitter:title"; }
bool is_image_key(std::string_view key) { return key == "og:image" || key == "og:image:url" || key == "twitter:image"; }

// One meta tag's key (lower-cased) and content, when it has both.
struct MetaTag {
  std::optional<std::string> key;
  std::optional<std::string> content;
};

MetaTag read_meta_tag(std::string_view tag) {
  MetaTag meta;
  re2::StringPiece groups[4];
  std::size_t pos = 0;
  // Each search starts after the previous attribute; a repeated attribute overwrites the earlier
  // one.
  while (pos < tag.size() && attribute_regex().Match(tag, pos, tag.size(), re2::RE2::UNANCHORED, groups, 4)) {
    pos = static_cast<std::size_t>(groups[0].data() + groups[0].size() - tag.data());
    const std::string name = ascii_lowered(groups[1]);
    // group 2 holds a double-quoted value and group 3 a single-quoted one. An alternative that did
    // not match has null data, while an empty "" match does not. Unquoted values never match.
    const re2::StringPiece value = groups[2].data() != nullptr ? groups[2] : groups[3];
    if (name == "content")
      meta.content = std::string(value);
    else if (name == "property" || name == "name")
      meta.key = ascii_lowered(value);
  }
  return meta;
}

struct AnnouncedSize {
  bool seen = false;
  std::uint64_t bytes = 0;  // of the decoded RGBA pixels
};

// Notes the size the header announces, then asks for 0×0: every loader
// then stops with an error before it takes any pixel memory.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* size = static_cast<AnnouncedSize*>(data);
  size->seen = true;
  // Negative sides count as 0; the 64-bit product keeps 100000x100000x4 exact.
  size->bytes = std::uint64_t(width > 0 ? width : 0) * std::uint64_t(height > 0 ? height : 0) * 4;
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// The decoded size the image's header announces, read without decoding
// pixels; nothing when the decoder does not recognise the data.
std::optional<std::uint64_t> announced_decoded_bytes(std::span<const std::uint8_t> bytes) {
  AnnouncedSize size;
  {
    // The loader is released when this block ends, while `size` stays readable after it.
    const auto loader = GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &size);
    // A failed write closes the loader itself; the 0×0 request makes it fail.
    if (gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), nullptr))
      gdk_pixbuf_loader_close(loader.get(), nullptr);
  }
  if (!size.seen) return std::nullopt;
  return size.bytes;
}

std::optional<std::string> fetch_image(const HttpClient& client, const std::string& url) {
  auto response = client.get(url);
  // Any status outside 400–599 is accepted.
  if (!response || (response->status() >= 400 && response->status() <= 599)) return std::nullopt;
  return read_body_limited(std::move(*response), IMAGE_BODY_LIMIT);
}

bool store_link_image(const LinkPreviewContext& context, std::uint64_t id, const std::string& body) {
  // Views the body's bytes as unsigned without copying them.
  auto image = decode_preview_image(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()),
                                    context.max_decoded_image_bytes);
  if (!image) return false;
  const RgbaImage fitted = fit_thumbnail(*image, kLinkImageWidth, kLinkImageHeight);
  return static_cast<bool>(save_png(fitted, link_image_path(context.history.images_dir, id)));
}

}  // namespace

const re2::RE2& meta_regex() {
  // (?i) ignores case, and (?s) lets a tag span lines; the tag ends at its first '>'.
  static const re2::RE2& pattern = compiled(R"((?is)<meta\b[^>]*>)");
  return pattern;
}

// Names are spelled out in both cases instead of (?i): RE2 folds the Kelvin
// sign and the long s into k and s, and only ASCII letters may match here.
const re2::RE2& attribute_regex() {
  static const re2::RE2& pattern =
      compiled(R"re((?s)([a-zA-Z][a-zA-Z0-9:_-]*)[\t\n\v\f\r ]*=[\t\n\v\f\r ]*(?:"([^"]*)"|'([^']*)'))re");
  return pattern;
}

const re2::RE2& title_regex() {
  // The lazy group takes the text up to the first </title>.
  static const re2::RE2& pattern = compiled(R"((?is)<title[^>]*>(.*?)</title>)");
  return pattern;
}

std::string decode_html_entities(std::string_view text) {
  std::string out(text);
  // Only these seven entities are decoded; other references, such as &#233;, stay as written.
  replace_all(out, "&amp;", "&");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&#39;", "'");
  replace_all(out, "&#x27;", "'");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&nbsp;", " ");
  return out;
}

PageMeta scan_page(std::string_view html) {
  std::optional<std::string> title, image;
  re2::StringPiece tag;
  std::size_t pos = 0;
  // Stops once both are found, so the first title-key tag and the first image-key tag win.
  while ((!title || !image) && pos < html.size() &&
         meta_regex().Match(html, pos, html.size(), re2::RE2::UNANCHORED, &tag, 1)) {
    pos = static_cast<std::size_t>(tag.data() + tag.size() - html.data());
    MetaTag meta = read_meta_tag(tag);
    // Skips tags such as <meta charset="utf-8"> that lack a key or content.
    if (!meta.key || !meta.content) continue;
    if (!title && is_title_key(*meta.key))
      title = std::move(meta.content);
    else if (!image && is_image_key(*meta.key))
      image = std::move(meta.content);
  }
  if (!title) {
    re2::StringPiece groups[2];
    // The <title> element is used only when no meta tag gave a title.
    if (title_regex().Match(html, 0, html.size(), re2::RE2::UNANCHORED, groups, 2)) title = std::string(groups[1]);
  }
  PageMeta page;
  if (title) {
    // White space is collapsed before entities are decoded, so "A &nbsp; B" becomes "A   B" with
    // three spaces. A title that ends up empty is dropped.
    std::string cleaned = decode_html_entities(collapse_white_space(*title));
    if (!cleaned.empty()) page.title = std::move(cleaned);
  }
  // Kept raw; fetch_link_preview decodes entities and resolves the address.
  page.image_url = std::move(image);
  return page;
}

bool is_html_content_type(const std::optional<std::string>& value) {
  if (!value) return false;
  for (char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    // Rejects control bytes other than tab and any byte above 0x7E. Then "html" anywhere is
    // enough: "text/html; charset=utf-8" and "application/xhtml+xml" both pass.
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return value->find("html") != std::string::npos;
}

std::optional<RgbaImage> decode_preview_image(std::span<const std::uint8_t> bytes, std::uint64_t max_decoded_bytes) {
  const auto announced = announced_decoded_bytes(bytes);
  // The header's size is checked first, and the size actually decoded is checked again on the next
  // line.
  if (!announced || *announced > max_decoded_bytes) return std::nullopt;
  auto image = decode_image(bytes);
  if (!image || std::uint64_t(image->width) * image->height * 4 > max_decoded_bytes) return std::nullopt;
  return std::move(*image);
}

void fetch_link_preview(const LinkPreviewContext& context, std::uint64_t id, const std::string& address) {
  auto page = context.client.get(address);
  if (!page || (page->status() >= 400 && page->status() <= 599)) return;
  if (!is_html_content_type(page->content_type())) return;
  // Copied before the response is moved into read_body_limited.
  const std::string base = page->final_url();
  auto body = read_body_limited(std::move(*page), PAGE_BODY_LIMIT);
  if (!body) return;
  // Made valid UTF-8 first, as the regexes and white-space scan need it.
  const PageMeta meta = scan_page(utf8_lossy(*body));
  // Frees the page body before the image is fetched.
  body.reset();

  std::optional<std::string> image_body;
  if (meta.image_url) {
    // "a.png?x=1&amp;y=2" is fetched as "…?x=1&y=2".
    if (auto url = resolve_url(base, decode_html_entities(*meta.image_url)))
      image_body = fetch_image(context.client, *url);
  }
  if (!meta.title && !image_body) return;

  // False when there is no image or storing it failed; the title is stored either way.
  const bool link_image = image_body && store_link_image(context, id, *image_body);
  // Both fields are overwritten, so an absent title clears an earlier one.
  update_clip_enrichment(context.history, id, [&](Clip& clip) {
    clip.link_title = meta.title;
    clip.link_image = link_image;
  });
  emit_history(context.history, context.emit);
}

}  // namespace quendaro
