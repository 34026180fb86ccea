/*
 * Turns one row of the clips query into a Clip value, checking the storage type of every column.
 * read_clip_row reads the columns by position with the read_* helpers. It then opens the text and
 * masked columns as blobs through two ClipTextReader handles and reads only as much as the list
 * keeps. ClipTextReader reuses one blob handle across rows by reopening it, and remembers the last
 * failing SQLite code. The file also converts file path lists to and from JSON, and kind names to
 * and from ClipKind.
 */
#include "history/clip_row.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "util/json_text.hpp"
#include "util/utf8.hpp"

namespace quendaro {
namespace {

// Only a value stored as INTEGER is accepted; text or real values are not converted, as
// sqlite3_column_int64 would otherwise do.
bool read_int(sqlite3_stmt* row, int col, std::int64_t& out) {
  if (sqlite3_column_type(row, col) != SQLITE_INTEGER) return false;
  out = sqlite3_column_int64(row, col);
  return true;
}

bool read_opt_int(sqlite3_stmt* row, int col, std::optional<std::int64_t>& out) {
  int type = sqlite3_column_type(row, col);
  if (type == SQLITE_NULL) return true;
  if (type != SQLITE_INTEGER) return false;
  out = sqlite3_column_int64(row, col);
  return true;
}

bool read_text(sqlite3_stmt* row, int col, std::string& out) {
  if (sqlite3_column_type(row, col) != SQLITE_TEXT) return false;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, col));
  // The byte count is taken after sqlite3_column_text so it matches the returned text, and a null
  // pointer is read as empty.
  std::string_view text(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(row, col)));
  if (!is_valid_utf8(text)) return false;
  out.assign(text);
  return true;
}

bool read_opt_text(sqlite3_stmt* row, int col, std::optional<std::string>& out) {
  if (sqlite3_column_type(row, col) == SQLITE_NULL) return true;
  std::string text;
  if (!read_text(row, col, text)) return false;
  out = std::move(text);
  return true;
}

bool read_opt_u32(sqlite3_stmt* row, int col, std::optional<std::uint32_t>& out) {
  std::optional<std::int64_t> value;
  if (!read_opt_int(row, col, value)) return false;
  if (value) {
    // A value outside 0..4294967295 fails the row instead of wrapping.
    if (*value < 0 || *value > 0xFFFFFFFFll) return false;
    out = static_cast<std::uint32_t>(*value);
  }
  return true;
}

bool read_opt_u64(sqlite3_stmt* row, int col, std::optional<std::uint64_t>& out) {
  std::optional<std::int64_t> value;
  if (!read_opt_int(row, col, value)) return false;
  // A negative stored value becomes a large unsigned one; for example, -1 gives 2^64-1.
  if (value) out = static_cast<std::uint64_t>(*value);
  return true;
}

// The start of the opened text as the list holds it: every text longer than
// four bytes per character could hold is cut without reading the rest.
bool read_list_text(ClipTextReader& texts, std::string& out, bool& truncated) {
  // 2000 characters of at most four bytes each fit in 8000 bytes, so this read always holds the
  // whole list prefix.
  constexpr std::size_t kMaxBytes = kClipListTextChars * 4;
  const std::size_t size = texts.size();
  std::string text(std::min(size, kMaxBytes), '\0');
  if (texts.read(0, text) != SQLITE_OK) return false;
  // For example, a 10000-byte text has 8000 bytes read and is cut to 2000 code points. Validity is
  // checked only after the cut, because the read may end inside a character that the cut drops.
  if (size > text.size()) {
    // More bytes than the list's characters can fill: the text is longer.
    text.resize(utf8_prefix_bytes(text, kClipListTextChars));
    truncated = true;
    if (!is_valid_utf8(text)) return false;
  } else {
    if (!is_valid_utf8(text)) return false;
    // Up to 8000 bytes can still hold more than 2000 characters; for example, 3000 ASCII bytes are
    // cut to 2000.
    truncated = cut_to_list_length(text);
  }
  out = std::move(text);
  return true;
}

}  // namespace

int ClipTextReader::note(int rc) {
  // Only failures are recorded, and a later success does not clear failure_.
  if (rc != SQLITE_OK) failure_ = rc;
  return rc;
}

int ClipTextReader::open(std::uint64_t id) {
  if (db_ == nullptr) return note(SQLITE_MISUSE);
  const auto row = static_cast<sqlite3_int64>(id);
  if (blob_ != nullptr) {
    // Reopening moves the existing handle to another row. When that fails, a fresh handle is
    // opened below.
    if (int rc = sqlite3_blob_reopen(blob_, row); rc == SQLITE_OK) return rc;
    // A handle that failed to move is aborted for good.
    sqlite3_blob_close(blob_);
    blob_ = nullptr;
  }
  return note(sqlite3_blob_open(db_, "main", "clips", column_, row, 0, &blob_));
}

