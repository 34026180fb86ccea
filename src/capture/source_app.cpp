/*
 * Turns a window's class and id into a clip's source record, and fetches that application's icon
 * once per lower-case key. ensure_app_icon looks for the icon file and, when it is missing, runs
 * fetch_app_icon on a detached thread. That thread reads the window's icon property under the
 * shared X11 connection's lock, picks an entry with choose_icon_entry and copies its pixels out.
 * After the lock is released, it converts them with argb_to_rgba, fits them into 64x64 and saves a
 * PNG.
 */
#include "capture/source_app.hpp"

#include <glib.h>

#include <charconv>
#include <system_error>
#include <thread>

#include "history/history.hpp"
#include "history/image.hpp"
#include "history/paths.hpp"
#include "x11/window_queries.hpp"

namespace quendaro {

namespace {
// Entries wider or taller than this are skipped by choose_icon_entry.
constexpr std::uint32_t kMaxIconSide = 128;
constexpr std::uint32_t kIconBox = 64;
constexpr std::uint32_t kIconPropertyLength = 4194304;  // 32-bit values: 16 MiB
}  // namespace

SourceApp source_app_for_window(std::string_view window_class, std::uint32_t window) {
  SourceApp source;
  source.name = std::string(window_class);
  // Only an ASCII a–z first byte is changed, e.g. "firefox" becomes "Firefox"; a multi-byte first
  // character stays as it is.
  if (!source.name.empty() && source.name[0] >= 'a' && source.name[0] <= 'z')
    source.name[0] = static_cast<char>(source.name[0] - 'a' + 'A');
  // ASCII first, by hand: GLib would map "I" to a dotless i under a Turkic
  // locale. The rest takes GLib's full mapping (final sigma included); the
  // class is valid UTF-8, as the window query replaces invalid bytes.
  std::string ascii_lowered(window_class);
  for (char& c : ascii_lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Given an explicit length; a null result becomes an empty key.
  gchar* lower = g_utf8_strdown(ascii_lowered.data(), static_cast<gssize>(ascii_lowered.size()));
  source.bundle = std::string(lower ? lower : "");
  g_free(lower);
  // Decimal text that parse_window_id turns back into a number on the icon thread.
  source.window_id = std::to_string(window);
  return source;
}

void ensure_app_icon(const History& history, const SourceApp& source) {
  if (!source.bundle || !source.window_id) return;
  std::filesystem::path path = app_icon_path(history, *source.bundle);
  std::error_code error;
  // The error_code overload does not throw; when the check fails it returns false, so a fetch is
  // started anyway.
  if (std::filesystem::exists(path, error)) return;
  try {
    // The thread gets its own copies of the id and path, so `source` may be gone before it runs.
    std::thread(fetch_app_icon, *source.window_id, std::move(path)).detach();
  } catch (const std::system_error&) {
    // No thread for the fetch: the clip is stored anyway and the next copy
    // from this application tries again.
  }
}

std::optional<std::uint32_t> parse_window_id(std::string_view text) {
  // Needed because std::from_chars accepts no '+': "+42" gives 42.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Rejects "", "+", "-1" and leading blanks before from_chars sees them.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "4294967296" fails as out of range; "12x" fails because `end` stops short of the text's end.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<IconEntry> choose_icon_entry(std::span<const std::uint32_t> values) {
  // The property is a run of entries, each a width, a height and width*height pixel values.
  if (values.size() < 2) return std::nullopt;
  std::optional<IconEntry> choice;
  std::size_t i = 0;
  while (true) {
    const std::uint32_t w = values[i];
    const std::uint32_t h = values[i + 1];
    // The 64-bit product cannot overflow, even for 0xFFFFFFFF by 0xFFFFFFFF.
    const std::uint64_t n = std::uint64_t{w} * h;
    const std::size_t remaining = values.size() - (i + 2);
    // For example, {2, 2, a, b, c} leaves 3 values for 4 pixels. That makes the whole value
    // rejected, even when an earlier entry was usable.
    if (remaining < n) return std::nullopt;  // malformed: nothing at all
    const bool acceptable = w >= 1 && w <= kMaxIconSide && h >= 1 && h <= kMaxIconSide;
    // The strict ">" keeps the first of equal widths. Entries 16x16, 48x48 and 256x256 give 48x48,
    // whose pixels start right after its two size values.
    if (acceptable && (!choice || w > choice->width)) choice = IconEntry{w, h, i + 2};
    i += 2 + static_cast<std::size_t>(n);
    // Ends when no value or a single stray value is left; `i` never passes the end, because each
    // entry was checked to fit.
    if (values.size() - i <= 1) break;
  }
  return choice;
}

std::vector<std::uint8_t> argb_to_rgba(std::span<const std::uint32_t> pixels) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(pixels.size() * 4);
  for (const std::uint32_t p : pixels) {
    // 0x80FF0000 becomes the bytes FF, 00, 00, 80: alpha moves from the top byte to the last
    // place.
    rgba.push_back(static_cast<std::uint8_t>(p >> 16));
    rgba.push_back(static_cast<std::uint8_t>(p >> 8));
    rgba.push_back(static_cast<std::uint8_t>(p));
    rgba.push_back(static_cast<std::uint8_t>(p >> 24));
  }
  return rgba;
}

void fetch_app_icon(std::string window_id, std::filesystem::path path) {
  const auto window = parse_window_id(window_id);
  if (!window) return;
  std::optional<IconEntry> entry;
  std::vector<std::uint32_t> pixels;
  {
    // The lock covers only reading the property and copying one entry; decoding and writing the
    // file happen after it is released.
    std::lock_guard lock(X11_SHARED_CONNECTION.mutex);
    X11Session* session = shared_session_locked();
    if (!session) return;
    const auto values = get_property_u32(*session, *window, session->wm_icon_atom, kAtomCardinal, kIconPropertyLength);
    if (values) entry = choose_icon_entry(*values);
    if (!entry) {
      check_shared_connection_locked();
      return;
    }
    const auto first = values->begin() + static_cast<std::ptrdiff_t>(entry->first_pixel);
    // Copies the entry's width*height values so that `values` may be freed when this block ends.
    pixels.assign(first, first + static_cast<std::ptrdiff_t>(std::size_t{entry->width} * entry->height));
  }
  RgbaImage image{entry->width, entry->height, argb_to_rgba(pixels)};
  (void)save_png(fit_thumbnail(image, kIconBox, kIconBox), path);
}

}  // namespace quendaro
