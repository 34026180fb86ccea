// From a copy in another client to the row in the history, with the real
// loop thread and its 400 ms period: median under 450 ms, max under 900 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "copy_latency.hpp"
#include "desktop_session.hpp"
#include "x11/change_counter.hpp"
#include "x11/clipboard.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void BM_CopyToRow(benchmark::State& state) {
  quendaro::testing::CaptureHarness harness;
  quendaro::testing::measure_copy_to_row(state, harness);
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
