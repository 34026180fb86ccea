// Ten link previews started at once against a slow loopback server, while
// the capture loop stores copies of another client and the async runtime
// answers commands. Each benchmark runs with no previews (0), with previews
// started as the program starts them, on the runtime's blocking pool (1),
// and, for comparison, with previews run on the runtime's workers (2).
// Expected: 0 and 1 alike; copy-to-stored median under 450 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "capture/clipboard_contents.hpp"
#include "copy_latency.hpp"
#include "enrich/link_preview.hpp"
#include "shell/runtime.hpp"
#include "support/capture_test_support.hpp"
#include "support/desktop_session.hpp"
#include "support/loopback_http_server.hpp"
#include "x11/change_counter.hpp"
#include "x11/clipboard.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quendaro::testing::http_response;
using quendaro::testing::HttpReply;

constexpr int kPreviews = 10;

// A page and an image that each trickle in over about 6 s (under the 8 s
// limit), so the previews run through the whole measurement.
struct SlowSite {
  quendaro::testing::LoopbackHttpServer server;
  SlowSite() {
    std::string page = "<html><head><title>Slow page</title><meta property=\"og:image\" content=\"/i.png\">";
    page.resize(30 * 1024, ' ');
    server.route("/page", HttpReply{http_response(200, "text/html", page), false, SIZE_MAX, 1024, 200ms});
    std::string png = quendaro::testing::http_response(200, "image/png", std::string(30 * 1024, 'x'));
    server.route("/i.png", HttpReply{png, false, SIZE_MAX, 1024, 200ms});
  }
};

// Starts the previews the way the program does, on a runtime of the
// program's size; returns how many have finished so far.
class PreviewLoad {
 public:
  PreviewLoad(int mode, quendaro::testing::CaptureHarness& harness, quendaro::AsyncRuntime& runtime) {
    if (mode == 0) return;
    client_ = std::move(*quendaro::build_http_client());
    for (int i = 0; i < kPreviews; ++i) {
      quendaro::Clip clip;
      clip.id = harness.history().take_id();
      clip.text = site_->server.url("/page");
      const auto id = quendaro::insert_clip(harness.history(), clip, quendaro::RichData{}, 1000).id;
      auto task = [this, &harness, id, address = clip.text] {
        quendaro::LinkPreviewContext context{*client_, harness.history(), nullptr, quendaro::kMaxLinkImageDecodedBytes};
        quendaro::fetch_link_preview(context, id, address);
        ++finished_;
      };
      if (mode == 1)
        runtime.spawn_blocking(task);
      else
        runtime.spawn(task);
      ++started_;
    }
  }
  // Stopping the server ends the previews still running; they use this
  // object until then.
  ~PreviewLoad() {
    site_.reset();
    for (int i = 0; i < 3000 && finished_.load() < started_; ++i) std::this_thread::sleep_for(10ms);
  }
  int finished() const { return finished_.load(); }

 private:
  std::unique_ptr<SlowSite> site_ = std::make_unique<SlowSite>();
  int started_ = 0;
  std::unique_ptr<quendaro::HttpClient> client_;
  std::atomic<int> finished_{0};
};

void report(benchmark::State& state, std::vector<double> ms, const PreviewLoad& load) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
  state.counters["previews_done"] = load.finished();
}

void BM_CopyToStoredDuringPreviews(benchmark::State& state) {
  quendaro::testing::CaptureHarness harness;
  auto other_application = quendaro::ClipboardHandle::open();
  if (!harness.ready() || !other_application) {
    state.SkipWithError("no store or no X11 connection");
    return;
  }
  quendaro::AsyncRuntime runtime;
  quendaro::CaptureLoop loop(harness.context());
  std::jthread thread([&](std::stop_token stop) { loop.run(stop); });
  PreviewLoad load(static_cast<int>(state.range(0)), harness, runtime);

  std::vector<double> latencies_ms = quendaro::testing::copy_latencies_ms(state, harness, *other_application);
  report(state, std::move(latencies_ms), load);
}

// What an asynchronous command (paste_clip, open_settings) waits for before
// its own work starts: a task on the runtime's workers.
void BM_AsyncCommandRoundTripDuringPreviews(benchmark::State& state) {
  quendaro::testing::CaptureHarness harness;
  quendaro::AsyncRuntime runtime;
  PreviewLoad load(static_cast<int>(state.range(0)), harness, runtime);
  std::this_thread::sleep_for(100ms);  // let the previews take their threads
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto reply = runtime.spawn(
        [&harness] { return quendaro::write_clip_list_json(quendaro::history_snapshot(harness.history())); });
    const bool answered = reply.wait_for(60s) == std::future_status::ready;
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!answered) {
      state.SkipWithError("a command was not answered within 60 s");
      break;
    }
    state.SetIterationTime(took / 1000.0);
    ms.push_back(took);
    std::this_thread::sleep_for(20ms);
  }
  report(state, std::move(ms), load);
}

}  // namespace

BENCHMARK(BM_CopyToStoredDuringPreviews)
    ->ArgName("previews")
    ->DenseRange(0, 1)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsyncCommandRoundTripDuringPreviews)
    ->ArgName("previews")
    ->DenseRange(0, 2)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  quendaro::testing::ensure_inside_desktop_session(QUENDARO_DESKTOP_SESSION, argc, argv);
  quendaro::clipboard_change_count();
  std::this_thread::sleep_for(500ms);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
