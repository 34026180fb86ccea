/*
 * Converts the settings record to and from JSON, and reads and saves it as a file. The table
 * kFields fixes each setting's key, type and position. Its index is what flag_field, set_field and
 * append_value share, so both writers and the array reader follow table order.
 * parse_settings_document first screens the bytes (no byte-order mark, no syntax error, no
 * duplicate key), then settings_from_json maps the value. read_settings_file turns any failure
 * into defaults, and save_settings_file creates the folder before replacing the file through a
 * temporary path.
 */
#include "util/settings.hpp"

#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/fs.hpp"
#include "util/json_text.hpp"

namespace quendaro {
namespace {

using nlohmann::json;

enum class FieldType { text, flag, count };

struct Field {
  const char* key;
  FieldType type;
};

// Entry i must match case i of flag_field and position i of the array form; the text and count
// entries stand at 0 and 5.
constexpr Field kFields[] = {
    {"shortcut", FieldType::text},        {"launchAtLogin", FieldType::flag},       {"autoPaste", FieldType::flag},
    {"captureImages", FieldType::flag},   {"showPreview", FieldType::flag},         {"historyLimit", FieldType::count},
    {"copyScreenshots", FieldType::flag}, {"linkPreviews", FieldType::flag},        {"recognizeText", FieldType::flag},
    {"maskSensitive", FieldType::flag},   {"showInScreenSharing", FieldType::flag},
};
constexpr size_t kFieldCount = std::size(kFields);

// Indices 0 and 5 give null; callers reach this only for entries typed flag.
bool* flag_field(Settings& s, size_t index) {
  switch (index) {
    case 1: return &s.launchAtLogin;
    case 2: return &s.autoPaste;
    case 3: return &s.captureImages;
    case 4: return &s.showPreview;
    case 6: return &s.copyScreenshots;
    case 7: return &s.linkPreviews;
    case 8: return &s.recognizeText;
    case 9: return &s.maskSensitive;
    case 10: return &s.showInScreenSharing;
    default: return nullptr;
  }
}

// The cast only lets this reuse flag_field; the pointer is read, never written.
bool flag_value(const Settings& s, size_t index) { return *flag_field(const_cast<Settings&>(s), index); }

Expected<void> set_field(Settings& s, size_t index, const json& v) {
  switch (kFields[index].type) {
    case FieldType::text:
      if (!v.is_string()) return Unexpected{"invalid type: " + describe_json_value(v) + ", expected a string"};
      s.shortcut = v.get<std::string>();
      return {};
    case FieldType::flag:
      if (!v.is_boolean()) return Unexpected{"invalid type: " + describe_json_value(v) + ", expected a boolean"};
      *flag_field(s, index) = v.get<bool>();
      return {};
    case FieldType::count:
      // Unsigned is tried first, so values above the signed maximum up to 2^64 - 1 are kept. A
      // negative number such as -3 gets "invalid value", and a fraction such as 5.5 gets "invalid
      // type".
      if (v.is_number_unsigned()) {
        s.historyLimit = v.get<std::uint64_t>();
        return {};
      }
      if (v.is_number_integer()) {
        std::int64_t n = v.get<std::int64_t>();
        if (n >= 0) {  // "-0"
          s.historyLimit = static_cast<std::uint64_t>(n);
          return {};
        }
        return Unexpected{"invalid value: " + describe_json_value(v) + ", expected u64"};
      }
      return Unexpected{"invalid type: " + describe_json_value(v) + ", expected u64"};
  }
  return {};
}

void append_value(std::string& out, const Settings& s, size_t index) {
  switch (kFields[index].type) {
    case FieldType::text: append_json_string(out, s.shortcut); break;
    case FieldType::flag: out.append(flag_value(s, index) ? "true" : "false"); break;
    case FieldType::count: append_json_uint(out, s.historyLimit); break;
  }
}

// The largest whole number a double holds exactly: the page reads the record
// as JavaScript numbers and sends back what it read.
constexpr std::uint64_t kLargestExactLimit = (std::uint64_t{1} << 53) - 1;

// Far beyond any settings file this program writes (about 300 bytes) or a
// hand edit makes; a larger file is refused rather than read whole.
constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

}  // namespace

// This only moves a limit to the nearest bound: 5 gives 20, 50000 gives 10000.
std::uint64_t clamp_history_limit(std::uint64_t limit) {
  if (limit < kMinHistoryLimit) limit = kMinHistoryLimit;
  if (limit > kMaxHistoryLimit) limit = kMaxHistoryLimit;
  return limit;
}

std::string write_settings_json(const Settings& settings) {
  // Keys come from the table and need no escaping; each value brings its own JSON form, e.g.
  // {"shortcut":"CommandOrControl+Shift+V","launchAtLogin":false,...}.
  std::string out = "{";
  for (size_t i = 0; i < kFieldCount; ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('"');
    out.append(kFields[i].key);
    out.append("\":");
    append_value(out, settings, i);
  }
  out.push_back('}');
  return out;
}

std::string settings_file_text(const Settings& settings) {
  std::string out = "{\n";
  for (size_t i = 0; i < kFieldCount; ++i) {
    out.append("  \"");
    out.append(kFields[i].key);
    out.append("\": ");
    append_value(out, settings, i);
    out.append(i + 1 < kFieldCount ? ",\n" : "\n");
  }
  out.push_back('}');
  return out;
}

Expected<Settings> settings_from_json(const json& value) {
  Settings s;
  if (value.is_object()) {
    // Unknown keys match no table entry and are passed over. Keys never seen keep their defaults,
    // and the first bad value ends the read.
    for (const auto& [key, member] : value.items()) {
      for (size_t i = 0; i < kFieldCount; ++i) {
        if (key == kFields[i].key) {
          if (auto set = set_field(s, i, member); !set) return Unexpected{set.error()};
          break;
        }
      }
    }
    return s;
  }
  if (value.is_array()) {
    // An array maps by position: ["Ctrl+V", true] sets shortcut and launchAtLogin and leaves the
    // other nine at their defaults.
    if (value.size() > kFieldCount)
      return Unexpected{"invalid length " + std::to_string(value.size()) + ", expected fewer elements in array"};
    for (size_t i = 0; i < value.size(); ++i) {
      if (auto set = set_field(s, i, value[i]); !set) return Unexpected{set.error()};
    }
    return s;
  }
  return Unexpected{"invalid type: " + describe_json_value(value) + ", expected struct Settings"};
}

Expected<Settings> parse_settings_document(std::string_view bytes) {
  // The JSON reader would skip a byte-order mark; the document rules allow
  // only white space around the value.
  if (bytes.starts_with("\xEF\xBB\xBF")) return Unexpected{"expected value at line 1 column 1"};
  // Each open object gets its own key set, so the same key in a nested object is no duplicate;
  // only the first duplicate is kept for the message.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  std::string duplicate_key;
  auto watch_keys = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::object_end: open_objects.pop_back(); break;
      case json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = true;
          duplicate_key = parsed.get<std::string>();
        }
        break;
      default: break;
    }
    // Returning true keeps every value, so the callback only observes.
    return true;
  };
  // Without exceptions a syntax error yields a discarded value, which is checked before the
  // duplicate flag.
  json document = json::parse(bytes.begin(), bytes.end(), watch_keys, /*allow_exceptions=*/false);
  if (document.is_discarded()) return Unexpected{"not a JSON document"};
  if (duplicate) return Unexpected{"duplicate field `" + duplicate_key + "`"};
  return settings_from_json(document);
}

Settings read_settings_file(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path, kMaxSettingsFileBytes);
  if (!bytes) return Settings{};
  auto parsed = parse_settings_document(*bytes);
  if (!parsed) return Settings{};
  // The limit is taken as written, except one the page cannot hold exactly:
  // it would come back inexact with every later save, and each would fail.
  if (parsed->historyLimit > kLargestExactLimit) parsed->historyLimit = kMaxHistoryLimit;
  return *parsed;
}

std::filesystem::path settings_temp_path(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  // replace_extension swaps or adds the extension: "config" becomes "config.json.tmp".
  temp.replace_extension("json.tmp");
  return temp;
}

Expected<void> save_settings_file(const std::filesystem::path& path, const Settings& settings) {
  // The configuration folder holds only this user's data: private when new,
  // and never another user's.
  std::filesystem::path folder = path.parent_path();
  // A bare file name has an empty parent: the file lives in the working folder and no folder is
  // created.
  if (!folder.empty()) {
    if (auto made = create_own_dir(folder); !made) return made;
  }
  return replace_file(path, settings_temp_path(path), settings_file_text(settings));
}

}  // namespace quendaro
