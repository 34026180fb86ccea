#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendaro {

enum class ClipKind { text, image, file };

// "text", "image" or "file".
std::string_view clip_kind_name(ClipKind kind);

// "image" and "file" give their kinds; any other text is a text clip.
ClipKind clip_kind_from_name(std::string_view name);

// How many characters (code points) of a clip's text and of its masked
// rendering the list holds and the UI receives; the whole ones stay in the
// database.
inline constexpr std::size_t kClipListTextChars = 2000;

// Cuts `text` (valid UTF-8) to its first kClipListTextChars code points;
// whether it was cut.
bool cut_to_list_length(std::string& text);

// One history entry. A plain value: the list owns its records and every
// reader gets a copy. Texts are UTF-8.
struct Clip {
  std::uint64_t id = 0;
  ClipKind kind = ClipKind::text;
  std::string text;
  // `text` was cut to kClipListTextChars: so in the store's list and the UI's
  // copies, never in a clip from find_clip or insert_clip.
  bool truncated = false;
  bool rich = false;  // an RTF or HTML alternative is in the database
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint64_t> byte_size;
  std::vector<std::string> file_paths;
  std::optional<std::string> source_app;
  std::optional<std::string> source_bundle;
  std::uint64_t copied_at = 0;  // milliseconds since the Unix epoch
  // Cut as `text` is, a huge text's rendering being as long as the text; a
  // clip from find_clip has it cut too, only insert_clip's is whole.
  std::optional<std::string> masked;
  // `masked` was cut to kClipListTextChars.
  bool masked_truncated = false;
  std::optional<std::string> link_title;
  bool link_image = false;
  std::optional<std::string> ocr_text;
  std::optional<std::uint64_t> image_hash;  // never sent to the UI

  bool operator==(const Clip&) const = default;
};

// The rich alternatives of a text clip, kept only in the database.
struct RichData {
  std::optional<std::string> rtf;   // raw bytes
  std::optional<std::string> html;  // UTF-8 text
};

// Where a captured clip came from.
struct SourceApp {
  std::string name;                      // display name
  std::optional<std::string> bundle;     // icon key
  std::optional<std::string> window_id;  // X11 window id in decimal; only for icon fetches
};

}  // namespace quendaro
