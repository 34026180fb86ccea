// mask_sensitive on 10 MB texts; the target is at least 50 MB/s.
#include <benchmark/benchmark.h>

#include <string>

#include "capture/masking.hpp"

namespace {

constexpr std::size_t TEN_MB = 10u << 20;

std::string repeat_to_size(const std::string& piece) {
  std::string out;
  out.reserve(TEN_MB + piece.size());
  while (out.size() < TEN_MB) out += piece;
  return out;
}

void run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(quendaro::mask_sensitive(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_MaskProse(benchmark::State& state) {
  static const std::string text = repeat_to_size(
      "The quick brown fox jumps over the lazy dog; call 555-0100 at 10:30, "
      "see https://example.com/page?id=42 and the key config.\n");
  run(state, text);
}

// A realistic worst case: one secret of each kind, so every stage rewrites
// the whole text once.
void BM_MaskProseWithSecrets(benchmark::State& state) {
  static const std::string text =
      "token ghp_abcdefghijklmnopqrstuvwxyz0123456789 password=hunter22 card 4111 1111 1111 1111\n" +
      repeat_to_size("The quick brown fox jumps over the lazy dog; call 555-0100 at 10:30.\n");
  run(state, text);
}

void BM_MaskSecretsEverywhere(benchmark::State& state) {
  static const std::string text = repeat_to_size(
      "export API_TOKEN=abcdef123456 card 4111 1111 1111 1111 "
      "ghp_abcdefghijklmnopqrstuvwxyz0123456789 password: hunter22\n");
  run(state, text);
}

void BM_MaskWordRun(benchmark::State& state) {
  static const std::string text(TEN_MB, 'a');
  run(state, text);
}

void BM_MaskDigits(benchmark::State& state) {
  static const std::string text = repeat_to_size("1234 5678 9012 3456 7890 ");
  run(state, text);
}

}  // namespace

BENCHMARK(BM_MaskProse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskProseWithSecrets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskSecretsEverywhere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskWordRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskDigits)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
