// From a copy in another client to the row in the history, with the real
// loop thread and its 400 ms period: median under 450 ms, max under 900 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "capture_test_support.hpp"
#include "desktop_session.hpp"
#include "x11/change_counter.hpp"
#include "x11/clipboard.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void BM_CopyToRow(benchmark::State& state) {
  quendaro::testing::CaptureHarness harness;
  auto other_application = quendaro::ClipboardHandle::open();
  if (!harness.ready() || !other_application) {
    state.SkipWithError(harness.ready() ? "no X11 connection" : "the store did not open");
    return;
  }
  quendaro::CaptureLoop loop(harness.context());
  std::jthread thread([&](std::stop_token stop) { loop.run(stop); });

  std::vector<double> latencies_ms;
  int n = 0;
  for (auto _ : state) {
    const std::string text = "copy number " + std::to_string(n++);
    // Copies land at random moments relative to the loop's period.
    std::this_thread::sleep_for(std::chrono::milliseconds(37 * n % 400));
    const auto took = quendaro::testing::copy_to_stored_ms(harness, *other_application, text);
    if (!took) {
      state.SkipWithError("a copy never reached the history");
      break;
    }
    const double ms = *took;
    state.SetIterationTime(ms / 1000.0);
    latencies_ms.push_back(ms);
  }
  if (latencies_ms.empty()) return;
  std::sort(latencies_ms.begin(), latencies_ms.end());
  state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
  state.counters["max_ms"] = latencies_ms.back();
}

}  // namespace

BENCHMARK(BM_CopyToRow)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  quendaro::testing::ensure_inside_desktop_session(QUENDARO_DESKTOP_SESSION, argc, argv);
  // Start the watcher and let it subscribe before the first copy.
  quendaro::clipboard_change_count();
  std::this_thread::sleep_for(500ms);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
