#pragma once
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "history/clip.hpp"

namespace quendaro {

// Reads a text column ("text", or "masked", as long as the text it renders)
// of one row at a time from its pages without loading the whole value: a
// text can be hundreds of megabytes, of which the list needs only the start.
// Row ids are clip ids.
class ClipTextReader {
 public:
  explicit ClipTextReader(sqlite3* db, const char* column = "text") : db_(db), column_(column) {}
  ~ClipTextReader() { sqlite3_blob_close(blob_); }
  ClipTextReader(const ClipTextReader&) = delete;
  ClipTextReader& operator=(const ClipTextReader&) = delete;

  // Opens the text of row `id`: SQLITE_OK, or the error (no such row, a
  // value that is neither text nor blob, a damaged page).
  int open(std::uint64_t id);
  // Bytes of the opened value.
  std::size_t size() const;
  // Reads `out.size()` bytes from `offset` of the opened value.
  int read(std::size_t offset, std::span<char> out);
  // The opened value whole, made valid UTF-8; nothing on a read error.
  std::optional<std::string> read_all();
  // The code of the last failure, SQLITE_OK when there was none.
  int failure() const { return failure_; }

 private:
  int note(int rc);

  sqlite3* db_;
  const char* column_;
  sqlite3_blob* blob_ = nullptr;
  int failure_ = SQLITE_OK;
};

// The sixteen result columns that read_clip_row expects, in order. Instead of
// the text and the masked rendering, their storage classes: the values come
// through ClipTextReaders, cut to the list's length.
inline constexpr std::string_view kClipColumns =
    "SELECT id, kind, typeof(text), rtf IS NOT NULL OR html IS NOT NULL, width, height, byte_size, file_paths, "
    "source_app, source_bundle, copied_at, typeof(masked), link_title, link_image, ocr_text, image_hash ";

// One row of a kClipColumns query as the list holds it (text and masked cut,
// `truncated` and `masked_truncated` set when they were), or nothing when a
// value does not fit its column's type (NULL where a value is required, wrong
// storage class, width out of range, text that is not UTF-8 in the part the
// list holds). `texts` reads the column "text", `maskeds` the column "masked".
std::optional<Clip> read_clip_row(sqlite3_stmt* row, ClipTextReader& texts, ClipTextReader& maskeds);

// The compact JSON array of file paths, as stored in the file_paths column.
std::string file_paths_json(const std::vector<std::string>& paths);

// The file_paths column: a JSON array of strings, else an empty list.
std::vector<std::string> parse_file_paths(std::string_view json);

}  // namespace quendaro
