#include "app/background.hpp"

#include "app/app_state.hpp"
#include "capture/capture_loop.hpp"
#include "capture/clipboard_contents.hpp"
#include "enrich/link_preview.hpp"

namespace quendaro {

namespace {

// A preview waits on the network for up to about 16 s, so it runs on the
// runtime's blocking pool: on the few workers, ten of them would hold up the
// panel's asynchronous commands that long.
void start_link_preview(App& app, std::uint64_t id, std::string address) {
  auto state = app.state<AppState>();
  app.runtime().spawn_blocking([state, emit = app.emitter(), id, address = std::move(address)] {
    LinkPreviewContext context{*state->http_client, *state->history, emit, kMaxDecodedImageBytes};
    fetch_link_preview(context, id, address);
  });
}

}  // namespace

void start_background_threads(App& app) {
  auto state = app.state<AppState>();
  // Text recognition starts from the after-store step once it exists; until
  // then a stored image is only announced.
  App* handle = &app;
  AfterStoreHooks hooks{
      [state] { return settings_snapshot(*state); },
      [](std::filesystem::path, std::uint64_t) {},
      [handle](std::uint64_t id, std::string address) { start_link_preview(*handle, id, std::move(address)); },
  };
  start_capture_loop(CaptureContext{
      *state->history,
      app.emitter(),
      hooks,
      state->self_written_change.mutex,
      state->self_written_change.count,
      [state](Focus window) { state->last_foreign_window.set(window); },
  });
}

}  // namespace quendaro
