#include "app/background.hpp"

#include <thread>

#include "app/app_state.hpp"
#include "app/update_checker.hpp"
#include "capture/capture_loop.hpp"
#include "capture/clipboard_contents.hpp"
#include "capture/clipboard_writers.hpp"
#include "enrich/link_preview.hpp"
#include "enrich/screenshot_watcher.hpp"
#include "enrich/text_recognition.hpp"

namespace quendaro {

namespace {

// A preview waits on the network for up to about 16 s, so it runs on the
// runtime's blocking pool: on the few workers, ten of them would hold up the
// panel's asynchronous commands that long.
void start_link_preview(App& app, std::uint64_t id, std::string address) {
  auto state = app.state<AppState>();
  app.runtime().spawn_blocking([state, emit = app.emitter(), id, address = std::move(address)] {
    LinkPreviewContext context{*state->http_client, *state->history, emit, kMaxLinkImageDecodedBytes};
    fetch_link_preview(context, id, address);
  });
}

}  // namespace

void start_background_threads(App& app) {
  auto state = app.state<AppState>();
  EmitFn emit = app.emitter();
  App* handle = &app;
  AfterStoreHooks hooks{
      [state] { return settings_snapshot(*state); },
      [state, emit](std::filesystem::path image_file, std::uint64_t id) {
        start_text_recognition(*state->history, emit, std::move(image_file), id);
      },
      [handle](std::uint64_t id, std::string address) { start_link_preview(*handle, id, std::move(address)); },
  };
  start_capture_loop(CaptureContext{
      *state->history,
      app.emitter(),
      hooks,
      state->self_written_change,
      [state](Focus window) { state->last_foreign_window.set(window); },
  });
  start_screenshot_watcher(ScreenshotWatcherContext{
      *state->history,
      emit,
      hooks,
      [state](std::span<const std::uint8_t> file_bytes) {
        write_as_self(state->self_written_change, [&] { return write_image_to_clipboard(file_bytes); });
      },
      kMaxDecodedImageBytes,
      {},
      {},
      &screenshot_wake(),
  });

  // The update checker comes last; it ends after installing one update.
  std::thread([&app] { run_update_checker(app); }).detach();
}

}  // namespace quendaro
