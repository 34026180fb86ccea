#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/expected.hpp"

namespace quendaro {

struct TrayMenuItem {
  std::string id;           // reported to the menu-event handler
  std::string text;         // shown as is (underscores are not mnemonics)
  std::string accelerator;  // optional, e.g. "CmdOrCtrl+Q"; shown beside the text
  bool enabled = true;
  bool separator = false;

  static TrayMenuItem item(std::string id, std::string text, std::string accelerator = "", bool enabled = true) {
    return {std::move(id), std::move(text), std::move(accelerator), enabled, false};
  }
  static TrayMenuItem make_separator() { return {"", "", "", true, true}; }
};

struct TrayOptions {
  std::string id;             // the status item's identifier
  std::vector<uint8_t> rgba;  // icon: width*height*4 bytes, rows from the top, not premultiplied
  int width = 0;
  int height = 0;
  std::string tooltip;  // shown as the item's title
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& id)> on_menu_event;  // main thread
  // Tried in order with dlopen.
  std::vector<std::string> libraries{"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
};

// A tray icon with a menu through the (Ayatana) AppIndicator library, loaded
// at run time. The menu opens on any click.
class Tray {
 public:
  // Main thread, GTK initialised. Fails only for options that cannot be made
  // (icon, accelerator, ...). Without the library, a session bus or a tray
  // host the tray is still returned and says why on stderr; once a host
  // appears the icon shows.
  static Expected<std::unique_ptr<Tray>> create(TrayOptions options);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether the icon is registered with a tray host right now.
  bool connected() const;

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quendaro
