// One watcher tick with copyScreenshots on and 1,000 old files in the
// pictures folder (and 1,000 more in its Screenshots folder): old files are
// turned away on their metadata alone. Measured with the real xdg-user-dir
// lookup each tick, and without it to show the folder scan by itself.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "enrich/screenshot_watcher.hpp"
#include "history/history.hpp"
#include "support/temp_dir.hpp"

namespace {

using quendaro::testing::TempDir;

struct OldFiles {
  TempDir root;
  std::unique_ptr<quendaro::History> history;

  OldFiles() {
    const auto home = root.path() / "home";
    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_directories(home / "Pictures" / "Screenshots");
    // A private HOME: the benchmark never looks at the real user's pictures.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    for (int i = 0; i < 1000; ++i) {
      quendaro::testing::write_bytes(home / "Pictures" / ("Screenshot " + std::to_string(i) + ".png"), "old");
      quendaro::testing::write_bytes(home / "Pictures" / "Screenshots" / ("shot " + std::to_string(i) + ".png"), "old");
    }
    history = std::move(*quendaro::open_history(root.path() / "data", 1000));
  }

  quendaro::ScreenshotWatcherContext context(bool real_lookup) {
    quendaro::AfterStoreHooks hooks;
    hooks.settings = [] {
      quendaro::Settings settings;
      settings.copyScreenshots = true;
      return settings;
    };
    quendaro::ScreenshotWatcherContext context{
        *history, {}, hooks, [](std::span<const std::uint8_t>) {}, std::uint64_t{512} << 20, {}, {}};
    if (!real_lookup) context.pictures_folder = [p = root.path() / "home" / "Pictures"] { return p; };
    // Started after every file was written, as at a program start.
    const timespec later{::time(nullptr) + 5, 0};
    context.wall_clock = [later] { return later; };
    return context;
  }
};

void BM_TickWithOldFiles(benchmark::State& state) {
  OldFiles files;
  quendaro::ScreenshotWatcher watcher(files.context(state.range(0) != 0));
  for (auto _ : state) watcher.tick();
  if (!quendaro::history_snapshot(*files.history).empty()) state.SkipWithError("an old file was taken");
  state.SetLabel(state.range(0) ? "with xdg-user-dir" : "folder scan only");
}

}  // namespace

BENCHMARK(BM_TickWithOldFiles)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
