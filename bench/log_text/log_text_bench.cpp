// Log text and viewer load: 100000 records to text, and the last 10000
// records of a 100000-record file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/byte_order.h"
#include "common/files.h"
#include "log/log_cells.h"
#include "log/log_database.h"
#include "log/log_reader.h"
#include "log/log_text.h"

namespace {
// Times two steps of log handling on generated records: turning records into text lines, and
// loading the tail of a log file with the cells of each row. Both benchmarks take the record size,
// 128 or 256, as their argument, and it also selects the record layout. The records come from one
// generator and are built before the timed loop. The load benchmark writes them behind a database
// header into a file, and deletes that file at the end.
constexpr size_t kRecords = 100000;

// A spread of functions, targets and results so every branch is timed.
std::vector<uint8_t> make_records(size_t size) {
  static const uint8_t kFunctions[] = {1, 5, 4, 29, 54, 55, 14, 15, 32, 22, 23, 16, 11, 84};
  std::vector<uint8_t> all(kRecords * size);
  for (size_t i = 0; i < kRecords; ++i) {
    uint8_t* r = &all[i * size];
    bool big = size == 256;
    // The 14 codes repeat in order, while the other fields use different periods (3, 4, 5, 12,
    // 28), so the combinations keep changing from record to record.
    uint8_t fn = kFunctions[i % sizeof kFunctions];
    // The two layouts differ in byte order as well as in offsets: the 256-byte record is
    // little-endian, the 128-byte one big-endian.
    if (big) {
      put_LE_u32(r, uint32_t(i));
      put_LE_u16(r + 4, uint16_t(i % 64));
      r[8] = 24; r[9] = uint8_t(1 + i % 12); r[10] = uint8_t(1 + i % 28);
      r[14] = uint8_t(i % 3 ? 1 : 9); r[15] = fn; r[22] = uint8_t(i % 5 == 0 ? 2 : 0); r[23] = uint8_t(i % 4);
      put_LE_u64(r + 24, 31250000ull + i); put_LE_u64(r + 48, 2048ull * i); put_LE_u64(r + 40, i * 7);
      put_LE_u32(r + 60, 40000); put_LE_u32(r + 64, 20000); put_LE_u32(r + 68, uint32_t(i % 5000));
      put_LE_u16(r + 80, 0x0951); put_LE_u16(r + 82, 0x1666); put_LE_u16(r + 84, 512);
      std::memcpy(r + 216, "SERIAL0123456789", 16);
    } else {
      put_BE_u32(r, uint32_t(i));
      r[4] = 24; r[5] = uint8_t(1 + i % 12); r[6] = uint8_t(1 + i % 28);
      r[13] = uint8_t(i % 3 ? 1 : 2); r[14] = fn; r[62] = uint8_t(i % 5 == 0 ? 2 : 0); r[63] = uint8_t(i % 4);
      // The largest product is 2048 * 99999 = 204797952, which fits the 32-bit field.
      put_BE_u32(r + 24, 31250000u + uint32_t(i)); put_BE_u32(r + 32, 2048u * uint32_t(i % 100000));
      put_BE_u32(r + 44, 40000); put_BE_u32(r + 48, 20000); put_BE_u32(r + 52, uint32_t(i % 5000));
      put_BE_u16(r + 64, 0x0951); put_BE_u16(r + 66, 0x1666); put_BE_u16(r + 80, uint16_t(i % 64));
      put_BE_u16(r + 82, 512);
      // Sixteen raw bytes, some of them not printable. The length is given outright, so the
      // string's own terminator is not copied.
      std::memcpy(r + 88, "\x03SDSU16G\x80\x12\x34\x56\x78\x01\x6A\x01", 16);
    }
  }
  return all;
}

void BM_ConvertToText(benchmark::State& state) {
  size_t size = size_t(state.range(0));
  std::vector<uint8_t> all = make_records(size);
  size_t bytes = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kRecords; ++i) {
      std::string line = convert_To_Text(&all[i * size], size == 256);
      bytes += line.size();
      benchmark::DoNotOptimize(line.data());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kRecords));
  // Both the bytes and the lines add up over all iterations, so the quotient is the average line
  // length.
  state.counters["bytes_per_line"] = double(bytes) / double(state.iterations() * kRecords);
}
BENCHMARK(BM_ConvertToText)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

// The viewer's load: the tail of the file, then the cells of every row.
void BM_LoadLast10000(benchmark::State& state) {
  size_t size = size_t(state.range(0));
  // The process id keeps two runs in the same folder from using one file.
  std::string path = "bench_log_text_" + std::to_string(::getpid()) + ".QM24.LOGDATA";
  {
    // The inner block frees the large buffers before timing starts.
    auto header = make_log_database_header();
    std::vector<uint8_t> file(header.begin(), header.end());
    std::vector<uint8_t> all = make_records(size);
    file.insert(file.end(), all.begin(), all.end());
    write_file_atomically(path, file.data(), file.size());
  }
  for (auto _ : state) {
    LogRecords records;
    if (load_last_log_records(path, size, 10000, records) != DATABASE_PASS) {
      state.SkipWithError("load failed");
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      break;
    }
    for (size_t i = 0; i < records.count(); ++i) {
      LogRowCells cells = log_row_cells(records.record(i), size == 256);
      // Using one cell keeps the compiler from dropping the work on the row.
      benchmark::DoNotOptimize(cells[7].data());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * 10000));
  ::unlink(path.c_str());
}
BENCHMARK(BM_LoadLast10000)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
