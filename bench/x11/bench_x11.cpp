// X11 hot paths on a private X server: the change counter's latency, a big
// INCR read, and serving a big PNG to xclip. Re-runs itself inside the
// private desktop when started outside it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "support/desktop_session.hpp"
#include "support/peer_process.hpp"
#include "x11/change_counter.hpp"
#include "x11/clipboard.hpp"
#include "x11/session.hpp"

namespace quendaro {
namespace {

using Clock = std::chrono::steady_clock;

// Sorts the caller's vector in place and returns the upper middle, 0 when empty.
double median_ms(std::vector<double>& samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The two input-only 1x1 windows take turns as owner, so each request hands the clipboard to a
// different window.
void BM_OwnerChangeToCounter(benchmark::State& state) {
  auto session = x11_connect();
  if (!session) return state.SkipWithError("no display");
  xcb_connection_t* c = session->connection;
  xcb_window_t windows[2];
  for (auto& w : windows) {
    w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, session->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
  }
  // Wait until the watcher has subscribed.
  const std::uint64_t start = clipboard_change_count();
  // Up to 5000 tries about 1 ms apart until the change counter first moves; if it never does, the
  // timed loop below is still reached and skips after its 1 s limit.
  for (int i = 0; clipboard_change_count() == start && i < 5000; ++i) {
    xcb_set_selection_owner(c, windows[i % 2], session->clipboard_atom, XCB_CURRENT_TIME);
    xcb_flush(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<double> samples;
  int n = 0;
  for (auto _ : state) {
    const std::uint64_t before = clipboard_change_count();
    const auto t0 = Clock::now();
    xcb_set_selection_owner(c, windows[n++ % 2], session->clipboard_atom, XCB_CURRENT_TIME);
    xcb_flush(c);
    // Busy-waits without sleeping, so the latency is not rounded up to a sleep interval; more than
    // 1 s without a change ends the benchmark.
    while (clipboard_change_count() == before) {
      if (Clock::now() - t0 > std::chrono::seconds(1)) return state.SkipWithError("no change seen");
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    samples.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  state.counters["median_ms"] = median_ms(samples);
}
BENCHMARK(BM_OwnerChangeToCounter)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// Appends numbered lines until the length reaches size, then cuts to exactly size, so the last
// line is usually partial.
std::string text_of_size(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " of the big text\n";
  text.resize(size);
  return text;
}

void BM_ReadIncrText5MB(benchmark::State& state) {
  const std::string big = text_of_size(5 * 1000 * 1000);
  // xclip gets 5,000,000 bytes on stdin and keeps serving them as UTF8_STRING after stdin closes.
  testing::PeerProcess xclip({"xclip", "-quiet", "-i", "-selection", "clipboard", "-t", "UTF8_STRING"});
  xclip.write_stdin(big);
  xclip.close_stdin();
  auto handle = ClipboardHandle::open();
  if (!handle) return state.SkipWithError("no display");
  // Wait until xclip owns the clipboard.
  for (int i = 0; i < 500; ++i) {
    // The wait ends at the first read of full length, or after 500 tries 10 ms apart (about 5 s).
    auto got = handle->read({"UTF8_STRING"});
    if (got && got->bytes.size() == big.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<double> samples;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto got = handle->read({"UTF8_STRING"});
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // The sample is recorded before the check; a short or failed read stops the benchmark.
    if (!got || got->bytes.size() != big.size()) return state.SkipWithError("incomplete read");
  }
  state.counters["median_ms"] = median_ms(samples);
  // 20 iterations of 5,000,000 bytes give 100,000,000 bytes processed.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big.size()));
}
BENCHMARK(BM_ReadIncrText5MB)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ServePng3MBToXclip(benchmark::State& state) {
  const std::uint32_t width = 1000, height = 750;
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  // A xorshift32 sequence (shifts 13, 17, 5) from a fixed seed fills every byte with the same
  // noise on every run. Noise does not compress, so the PNG stays near the raw 1000x750x4 =
  // 3,000,000 bytes; below that the benchmark reports a short PNG.
  std::uint32_t x = 2463534242u;
  for (auto& byte : rgba) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x);
  }
  auto handle = ClipboardHandle::open();
  if (!handle) return state.SkipWithError("no display");
  const auto encode_start = Clock::now();
  if (!handle->set_image(width, height, rgba)) return state.SkipWithError("set_image failed");
  // Measured once, outside the timed loop: the single set_image call.
  const double set_ms = std::chrono::duration<double, std::milli>(Clock::now() - encode_start).count();
  std::size_t size = 0;
  std::vector<double> samples;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // Each iteration starts a new xclip process, so its start-up is part of every sample.
    auto result = testing::run_peer({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"});
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    size = result.out.size();
    if (size < 3'000'000) return state.SkipWithError("short PNG");
  }
  state.counters["median_ms"] = median_ms(samples);
  state.counters["png_bytes"] = static_cast<double>(size);
  state.counters["encode_and_own_ms"] = set_ms;
}
BENCHMARK(BM_ServePng3MBToXclip)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quendaro

int main(int argc, char** argv) {
  quendaro::testing::ensure_inside_desktop_session(QUENDARO_DESKTOP_SESSION, argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
