#include "history/clip_row.hpp"

#include <nlohmann/json.hpp>

#include "util/json_text.hpp"
#include "util/utf8.hpp"

namespace quendaro {
namespace {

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
    if (*value < 0 || *value > 0xFFFFFFFFll) return false;
    out = static_cast<std::uint32_t>(*value);
  }
  return true;
}

bool read_opt_u64(sqlite3_stmt* row, int col, std::optional<std::uint64_t>& out) {
  std::optional<std::int64_t> value;
  if (!read_opt_int(row, col, value)) return false;
  if (value) out = static_cast<std::uint64_t>(*value);
  return true;
}

}  // namespace

std::optional<Clip> read_clip_row(sqlite3_stmt* row) {
  Clip clip;
  std::int64_t id, rich, copied_at, link_image;
  std::string kind;
  std::optional<std::string> file_paths;
  if (!read_int(row, 0, id) || !read_text(row, 1, kind) || !read_text(row, 2, clip.text) || !read_int(row, 3, rich) ||
      !read_opt_u32(row, 4, clip.width) || !read_opt_u32(row, 5, clip.height) ||
      !read_opt_u64(row, 6, clip.byte_size) || !read_opt_text(row, 7, file_paths) ||
      !read_opt_text(row, 8, clip.source_app) || !read_opt_text(row, 9, clip.source_bundle) ||
      !read_int(row, 10, copied_at) || !read_opt_text(row, 11, clip.masked) ||
      !read_opt_text(row, 12, clip.link_title) || !read_int(row, 13, link_image) ||
      !read_opt_text(row, 14, clip.ocr_text) || !read_opt_u64(row, 15, clip.image_hash)) {
    return std::nullopt;
  }
  clip.id = static_cast<std::uint64_t>(id);
  clip.kind = clip_kind_from_name(kind);
  clip.rich = rich != 0;
  clip.copied_at = static_cast<std::uint64_t>(copied_at);
  clip.link_image = link_image != 0;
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
  if (json == "[]") return {};
  auto value = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  std::vector<std::string> paths;
  if (!value.is_array()) return paths;
  for (const auto& item : value) {
    if (!item.is_string()) return {};
    paths.push_back(item.get<std::string>());
  }
  return paths;
}

std::string_view clip_kind_name(ClipKind kind) {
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
