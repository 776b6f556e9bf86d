// CRC_C32 over 1 MiB, the table form the machines' protocol uses.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/crc.h"

// Times CRC_C32 and CRC16 over a 1 MiB buffer filled before the timed loop, and reports each as
// bytes per second.
static void BM_CRC_C32_1MiB(benchmark::State& state) {
  std::vector<uint8_t> data(1 << 20);
  // The step 131 is odd, so the low byte takes all 256 values before repeating: 7, 138, then 269 -
  // 256 = 13.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + 7);
  for (auto _ : state) benchmark::DoNotOptimize(CRC_C32(data.data(), int32_t(data.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_CRC_C32_1MiB);

static void BM_CRC16_1MiB(benchmark::State& state) {
  std::vector<uint8_t> data(1 << 20, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(CRC16(data.data(), uint32_t(data.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_CRC16_1MiB);

BENCHMARK_MAIN();
