// From a copy in another client to the row in the history, with the real
// loop thread and its 400 ms period: median under 450 ms, max under 900 ms.
// And the loop's cost while nothing is copied, against a minimal loop.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "copy_latency.hpp"
#include "x11/window_queries.hpp"

namespace {

using namespace std::chrono_literals;

// CPU milliseconds the calling thread has used so far.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A quiet minute of the capture loop thread, another application's window
// active, beside a minimal loop with the same wake and _NET_ACTIVE_WINDOW
// round trip on a connection of its own, in the same minute: CPU
// milliseconds per minute of each thread.
void BM_IdleCaptureLoop(benchmark::State& state) {
  quendaro::testing::CaptureHarness harness;
  quendaro::testing::ActiveTestWindow window({});
  auto session = quendaro::x11_connect();
  if (!harness.ready() || !window.active() || !session) {
    state.SkipWithError("no store, no active window or no X11 connection");
    return;
  }
  for (auto _ : state) {
    quendaro::CaptureLoop loop(harness.context());
    std::atomic<double> loop_ms{0}, minimal_ms{0};
    const auto start = std::chrono::steady_clock::now();
    std::jthread looping([&](std::stop_token stop) {
      const double before = thread_cpu_ms();
      loop.run(stop);
      loop_ms = thread_cpu_ms() - before;
    });
    std::jthread minimal([&](std::stop_token stop) {
      const double before = thread_cpu_ms();
      while (!stop.stop_requested()) {
        std::this_thread::sleep_for(quendaro::kCapturePeriod);
        (void)quendaro::get_property_u32(*session, session->root, session->active_window_atom, quendaro::kAtomWindow,
                                         1);
      }
      minimal_ms = thread_cpu_ms() - before;
    });
    std::this_thread::sleep_for(60s);
    looping.request_stop();
    minimal.request_stop();
    looping.join();
    minimal.join();
    const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;
    state.SetIterationTime(loop_ms / minutes / 1000);
    state.counters["loop_cpu_ms_per_min"] = loop_ms / minutes;
    state.counters["minimal_cpu_ms_per_min"] = minimal_ms / minutes;
    state.counters["loop_to_minimal"] = loop_ms / minimal_ms;
  }
}

void BM_CopyToRow(benchmark::State& state) {
  quendaro::testing::CaptureHarness harness;
  quendaro::testing::measure_copy_to_row(state, harness);
}

}  // namespace

BENCHMARK(BM_CopyToRow)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCaptureLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return quendaro::testing::run_desktop_benchmarks(QUENDARO_DESKTOP_SESSION, argc, argv);
}
