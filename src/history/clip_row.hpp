#pragma once
#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/clip.hpp"

namespace quendaro {

// The sixteen result columns that read_clip_row expects, in order.
inline constexpr std::string_view kClipColumns =
    "SELECT id, kind, text, rtf IS NOT NULL OR html IS NOT NULL, width, height, byte_size, file_paths, "
    "source_app, source_bundle, copied_at, masked, link_title, link_image, ocr_text, image_hash ";

// One row of a kClipColumns query, or nothing when a value does not fit its
// column's type (NULL where a value is required, wrong storage class, width
// out of range, text that is not UTF-8).
std::optional<Clip> read_clip_row(sqlite3_stmt* row);

// The compact JSON array of file paths, as stored in the file_paths column.
std::string file_paths_json(const std::vector<std::string>& paths);

// The file_paths column: a JSON array of strings, else an empty list.
std::vector<std::string> parse_file_paths(std::string_view json);

}  // namespace quendaro
