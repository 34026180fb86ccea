#pragma once
// From a copy in another client to the row in the history, with the real
// loop thread and its 400 ms period; shared by the capture benchmarks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "support/capture_test_support.hpp"
#include "support/desktop_session.hpp"
#include "x11/change_counter.hpp"
#include "x11/clipboard.hpp"

namespace quendaro::testing {

// One copy per iteration, at random moments relative to the loop's period;
// the milliseconds each took, or fewer when a copy never landed (the state
// then carries the error).
inline std::vector<double> copy_latencies_ms(benchmark::State& state, CaptureHarness& harness,
                                             ClipboardHandle& other_application) {
  std::vector<double> latencies_ms;
  int n = 0;
  for (auto _ : state) {
    const std::string text = "copy number " + std::to_string(n++);
    // Copies land at random moments relative to the loop's period.
    std::this_thread::sleep_for(std::chrono::milliseconds(37 * n % 400));
    const auto took = copy_to_stored_ms(harness, other_application, text);
    if (!took) {
      state.SkipWithError("a copy never reached the history");
      break;
    }
    const double ms = *took;
    state.SetIterationTime(ms / 1000.0);
    latencies_ms.push_back(ms);
  }
  return latencies_ms;
}

// One copy per iteration; reports median_ms and max_ms.
inline void measure_copy_to_row(benchmark::State& state, CaptureHarness& harness) {
  auto other_application = ClipboardHandle::open();
  if (!harness.ready() || !other_application) {
    state.SkipWithError(harness.ready() ? "no X11 connection" : "the store did not open");
    return;
  }
  CaptureLoop loop(harness.context());
  std::jthread thread([&](std::stop_token stop) { loop.run(stop); });

  std::vector<double> latencies_ms = copy_latencies_ms(state, harness, *other_application);
  if (latencies_ms.empty()) return;
  std::sort(latencies_ms.begin(), latencies_ms.end());
  state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
  state.counters["max_ms"] = latencies_ms.back();
}

// The main of a benchmark that copies: runs inside the private desktop,
// with SIGPIPE ignored like the program, and lets the clipboard watcher
// subscribe before the first copy.
inline int run_desktop_benchmarks(const char* harness, int argc, char** argv) {
  ensure_inside_desktop_session(harness, argc, argv);
  // As the program does: a child that stops reading must not end us.
  std::signal(SIGPIPE, SIG_IGN);
  clipboard_change_count();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace quendaro::testing
