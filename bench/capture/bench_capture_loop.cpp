// From a copy in another client to the row in the history, with the real
// loop thread and its 400 ms period: median under 450 ms, max under 900 ms.
// And the same with each big text (a plain 400 MB one, two huge partly masked
// ones) in the history against an empty one: the ratio of the medians stays
// under 1.5 and no copy is lost. And the loop's
// cost while nothing is copied, against a minimal loop.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "big_texts.hpp"
#include "copy_latency.hpp"
#include "x11/window_queries.hpp"

namespace {

using quendaro::Clip;
using quendaro::ClipboardHandle;
using quendaro::testing::CaptureHarness;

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
  CaptureHarness harness;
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
  CaptureHarness harness;
  quendaro::testing::measure_copy_to_row(state, harness);
}

// Copies 10 texts with the loop running: the median milliseconds from the
// copy to the clip in the list, and how many never got there. Polls by id,
// which costs the same whatever else the history holds.
std::pair<double, int> copy_ten(CaptureHarness& harness, ClipboardHandle& other_application, int& n) {
  quendaro::CaptureLoop loop(harness.context());
  std::jthread thread([&](std::stop_token stop) { loop.run(stop); });
  std::vector<double> latencies_ms;
  int lost = 0;
  for (int i = 0; i < 10; ++i) {
    const std::string text = "copy number " + std::to_string(n++);
    std::this_thread::sleep_for(std::chrono::milliseconds(37 * n % 400));
    const std::uint64_t id = harness.history().next_id();
    const auto start = std::chrono::steady_clock::now();
    other_application.set_contents({{"UTF8_STRING", text}});
    const bool landed = quendaro::testing::wait_until(
        [&] {
          for (std::uint64_t at = id; at < harness.history().next_id(); ++at) {
            const auto clip = quendaro::find_clip(harness.history(), at);
            if (clip && clip->text == text) return true;
          }
          return false;
        },
        std::chrono::seconds(10));
    if (landed)
      latencies_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    else
      ++lost;
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  return {latencies_ms.empty() ? 0 : latencies_ms[latencies_ms.size() / 2], lost};
}

// Copies with a big text in the history (stored as the capture loop stores
// it, its masked rendering beside it) against an empty history.
void BM_CopyToRowWithBigText(benchmark::State& state, quendaro::bench::BigTextKind kind) {
  auto other_application = ClipboardHandle::open();
  CaptureHarness without, with;
  if (!without.ready() || !with.ready() || !other_application) {
    state.SkipWithError("no store or no X11 connection");
    return;
  }
  {
    auto big_text = quendaro::bench::big_text(kind);
    if (!big_text) {
      state.SkipWithError("the text was not masked");
      return;
    }
    Clip big;
    big.id = with.history().take_id();
    big.text = std::move(big_text->text);
    if (!big_text->masked.empty()) big.masked = std::move(big_text->masked);
    quendaro::insert_clip(with.history(), std::move(big), {}, 1000);
  }
  int n = 0;
  double with_total = 0, without_total = 0;
  for (auto _ : state) {
    const auto [without_ms, without_lost] = copy_ten(without, *other_application, n);
    const auto [with_ms, with_lost] = copy_ten(with, *other_application, n);
    state.SetIterationTime(with_ms / 1000);
    state.counters["without_median_ms"] = without_ms;
    state.counters["lost"] = with_lost + without_lost;
    state.counters["ratio"] = without_ms > 0 ? with_ms / without_ms : 0;
    with_total += with_ms;
    without_total += without_ms;
  }
  quendaro::bench::flag_ratio(state, with_total, without_total);
}

}  // namespace

BENCHMARK(BM_CopyToRow)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CopyToRowWithBigText, Plain400MB, quendaro::bench::BigTextKind::plain_400mb)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CopyToRowWithBigText, AccessKeyAfter200MB, quendaro::bench::BigTextKind::access_key_after_200mb)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CopyToRowWithBigText, RandomBase64400MB, quendaro::bench::BigTextKind::random_base64_400mb)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCaptureLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return quendaro::testing::run_desktop_benchmarks(QUENDARO_DESKTOP_SESSION, argc, argv);
}
