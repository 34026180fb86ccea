#include "app/background.hpp"

#include <thread>

#include "app/app_state.hpp"
#include "app/update_checker.hpp"
#include "capture/capture_loop.hpp"

namespace quendaro {

void start_background_threads(App& app) {
  auto state = app.state<AppState>();
  // Text recognition and link previews start from the after-store step once
  // those enrichments exist; until then a stored clip is only announced.
  AfterStoreHooks hooks{
      [state] { return settings_snapshot(*state); },
      [](std::filesystem::path, std::uint64_t) {},
      [](std::uint64_t, std::string) {},
  };
  start_capture_loop(CaptureContext{
      *state->history,
      app.emitter(),
      hooks,
      state->self_written_change.mutex,
      state->self_written_change.count,
      [state](Focus window) { state->last_foreign_window.set(window); },
  });

  // The update checker comes last; it ends after installing one update.
  std::thread([&app] { run_update_checker(app); }).detach();
}

}  // namespace quendaro
