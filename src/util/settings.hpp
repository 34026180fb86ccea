#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/expected.hpp"

namespace quendaro {

// The user's settings. Field order is the key order of both JSON forms
// and the order of the array form. A plain value: copy it to snapshot it.
struct Settings {
  std::string shortcut = "CommandOrControl+Shift+V";
  bool launchAtLogin = false;
  bool autoPaste = true;
  bool captureImages = true;
  bool showPreview = true;
  std::uint64_t historyLimit = 1000;
  bool copyScreenshots = false;
  bool linkPreviews = false;
  bool recognizeText = true;
  bool maskSensitive = true;
  bool showInScreenSharing = false;

  bool operator==(const Settings&) const = default;
};

// How rooms below the application read the current settings: returns a copy.
using SettingsSnapshotFn = std::function<Settings()>;

inline constexpr std::uint64_t kMinHistoryLimit = 20;
inline constexpr std::uint64_t kMaxHistoryLimit = 10000;

// The clamp update_settings applies to a received limit: 20..10000.
std::uint64_t clamp_history_limit(std::uint64_t limit);

// Compact form: one line, no white space, keys in declared order.
std::string write_settings_json(const Settings& settings);

// File form: two-space indent, one key per line, no final line feed.
std::string settings_file_text(const Settings& settings);

// The settings document rules: an object (known keys with exactly typed
// values, unknown keys skipped, missing keys default) or an array of at most
// one value per setting, in declared order. Any failure is an error text naming what
// was expected ("struct Settings", "fewer elements in array", ...). Duplicate
// keys cannot be seen here; parse_settings_document refuses them.
Expected<Settings> settings_from_json(const nlohmann::json& value);

// Parses settings document bytes as read from the file: one JSON value with
// optional surrounding JSON white space, strictly UTF-8, no duplicate keys in
// any object, then the document rules.
Expected<Settings> parse_settings_document(std::string_view bytes);

// Reads settings.json; any failure gives the whole default record, and so
// does anything but a regular file or a file over 1 MiB. The history limit
// is taken as written, except that one above 2^53 - 1 reads as 10000. Writes
// nothing and never touches the file.
Settings read_settings_file(const std::filesystem::path& path);

// "<path without extension>.json.tmp": settings.json -> settings.json.tmp.
std::filesystem::path settings_temp_path(const std::filesystem::path& path);

// Replaces settings.json: creates the configuration folder when missing
// (mode 0700; a link or another user's folder is an error), writes the file
// form to a new temporary file (an old one is removed, never written
// through), renames it over the file. Returns the system's error text of the first failing step; the
// old file stays untouched unless the rename succeeded.
Expected<void> save_settings_file(const std::filesystem::path& path, const Settings& settings);

}  // namespace quendaro
