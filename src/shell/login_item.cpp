/*
 * Manages one XDG autostart desktop entry for a program. entry_path works out the file under the
 * configuration folder from the environment on every call, so no state is cached beyond the
 * constructor's fields. enable writes the entry, with Name and Exec escaped by the local helpers,
 * disable removes it, and is_enabled reads it back with a GLib key file. Exec arguments are quoted
 * one by one first, and the joined line is then escaped as a string value.
 */
#include "shell/login_item.hpp"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace quendaro {
namespace {

// HOME is used when it is set and non-empty, else the password entry of the real user id; an empty
// result means neither gave a folder, which entry_path turns into an error.
std::string home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

// Quotes one argument for an Exec key: an argument with a reserved character
// is double-quoted with ", `, $ and \ escaped; "%" is doubled so it is not
// read as a field code.
std::string quote_exec_argument(const std::string& arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted as well, so it becomes "" and is not lost between separators.
  // Example: a b%c becomes "a b%%c" and $HOME becomes "\$HOME".
  bool needs_quotes = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
  std::string out;
  if (needs_quotes) out += '"';
  for (char c : arg) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
    // The percent sign is doubled whether or not the argument is quoted.
    if (c == '%') out += '%';
  }
  if (needs_quotes) out += '"';
  return out;
}

// Escapes a value of the string type of a desktop entry.
std::string escape_value(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      // Only a leading space needs \s; inner spaces stay as they are, so " x y" becomes \sx y.
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

// name_ is declared first, so it is already set when display_name_ falls back to it.
LoginItem::LoginItem(std::string name, std::string program, std::vector<std::string> args, std::string display_name)
    : name_(std::move(name)),
      display_name_(display_name.empty() ? name_ : std::move(display_name)),
      program_(std::move(program)),
      args_(std::move(args)) {}

std::string LoginItem::current_executable() {
  std::error_code ec;
  // The error code overload keeps a failed read from throwing and yields an empty string instead.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

Expected<std::string> LoginItem::entry_path() const {
  // Refuses names that would leave the autostart folder or name no file: empty, containing a
  // slash, "." or "..".
  if (name_.empty() || name_.find('/') != std::string::npos || name_ == "." || name_ == "..")
    return Unexpected{"invalid login item name \"" + name_ + "\""};
  std::string config;
  // Relative values are invalid by the base-directory rules and ignored.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') {
    config = x;
  } else {
    std::string home = home_dir();
    if (home.empty()) return Unexpected{"could not find the home directory"};
    config = home + "/.config";
  }
  // Example: with XDG_CONFIG_HOME unset and HOME=/home/u, the name app gives
  // /home/u/.config/autostart/app.desktop.
  return config + "/autostart/" + name_ + ".desktop";
}

std::string LoginItem::exec_line() const {
  std::string line = quote_exec_argument(program_);
  for (const auto& a : args_) line += ' ' + quote_exec_argument(a);
  return escape_value(line);
}

Expected<void> LoginItem::enable() const {
  // Only an absolute program path is accepted; current_executable can supply one.
  if (program_.empty() || program_[0] != '/') return Unexpected{"the program's path is unknown"};
  auto entry = entry_path();
  if (!entry) return Unexpected{entry.error()};
  const std::string& path = *entry;
  std::string dir = std::filesystem::path(path).parent_path().string();
  // Creates the autostart folder and any missing parents; errno is read before any other call can
  // change it.
  if (g_mkdir_with_parents(dir.c_str(), 0755) != 0)
    return Unexpected{"could not create " + dir + ": " + errno_text(errno)};
  // The GNOME key is written as true, so is_enabled's check of that key passes for this entry.
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + escape_value(display_name_) +
                     "\nExec=" + exec_line() +
                     "\nTerminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n";
  GError* error = nullptr;
  // g_file_set_contents replaces the file as a whole, so a reader never sees half an entry; on
  // failure it fills error, which is freed after its message is copied.
  if (!g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), &error)) {
    std::string msg = "could not write " + path + ": " + error->message;
    g_error_free(error);
    return Unexpected{msg};
  }
  return {};
}

Expected<void> LoginItem::disable() const {
  auto path = entry_path();
  if (!path) return Unexpected{path.error()};
  // An entry that is already gone counts as disabled, so disable can be called twice without an
  // error.
  if (unlink(path->c_str()) != 0 && errno != ENOENT)
    return Unexpected{"could not remove " + *path + ": " + errno_text(errno)};
  return {};
}

Expected<bool> LoginItem::is_enabled() const {
  auto entry = entry_path();
  if (!entry) return Unexpected{entry.error()};
  const std::string& path = *entry;
  // A missing file, or a path part that is not a folder, means not enabled rather than an error.
  if (access(path.c_str(), F_OK) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return Unexpected{"could not read " + path + ": " + errno_text(errno)};
  }
  GKeyFile* kf = g_key_file_new();
  GError* error = nullptr;
  Expected<bool> result = false;
  if (!g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, &error)) {
    // Only errors in the GLib file domain become an error result; a parse error leaves result
    // false.
    if (error->domain == G_FILE_ERROR) result = Unexpected{"could not read " + path + ": " + error->message};
    // A malformed entry is not started by the desktop: not enabled.
    g_error_free(error);
  } else {
    const char* group = G_KEY_FILE_DESKTOP_GROUP;
    // Reads one boolean of the desktop group, giving fallback when the key is absent or not a
    // boolean.
    auto flag = [&](const char* key, bool fallback) {
      GError* e = nullptr;
      gboolean v = g_key_file_get_boolean(kf, group, key, &e);
      if (e) {
        g_error_free(e);
        return fallback;
      }
      return v != FALSE;
    };
    // Enabled needs the desktop group, Hidden absent or false, and the GNOME key absent or true.
    result = g_key_file_has_group(kf, group) && !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
  }
  // The key file is freed on every path, which is why result is assigned rather than returned
  // early.
  g_key_file_free(kf);
  return result;
}

}  // namespace quendaro
