// The application context handed to the shell: identity, the configured
// windows, updater settings, default window icon, capability and asset table.
// Built once before the shell is built; read-only afterwards.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/capability.hpp"

namespace quendaro {

struct AppIdentity {
  std::string product_name;  // "Quendaro"
  std::string version;       // semantic version, e.g. "1.2.3"
  std::string identifier;    // reverse-DNS, e.g. "org.quendaro.Quendaro"
};

enum class WindowTheme { Default, Light, Dark };

// A window of the shell. `url` is a page of the asset table ("index.html",
// "index.html#settings/general") or an absolute URL.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";
  std::string title;
  double width = 800, height = 600;  // inner size, logical pixels
  bool center = false;
  bool resizable = true;
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool focus = true;
  bool content_protected = false;
  WindowTheme theme = WindowTheme::Default;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file
};

struct WindowIcon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // straight alpha, rows from the top
};

struct AppContext {
  AppIdentity identity;
  std::vector<WindowConfig> windows;  // made when the shell is built, before set-up
  UpdaterConfig updater;
  WindowIcon icon;
  std::vector<Capability> capabilities;
  AssetTable assets;
};

}  // namespace quendaro
