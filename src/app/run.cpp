#include "app/run.hpp"

#include <gio/gio.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/clipimg_scheme.hpp"
#include "app/commands.hpp"
#include "app/panel.hpp"
#include "app/private_folders.hpp"
#include "app/second_start.hpp"
#include "app/setup.hpp"
#include "app/shortcut.hpp"
#include "app/update_settings.hpp"
#include "manifest/app_context.hpp"
#include "shell/app.hpp"
#include "shell/login_item.hpp"
#include "shell/single_instance.hpp"
#include "shell/update_install.hpp"
#include "shell/updater.hpp"
#include "util/log.hpp"
#include "util/xdg.hpp"

namespace quendaro {

namespace {

// The scheme handler gets no application handle; it is known once set-up runs.
std::atomic<App*> running_app{nullptr};

SecondStarts second_starts;

// What the login entry starts: the launcher through the installed tree's
// `current` link, so the entry outlives the release it was written from
// (a self-update removes older releases); the launcher beside the program
// elsewhere (a build folder); the program itself when there is no launcher.
std::string login_program() {
  namespace fs = std::filesystem;
  const fs::path program = LoginItem::current_executable();
  if (program.empty()) return {};
  const fs::path folder = program.parent_path();
  std::error_code ec;
  if (!fs::exists(folder / "quendaro", ec)) return program;
  return is_current_release(folder) ? folder.parent_path() / "current" / "quendaro" : folder / "quendaro";
}

[[noreturn]] void die(const char* message) {
  write_error_line(message);
  std::abort();
}

// The context is built on a thread with an 8 MiB stack, waited for at once.
AppContext build_context_on_big_stack() {
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    static_cast<Job*>(p)->context = build_app_context();
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &job) != 0) die("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

std::string current_directory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

void run(RunOptions options) {
  // A write into a pipe whose reader is gone fails instead of ending the program.
  signal(SIGPIPE, SIG_IGN);
  if (setenv("GDK_BACKEND", "x11", 1) != 0) die("failed to set GDK_BACKEND");
  if (!getenv("WEBKIT_DISABLE_DMABUF_RENDERER") && setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0) != 0)
    die("failed to set WEBKIT_DISABLE_DMABUF_RENDERER");

  // A second start only hands its arguments over: it does so before GTK, the
  // web engine or the context exist, so it never builds a window and ends at once.
  const AppIdentity identity = app_identity();
  auto claim = SingleInstance::claim(
      identity.identifier, own_arguments(), current_directory(),
      [](const std::vector<std::string>& argv, const std::string& cwd) { second_starts.arrive(argv, cwd); });
  switch (claim.outcome) {
    case SingleInstance::Outcome::HandedOver: std::_Exit(0);
    case SingleInstance::Outcome::Failed: App::fatal(claim.message);
    case SingleInstance::Outcome::First: break;
  }
  if (!claim.message.empty()) write_error_line(claim.message);
  std::shared_ptr<SingleInstance> instance(std::move(claim.instance));

  // Made private before the web engine or anything else can make it first.
  const auto data_folder = xdg_data_home() / identity.identifier;
  if (auto ready = prepare_data_folder(data_folder); !ready) App::fatal(ready.error());
  // From here on the log can be opened: an error that ends the start goes
  // there too.
  set_log_path(data_folder / "quendaro.log");
  if (auto mine = lock_data_folder(data_folder); !mine) App::fatal(mine.error());
  if (auto mine = check_config_folder(xdg_config_home() / identity.identifier); !mine) App::fatal(mine.error());
  auto opening = start_opening_history(identity.identifier);

  AppBuilder builder;
  builder.facility("single-instance", [instance](App& app) -> Expected<void> {
    app.manage(instance);
    return {};
  });
  builder.facility("updater", updater_facility(options.updater_options));
  builder.facility("login-item", [](App& app) -> Expected<void> {
    const AppIdentity& id = app.context().identity;
    app.manage(std::make_shared<LoginItemFacility>(
        LoginItemFacility{LoginItem(id.identifier, login_program(), {}, id.product_name)}));
    return {};
  });
  builder.uri_scheme("clipimg", [](const SchemeRequest& request) {
    App* app = running_app.load();
    return app ? serve_clipimg(*app, request) : SchemeResponse{};
  });
  builder.setup([&opening](App& app) -> Expected<void> {
    running_app.store(&app);
    Expected<void> done = setup(app, opening);
    if (done) second_starts.open(app);
    return done;
  });
  builder.on_window_event(on_panel_window_event);
  builder.on_command(dispatch_command);
  AppContext context = build_context_on_big_stack();
  if (options.updater) context.updater = *options.updater;
  const int code = builder.run(std::move(context));
  // The process ends here, with the shell still standing: tearing it down
  // would wait for tasks still running (a link preview on the network, an
  // update download) and let them touch state already gone. The session bus
  // is flushed first, so the reply to the tray's Quit click still goes out.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace quendaro
