#pragma once
#include <functional>
#include <memory>
#include <string>

#include "shell/accelerator.hpp"
#include "util/expected.hpp"

namespace quendaro {

enum class ShortcutState { Pressed, Released };

// System-wide keyboard shortcuts on X11: passive key grabs on the root
// window, made on an X connection and event thread of the facility's own.
// The grabs also fire with Caps Lock and Num Lock on; a key held down fires
// once (auto-repeat is swallowed).
class GlobalShortcut {
 public:
  // Called on the facility's event thread with the accelerator text given at
  // registration.
  using Handler = std::function<void(const std::string& accelerator, ShortcutState)>;

  // Connects to the X display ($DISPLAY) and starts the event thread.
  static Expected<std::unique_ptr<GlobalShortcut>> create(Handler handler);
  // Ungrabs everything (the connection closes). Not from inside the handler.
  ~GlobalShortcut();
  GlobalShortcut(const GlobalShortcut&) = delete;
  GlobalShortcut& operator=(const GlobalShortcut&) = delete;

  // Grabs the combination and waits until the X server has answered. A
  // combination another client already grabbed is refused: the error text
  // comes back and nothing of it stays grabbed.
  Expected<void> register_shortcut(const std::string& text, const Accelerator& accelerator);
  // Parses `text` first (error for an invalid text).
  Expected<void> register_shortcut(const std::string& text);
  Expected<void> unregister_all();

  struct Impl;

 private:
  explicit GlobalShortcut(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quendaro
