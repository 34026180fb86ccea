// A program on the window shell with the updater facility, installed into a
// fake tree by the restart test: it runs one update attempt against the
// feed named in its environment and, once an update is installed, invokes
// the real restart_app command.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/commands.hpp"
#include "app/update_checker.hpp"
#include "shell/app.hpp"
#include "shell/updater.hpp"

using namespace quendaro;

namespace {

struct Ignore : InvokeResponder {
  void resolve(std::string) override {}
  void reject(std::string message) override { std::fprintf(stderr, "restart_app: %s\n", message.c_str()); }
};

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

int main() {
  AppContext context;
  context.identity = {"Quendaro", "1.0.30", "org.quendaro.UpdateProbe"};
  context.updater = {{env("PROBE_ENDPOINT")}, env("PROBE_PUBKEY")};
  UpdaterOptions options;
  options.ca_file = env("PROBE_CA");
  return AppBuilder()
      .facility("updater", updater_facility(options))
      .setup([](App& app) -> Expected<void> {
        std::thread([&app] {
          UpdateOutcome outcome = check_and_install_update(app).get();
          std::printf("outcome %d %s\n", int(outcome.kind), outcome.text.c_str());
          std::fflush(stdout);
          if (outcome.kind != UpdateOutcome::Kind::Installed) return app.exit(3);
          app.post_to_main([&app] {
            Invoke restart(app, "main", "restart_app", nlohmann::json::object(), std::make_shared<Ignore>());
            dispatch_command(restart);
          });
        }).detach();
        return {};
      })
      .run(std::move(context));
}
