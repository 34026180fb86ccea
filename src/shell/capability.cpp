/*
 * Turns permission strings into the set of operation names a capability grants, and checks
 * operations against it. shell_permission_tables lists areas, each with a default set and a full
 * operation list. Capability::build expands "core:default", "<area>:default", "<area>:allow-<op>"
 * and "<area>:deny-<op>" into names such as "window:close", using the area name after its colon.
 * check then requires a matching window label pattern, a local page when the capability is
 * local-only, and the operation's grant.
 */
#include "shell/capability.hpp"

#include <algorithm>

namespace quendaro {
namespace {

// Words are separated by runs of spaces; leading, trailing or doubled spaces give no empty words:
// "a  b " yields {"a", "b"}.
std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

PermissionArea area(std::string name, std::string_view defaults, std::string_view others) {
  // The defaults fill both default_set and the start of operations, so every default operation can
  // also be allowed or denied by name; the others are only reachable through allow- or deny-
  // entries.
  PermissionArea a{std::move(name), split_words(defaults), split_words(defaults)};
  for (auto& op : split_words(others)) a.operations.push_back(op);
  return a;
}

// Permission strings spell operations with dashes: "start_dragging" is named by
// "core:window:allow-start-dragging".
std::string dashed(std::string op) {
  std::replace(op.begin(), op.end(), '_', '-');
  return op;
}

}  // namespace

const std::vector<PermissionArea>& shell_permission_tables() {
  static const std::vector<PermissionArea> tables = {
      area("core:app",
           "bundle_type identifier name register_listener remove_listener supports_multiple_windows version "
           "shell_version",
           "app_show app_hide default_window_icon set_app_theme"),
      area("core:event", "emit emit_to listen unlisten", ""),
      area("core:image", "from_bytes from_path new rgba size", ""),
      area("core:menu",
           "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
           "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
           "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
           ""),
      area("core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory", ""),
      area("core:resources", "close", ""),
      area("core:tray",
           "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
           "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
           ""),
      area("core:webview", "get_all_webviews internal_toggle_devtools webview_position webview_size",
           "create_webview create_webview_window set_webview_size set_webview_position set_webview_focus "
           "webview_close set_webview_zoom print reparent clear_all_browsing_data"),
      area("core:window",
           "activity_name available_monitors current_monitor cursor_position get_all_windows inner_position "
           "inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused "
           "is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible "
           "monitor_from_point outer_position outer_size primary_monitor scale_factor scene_identifier theme title",
           "close start_dragging create destroy hide show set_focus set_size set_position center minimize "
           "maximize unmaximize toggle_maximize set_title set_always_on_top set_decorations set_resizable "
           "set_content_protected set_fullscreen set_skip_taskbar set_icon request_user_attention "
           "set_cursor_position set_ignore_cursor_events start_resize_dragging"),
  };
  return tables;
}

// Backtracking glob. On a mismatch after a '*', the star absorbs one more label character and
// matching resumes after it. For "*-x" against "a-x": the star is noted at pattern 0, 'a' fails
// against '-', so the star takes "a" and "-x" then matches. An empty pattern matches only an empty
// label; "*" matches any label.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Glob with '*' only: enough for window label patterns.
  size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Expected<Capability> Capability::build(std::string identifier, std::vector<std::string> window_patterns,
                                       std::vector<std::string> permissions, bool local_only) {
  Capability cap;
  cap.identifier_ = std::move(identifier);
  cap.windows_ = std::move(window_patterns);
  cap.local_only_ = local_only;
  // Denials are gathered apart and removed only after every grant is applied, so a deny wins
  // regardless of its position in the list.
  std::set<std::string> denied;
  const auto& tables = shell_permission_tables();
  auto short_area = [](const PermissionArea& a) { return a.name.substr(a.name.find(':') + 1); };
  for (const auto& perm : permissions) {
    // Expands every area's default set, not only the core ones named here.
    if (perm == "core:default") {
      for (const auto& a : tables)
        for (const auto& op : a.default_set) cap.granted_.insert(short_area(a) + ":" + op);
      continue;
    }
    bool found = false;
    for (const auto& a : tables) {
      // The area name plus ':' must be a prefix of the permission, so "core:app" cannot claim
      // permissions meant for a longer area name beginning "core:app".
      if (perm.rfind(a.name + ":", 0) != 0) continue;
      std::string rest = perm.substr(a.name.size() + 1);
      std::string prefix = short_area(a) + ":";
      // After "default" the operation loop still runs but cannot match, since every allow- or
      // deny- name differs from "default".
      if (rest == "default") {
        for (const auto& op : a.default_set) cap.granted_.insert(prefix + op);
        found = true;
      }
      for (const auto& op : a.operations) {
        if (rest == "allow-" + dashed(op)) cap.granted_.insert(prefix + op), found = true;
        if (rest == "deny-" + dashed(op)) denied.insert(prefix + op), found = true;
      }
    }
    // One unknown entry fails the whole build: the area name is known but no operation matches, as
    // in "core:window:allow-fly", or no area matches at all.
    if (!found) return Unexpected{"unknown permission: " + perm};
  }
  for (const auto& op : denied) cap.granted_.erase(op);
  return cap;
}

Expected<void> Capability::check(std::string_view window_label, std::string_view operation, bool local_page) const {
  bool window_ok = std::any_of(windows_.begin(), windows_.end(),
                               [&](const std::string& p) { return label_matches(p, window_label); });
  // An empty pattern list admits no window, so such a capability refuses every operation;
  // local_only_ additionally refuses remote pages.
  if (!window_ok || (local_only_ && !local_page) || !grants(operation))
    return Unexpected{std::string(operation) + " not allowed on window \"" + std::string(window_label) +
                      "\" by the application's capabilities"};
  return {};
}

}  // namespace quendaro
