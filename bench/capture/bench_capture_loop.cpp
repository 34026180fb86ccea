// From a copy in another client to the row in the history, with the real
// loop thread and its 400 ms period: median under 450 ms, max under 900 ms.
#include <benchmark/benchmark.h>

#include "copy_latency.hpp"

namespace {

void BM_CopyToRow(benchmark::State& state) {
  quendaro::testing::CaptureHarness harness;
  quendaro::testing::measure_copy_to_row(state, harness);
}

}  // namespace

BENCHMARK(BM_CopyToRow)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return quendaro::testing::run_desktop_benchmarks(QUENDARO_DESKTOP_SESSION, argc, argv);
}
