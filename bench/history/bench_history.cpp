// The history's hot paths: opening the store at start, writing the clip list
// on every change, storing a screenshot-sized image, inserting with a trim;
// opening and sending the list with each big text in the history (a plain
// 400 MB one, two huge partly masked ones) against the same history without
// it; a start on each shape of damaged store the tests know.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <random>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "capture/big_texts.hpp"
#include "history/history.hpp"
#include "history/image_store.hpp"
#include "history/snapshot.hpp"
#include "support/damage_shapes.hpp"
#include "support/temp_dir.hpp"

namespace quendaro {
namespace {

using testing::TempDir;

void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// Writes `count` text rows straight into a new store in `dir`, ids from 0,
// each a millisecond newer than the one before; row `masked_id` gets
// `masked` as its masked rendering.
template <typename TextOf>
void seed_rows(const TempDir& dir, int count, TextOf text_of, int masked_id = -1, std::string_view masked = {}) {
  { auto created = open_history(dir.path(), 10); }
  sqlite3* db = nullptr;
  sqlite3_open((dir / "history.sqlite").c_str(), &db);
  exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO clips (id, kind, text, file_paths, source_app, source_bundle, copied_at, masked) "
                     "VALUES (?1, 'text', ?2, '[]', 'Firefox', 'firefox', ?3, ?4)",
                     -1, &insert, nullptr);
  for (int id = 0; id < count; ++id) {
    const std::string text = text_of(id);
    sqlite3_bind_int64(insert, 1, id);
    sqlite3_bind_text64(insert, 2, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    sqlite3_bind_int64(insert, 3, 1700000000000 + id);
    if (id == masked_id)
      sqlite3_bind_text64(insert, 4, masked.data(), masked.size(), SQLITE_STATIC, SQLITE_UTF8);
    else
      sqlite3_bind_null(insert, 4);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  exec(db, "COMMIT");
  sqlite3_close(db);
}

void BM_OpenHistory10kRows(benchmark::State& state) {
  TempDir dir;
  std::string text(200, 'x');
  seed_rows(dir, 10000, [&text](int id) {
    text[id % 200] = static_cast<char>('a' + id % 26);
    return text;
  });

  for (auto _ : state) {
    auto history = open_history(dir.path(), 10000);
    if (!history || (*history)->list_copy().size() != 10000) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(history);
  }
}
BENCHMARK(BM_OpenHistory10kRows)->Unit(benchmark::kMillisecond);

// Mixed texts: mostly ASCII words, a quarter non-ASCII characters (accented
// Latin, CJK, emoji) and a few characters that need escapes (line breaks,
// tabs, quotation marks, backslashes).
std::string mixed_text(std::mt19937& rng, int chars) {
  static const char* ascii[] = {"a", "e", "i", "o", "n", "s", "t", "r", " ", "1", "/", "."};
  static const char* other[] = {"é", "ü", "ß", "中", "文", "😀", "—"};
  static const char* escaped[] = {"\n", "\t", "\"", "\\", "\x01"};
  std::string out;
  for (int i = 0; i < chars; ++i) {
    unsigned roll = rng() % 100;
    if (roll < 3)
      out += escaped[rng() % std::size(escaped)];
    else if (roll < 28)
      out += other[rng() % std::size(other)];
    else
      out += ascii[rng() % std::size(ascii)];
  }
  return out;
}

std::vector<Clip> long_mixed_clips() {
  std::mt19937 rng(42);
  std::vector<Clip> clips(10000);
  std::uint64_t id = 0;
  for (Clip& clip : clips) {
    clip.id = id++;
    clip.text = mixed_text(rng, 2000);
    clip.copied_at = 1700000000000 + clip.id;
    clip.source_app = "Firefox";
    clip.source_bundle = "firefox";
  }
  return clips;
}

// Steady state: the writer into a buffer that already has its capacity.
void BM_WriteClipListJson10kClips(benchmark::State& state) {
  const auto clips = long_mixed_clips();
  std::string json;
  write_clip_list_json(clips, json);  // the buffer gets its capacity once
  for (auto _ : state) {
    write_clip_list_json(clips, json);
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["output_MB"] = static_cast<double>(json.size()) / 1e6;
}
BENCHMARK(BM_WriteClipListJson10kClips)->Unit(benchmark::kMillisecond);

// Into a new string each time: includes faulting in ~36 MB of fresh memory.
void BM_WriteClipListJson10kClipsFreshString(benchmark::State& state) {
  const auto clips = long_mixed_clips();
  for (auto _ : state) {
    std::string json = write_clip_list_json(clips);
    benchmark::DoNotOptimize(json.data());
  }
}
BENCHMARK(BM_WriteClipListJson10kClipsFreshString)->Unit(benchmark::kMillisecond);

// A screenshot-like 3840x2160 image: flat panels, gradients and text-like
// noise rows, different in every iteration so it is always new.
RgbaImage screenshot(std::uint32_t seed) {
  const std::uint32_t w = 3840, h = 2160;
  RgbaImage image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * w * 4;
    bool text_row = (y / 18) % 3 == 1;
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = row + x * 4;
      if (x < 400) {
        p[0] = 40;
        p[1] = 44;
        p[2] = 52;
      } else if (text_row && (rng() & 7) == 0) {
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(rng());
      } else {
        p[0] = static_cast<std::uint8_t>(x / 16);
        p[1] = static_cast<std::uint8_t>(y / 9);
        p[2] = 200;
      }
      p[3] = 255;
    }
  }
  image.pixels[0] = static_cast<std::uint8_t>(seed);
  image.pixels[1] = static_cast<std::uint8_t>(seed >> 8);
  return image;
}

void BM_StoreImageClip4kNew(benchmark::State& state) {
  TempDir dir;
  auto history = *open_history(dir.path(), 5);
  std::uint32_t seed = 1;
  for (auto _ : state) {
    state.PauseTiming();
    RgbaImage image = screenshot(seed++);
    state.ResumeTiming();
    auto stored = store_image_clip(*history, std::move(image), std::nullopt, std::nullopt, 5);
    if (!stored || !stored->has_value()) state.SkipWithError("not stored");
  }
}
BENCHMARK(BM_StoreImageClip4kNew)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_InsertTextClipIntoFullHistory(benchmark::State& state) {
  TempDir dir;
  auto history = *open_history(dir.path(), 1000);
  for (int i = 0; i < 1000; ++i) {
    Clip clip;
    clip.id = history->take_id();
    clip.text = "clip number " + std::to_string(i) + std::string(150, 'x');
    insert_clip(*history, std::move(clip), {}, 1000);
  }
  std::vector<double> micros;
  for (auto _ : state) {
    Clip clip;
    clip.id = history->take_id();
    clip.text = "a new text clip " + std::to_string(clip.id);
    auto start = std::chrono::steady_clock::now();
    insert_clip(*history, std::move(clip), {}, 1000);
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) state.counters["median_us"] = micros[micros.size() / 2];
  if (history->list_copy().size() != 1000) state.SkipWithError("history not trimmed to 1000");
}
BENCHMARK(BM_InsertTextClipIntoFullHistory)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

template <typename F>
double millis(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Two stores of 100 short clips, one of them with a big text (and its masked
// rendering, if any) among them.
struct StoresWithAndWithoutBigText {
  TempDir without, with;
  bool ready = false;
  explicit StoresWithAndWithoutBigText(bench::BigTextKind kind) {
    seed_rows(without, 100, [](int id) { return "clip " + std::to_string(id); });
    auto big = bench::big_text(kind);
    if (!big) return;
    seed_rows(
        with, 100, [&](int id) { return id == 50 ? big->text : "clip " + std::to_string(id); },
        big->masked.empty() ? -1 : 50, big->masked);
    ready = true;
  }
};

// `measure(with)` on the store without the big text and on the one with it,
// alternately in the same run: the time is the latter's, `ratio` against the
// former. Returns the run's totals, with and without.
template <typename Measure>
std::pair<double, double> with_against_without(benchmark::State& state, Measure measure) {
  double with_total = 0, without_total = 0;
  for (auto _ : state) {
    const double without_ms = millis([&] { measure(false); });
    const double with_ms = millis([&] { measure(true); });
    state.SetIterationTime(with_ms / 1000);
    state.counters["without_ms"] = without_ms;
    state.counters["ratio"] = with_ms / without_ms;
    with_total += with_ms;
    without_total += without_ms;
  }
  return {with_total, without_total};
}

void BM_OpenHistoryWithBigText(benchmark::State& state, bench::BigTextKind kind) {
  StoresWithAndWithoutBigText stores(kind);
  if (!stores.ready) {
    state.SkipWithError("the text was not masked");
    return;
  }
  // Not flagged: the store alone against an almost empty one is no start-up.
  with_against_without(state, [&](bool with) {
    benchmark::DoNotOptimize(open_history((with ? stores.with : stores.without).path(), 1000));
  });
}
BENCHMARK_CAPTURE(BM_OpenHistoryWithBigText, Plain400MB, bench::BigTextKind::plain_400mb)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_OpenHistoryWithBigText, AccessKeyAfter200MB, bench::BigTextKind::access_key_after_200mb)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_OpenHistoryWithBigText, RandomBase64400MB, bench::BigTextKind::random_base64_400mb)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Sending the list after a change (copying it from the store and writing the
// JSON), with and without the big text in the history.
void BM_EmitHistoryWithBigText(benchmark::State& state, bench::BigTextKind kind) {
  StoresWithAndWithoutBigText stores(kind);
  if (!stores.ready) {
    state.SkipWithError("the text was not masked");
    return;
  }
  auto without = *open_history(stores.without.path(), 1000);
  auto with = *open_history(stores.with.path(), 1000);
  std::size_t sizes[2] = {};
  const auto [with_total, without_total] = with_against_without(state, [&](bool big) {
    emit_history(big ? *with : *without,
                 [&size = sizes[big]](std::string_view, std::string payload) { size = payload.size(); });
  });
  bench::flag_ratio(state, with_total, without_total);
  state.counters["list_kB"] = static_cast<double>(sizes[1]) / 1e3;
  // The big clip's list entry is cut like any other.
  if (sizes[1] < sizes[0] || sizes[1] > sizes[0] + 10'000) state.SkipWithError("not the lists expected");
}
BENCHMARK_CAPTURE(BM_EmitHistoryWithBigText, Plain400MB, bench::BigTextKind::plain_400mb)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_EmitHistoryWithBigText, AccessKeyAfter200MB, bench::BigTextKind::access_key_after_200mb)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_EmitHistoryWithBigText, RandomBase64400MB, bench::BigTextKind::random_base64_400mb)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// A start must not hang on a damaged store: a mean of 10 s or more per start
// is flagged.
void flag_over_10_s(benchmark::State& state, double total_ms) {
  if (state.iterations() > 0 && total_ms >= 10'000.0 * static_cast<double>(state.iterations()))
    state.SetLabel("over 10 s");
}

// The store's part of a start on a damaged store: the open finds the damage,
// keeps the file aside and salvages the readable rows into a new store. The
// files are written anew for each start, since a start replaces them.
void BM_StartWithDamagedStore(benchmark::State& state, const testing::DamageShape& shape) {
  TempDir made;
  testing::StoreFiles damaged;
  try {
    const testing::ShapeStore store = testing::make_shape_store(made.path(), shape.logged);
    damaged = store.files;
    shape.damage(store, damaged);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  double total_ms = 0;
  for (auto _ : state) {
    TempDir dir;
    testing::write_store_files(dir.path(), damaged);
    const auto start = std::chrono::steady_clock::now();
    auto history = open_history(dir.path(), 10000);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(ms / 1000);
    total_ms += ms;
    if (!history) {
      state.SkipWithError(("open failed: " + history.error()).c_str());
      break;
    }
    // Without a notice the open found nothing to salvage: not the start meant.
    if ((*history)->take_open_notices().empty()) {
      state.SkipWithError("the damage went unnoticed");
      break;
    }
  }
  flag_over_10_s(state, total_ms);
}

// One benchmark per shape, so that a new shape in the tests' table is timed too.
[[maybe_unused]] const bool kDamagedStoreBenchmarks = [] {
  for (const testing::DamageShape& shape : testing::damage_shapes())
    benchmark::RegisterBenchmark(("StartWithDamagedStore/" + std::string(shape.name)).c_str(), BM_StartWithDamagedStore,
                                 shape)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  return true;
}();

}  // namespace
}  // namespace quendaro

BENCHMARK_MAIN();
