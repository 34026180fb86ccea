// Text recognition of a 1920x1080 screenshot of text, from the store to the
// "clipboard-updated" that carries the text; and the capture loop's
// copy-to-stored latency (real loop thread, 400 ms period) with no
// recognition running and while recognitions run back to back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "copy_latency.hpp"
#include "enrich/text_recognition.hpp"
#include "history/image_store.hpp"
#include "history/paths.hpp"
#include "support/desktop_session.hpp"
#include "support/text_picture.hpp"
#include "x11/change_counter.hpp"
#include "x11/clipboard.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Renders 18 lines that all carry `n` into a 1920x1080 PNG and decodes it back to pixels, so each
// call with a new `n` gives an image the store has not seen before.
quendaro::RgbaImage text_screenshot(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < 18; ++i)
    lines.push_back("Line " + std::to_string(i) + " of screenshot " + std::to_string(n) +
                    ": the quick brown fox jumps over the lazy dog");
  const std::string png = quendaro::testing::text_picture_png(1920, 1080, lines, 32);
  return *quendaro::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
}

// Takes the times by value and sorts its own copy; the median is the element at size/2, so for
// five runs it is the third smallest.
void report_seconds(benchmark::State& state, std::vector<double> seconds) {
  if (seconds.empty()) return;
  std::sort(seconds.begin(), seconds.end());
  state.counters["median_s"] = seconds[seconds.size() / 2];
  state.counters["max_s"] = seconds.back();
}

// Each iteration times the span from storing a new screenshot until the clip's recognised text
// contains "quick brown fox".
void BM_StoreToRecognisedEvent(benchmark::State& state) {
  quendaro::testing::TempDir dir;
  auto history = std::move(*quendaro::open_history(dir.path(), 1000));
  std::mutex mutex;
  std::condition_variable updated;
  // The emitted event only wakes the waiter; the wait's predicate reads the clip itself, so an
  // unrelated event does not end the wait.
  const quendaro::EmitFn emit = [&](std::string_view, std::string) { updated.notify_all(); };
  quendaro::AfterStoreHooks hooks;
  hooks.settings = [] { return quendaro::Settings{}; };
  hooks.start_text_recognition = [&](std::filesystem::path file, std::uint64_t id) {
    quendaro::start_text_recognition(*history, emit, std::move(file), id);
  };

  std::vector<double> seconds;
  int n = 0;
  for (auto _ : state) {
    quendaro::RgbaImage image = text_screenshot(n++);
    const auto start = Clock::now();
    auto stored = quendaro::store_image_clip(*history, std::move(image), std::nullopt, std::nullopt, 1000);
    if (!stored || !*stored) {
      state.SkipWithError("the screenshot was not stored");
      break;
    }
    const std::uint64_t id = (*stored)->id;
    // The hooks start the recognition here, before the lock is taken; wait_for checks the
    // predicate before it sleeps, so a result that lands early is still seen.
    quendaro::after_clip_stored(*history, emit, hooks, *stored);
    std::unique_lock lock(mutex);
    const bool recognised = updated.wait_for(lock, 120s, [&] {
      auto clip = quendaro::find_clip(*history, id);
      return clip && clip->ocr_text && clip->ocr_text->find("quick brown fox") != std::string::npos;
    });
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!recognised) {
      state.SkipWithError("no recognised text arrived");
      break;
    }
    state.SetIterationTime(s);
    seconds.push_back(s);
  }
  report_seconds(state, seconds);
}

// Keeps the process-wide bound of recognisers busy until stopped.
class BusyRecognition {
 public:
  // Stores one screenshot and starts the bound plus two threads, each recognising that same file
  // over and over; with 8 hardware threads the bound is 4 and six threads run.
  explicit BusyRecognition(quendaro::History& history) : history_(history) {
    auto stored = quendaro::store_image_clip(history, text_screenshot(1000), std::nullopt, std::nullopt, 1000);
    id_ = stored && *stored ? (*stored)->id : 0;
    const std::size_t bound = std::max<std::size_t>(1, std::thread::hardware_concurrency() / 2);
    for (std::size_t i = 0; i < bound + 2; ++i) {
      threads_.emplace_back([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
          quendaro::recognize_text(history_, {}, quendaro::image_path(history_.images_dir, id_), id_);
          ++done_;
        }
      });
    }
  }
  int done() const { return done_; }

 private:
  quendaro::History& history_;
  std::uint64_t id_ = 0;
  std::atomic<int> done_{0};
  // Declared last so it is destroyed first: each jthread is stopped and joined while `history_`,
  // `id_` and `done_` still exist.
  std::vector<std::jthread> threads_;
};

// With argument 1, the recognitions get a second's head start before the copies are timed; `busy`
// is declared after `harness`, so its threads stop before the harness goes away.
void BM_CopyToStored(benchmark::State& state) {
  quendaro::testing::CaptureHarness harness;
  std::unique_ptr<BusyRecognition> busy;
  if (state.range(0) && harness.ready()) {
    busy = std::make_unique<BusyRecognition>(harness.history());
    std::this_thread::sleep_for(1s);
  }
  quendaro::testing::measure_copy_to_row(state, harness);
  // How many recognitions finished during the whole run, including the head start.
  if (busy) state.counters["recognitions_meanwhile"] = busy->done();
  state.SetLabel(state.range(0) ? "while recognising" : "idle");
}

}  // namespace

BENCHMARK(BM_StoreToRecognisedEvent)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyToStored)->Arg(0)->Arg(1)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// Runs inside the private desktop with SIGPIPE ignored, as the shared helper sets up.
int main(int argc, char** argv) {
  return quendaro::testing::run_desktop_benchmarks(QUENDARO_DESKTOP_SESSION, argc, argv);
}