std::size_t ClipTextReader::size() const {
  // Without a handle the size is zero, and a negative size from SQLite is clamped to zero.
  return blob_ ? static_cast<std::size_t>(std::max(sqlite3_blob_bytes(blob_), 0)) : 0;
}

int ClipTextReader::read(std::size_t offset, std::span<char> out) {
  if (blob_ == nullptr) return note(SQLITE_MISUSE);
  // An empty read succeeds without calling SQLite.
  if (out.empty()) return SQLITE_OK;
  return note(sqlite3_blob_read(blob_, out.data(), static_cast<int>(out.size()), static_cast<int>(offset)));
}

std::optional<std::string> ClipTextReader::read_all() {
  std::string text(size(), '\0');
  if (read(0, text) != SQLITE_OK) return std::nullopt;
  // Only the start of a stored text was checked when it loaded.
  if (!is_valid_utf8(text)) text = utf8_lossy(text);
  return text;
}

bool cut_to_list_length(std::string& text) {
  // keep equals the size when the text has at most 2000 code points, and then nothing changes.
  const std::size_t keep = utf8_prefix_bytes(text, kClipListTextChars);
  if (keep == text.size()) return false;
  text.resize(keep);
  return true;
}

std::optional<Clip> read_clip_row(sqlite3_stmt* row, ClipTextReader& texts, ClipTextReader& maskeds) {
  Clip clip;
  std::int64_t id, rich, copied_at, link_image;
  std::string kind, text_type, masked_type;
  std::optional<std::string> file_paths;
  // Columns are read by position 0 to 15, so the query's column order must match. Columns 2 and 11
  // hold type names: the text's must be "text", and the masked one's "text" or "null". The
  // contents themselves come through the blob readers.
  if (!read_int(row, 0, id) || !read_text(row, 1, kind) || !read_text(row, 2, text_type) || text_type != "text" ||
      !read_int(row, 3, rich) || !read_opt_u32(row, 4, clip.width) || !read_opt_u32(row, 5, clip.height) ||
      !read_opt_u64(row, 6, clip.byte_size) || !read_opt_text(row, 7, file_paths) ||
      !read_opt_text(row, 8, clip.source_app) || !read_opt_text(row, 9, clip.source_bundle) ||
      !read_int(row, 10, copied_at) || !read_text(row, 11, masked_type) ||
      (masked_type != "text" && masked_type != "null") || !read_opt_text(row, 12, clip.link_title) ||
      !read_int(row, 13, link_image) || !read_opt_text(row, 14, clip.ocr_text) ||
      !read_opt_u64(row, 15, clip.image_hash)) {
    return std::nullopt;
  }
  const auto row_id = static_cast<std::uint64_t>(id);
  // The text is read by row id through the blob handle rather than from the statement, so only the
  // list prefix is copied out.
  if (texts.open(row_id) != SQLITE_OK || !read_list_text(texts, clip.text, clip.truncated)) return std::nullopt;
  if (masked_type == "text") {
    std::string masked;
    if (maskeds.open(row_id) != SQLITE_OK || !read_list_text(maskeds, masked, clip.masked_truncated))
      return std::nullopt;
    clip.masked = std::move(masked);
  }
  clip.id = static_cast<std::uint64_t>(id);
  // Any unknown kind name becomes a text clip.
  clip.kind = clip_kind_from_name(kind);
  clip.rich = rich != 0;
  clip.copied_at = static_cast<std::uint64_t>(copied_at);
  clip.link_image = link_image != 0;
  // Malformed path JSON gives an empty list instead of failing the row.
  if (file_paths) clip.file_paths = parse_file_paths(*file_paths);
  return clip;
}

std::string file_paths_json(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_json_string(out, paths[i]);
  }
  out.push_back(']');
  return out;
}

std::vector<std::string> parse_file_paths(std::string_view json) {
  // With exceptions off, bad JSON parses to a value that is not an array, so no paths are
  // returned.
  if (json == "[]") return {};
  auto value = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  std::vector<std::string> paths;
  if (!value.is_array()) return paths;
  for (const auto& item : value) {
    // One non-string item discards the whole list.
    if (!item.is_string()) return {};
    paths.push_back(item.get<std::string>());
  }
  return paths;
}

std::string_view clip_kind_name(ClipKind kind) {
  // The text case and any value outside the enumerators both fall through to "text".
  switch (kind) {
    case ClipKind::image: return "image";
    case ClipKind::file: return "file";
    case ClipKind::text: break;
  }
  return "text";
}

ClipKind clip_kind_from_name(std::string_view name) {
  if (name == "image") return ClipKind::image;
  if (name == "file") return ClipKind::file;
  return ClipKind::text;
}

}  // namespace quendaro
