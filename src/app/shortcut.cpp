#include "app/shortcut.hpp"

#include <memory>

#include "app/app_state.hpp"
#include "app/panel.hpp"
#include "app/shortcut_apply.hpp"
#include "shell/accelerator.hpp"
#include "shell/global_shortcut.hpp"
#include "util/log.hpp"

namespace quendaro {

namespace {

using ShortcutFacility = Kept<GlobalShortcut>;

}  // namespace

Expected<void> register_shortcut_facility(App& app) {
  App* handle = &app;
  auto facility = GlobalShortcut::create(
      [handle](const std::string&, ShortcutState state) { on_shortcut(*handle, state == ShortcutState::Pressed); });
  if (!facility) return Unexpected{facility.error()};
  app.manage(std::make_shared<ShortcutFacility>(ShortcutFacility{std::move(*facility)}));
  return {};
}

Expected<void> apply_shortcut(App& app, std::string_view accelerator) {
  GlobalShortcut& facility = *app.state<ShortcutFacility>()->object;
  ShortcutRegistrar registrar{
      [](std::string_view text) { return parse_accelerator(text).has_value(); },
      [&facility] { return facility.unregister_all(); },
      [&facility](std::string_view text) { return facility.register_shortcut(std::string(text)).has_value(); },
  };
  return apply_shortcut(registrar, accelerator);
}

void suspend_shortcut(App& app) {
  if (auto facility = app.try_state<ShortcutFacility>()) (void)facility->object->unregister_all();
}

void resume_shortcut(App& app) {
  auto facility = app.try_state<ShortcutFacility>();
  auto state = app.try_state<AppState>();
  if (!facility || !state) return;
  // Another client may have taken the combination while it was lifted; the
  // shortcut is gone then, and the log says so.
  const std::string shortcut = settings_snapshot(*state).shortcut;
  if (auto registered = facility->object->register_shortcut(shortcut); !registered)
    write_log_line("the shortcut " + shortcut + " could not be registered again after a paste: " + registered.error());
}

// The toggle runs as one task on the main thread: the window operations then
// happen at once instead of each being posted and waited for.
void on_shortcut(App& app, bool pressed) {
  if (pressed) app.run_on_main([&app] { toggle_panel(app); });
}

void on_second_launch(App& app, const std::vector<std::string>&, const std::string&) { toggle_panel(app); }

}  // namespace quendaro
