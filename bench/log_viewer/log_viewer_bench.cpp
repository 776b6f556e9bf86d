// Opening the log viewer on a log of 100000 records, until its first rows are
// drawn; the viewer must be up in well under a second.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <QTableView>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/files.h"
#include "log/log_database.h"
#include "log/log_record.h"
#include "log/ui/form_show_log.h"

namespace {

// Times how long the log viewer takes from construction to its first drawn picture, for both
// record sizes. A log of generated records is written once into a temporary folder, and each
// iteration then builds, shows and grabs a new form on that file. The machine information handed
// to the form must name the same record size as the file. The program has its own main because
// widgets need a QApplication before any benchmark runs.
constexpr uint32_t RECORDS = 100000;

std::string make_log(const std::string& folder, bool record256) {
  const size_t size = record256 ? LOG_RECORD_256_SIZE : LOG_RECORD_128_SIZE;
  auto header = make_log_database_header();
  std::vector<uint8_t> bytes(header.begin(), header.end());
  // The added bytes are zero, so fields not set below read as 0 or as empty text.
  bytes.resize(header.size() + size_t(RECORDS) * size);
  for (uint32_t k = 0; k < RECORDS; ++k) {
    uint8_t* r = bytes.data() + header.size() + size_t(k) * size;
    if (record256) {
      // Numbers are little-endian in the 256-byte record and big-endian in the 128-byte one, so
      // the put functions must match the layout.
      put_LE_u32(r + lr256::logNo, k);
      r[lr256::year] = 22, r[lr256::month] = 8, r[lr256::day] = 18;
      r[lr256::functionCode] = 5, r[lr256::targetType] = 1;
      put_LE_u64(r + lr256::capacity, 31116288);
      put_LE_u16(r + lr256::sectorSize, 512);
      std::memcpy(r + lr256::targetText, "USB STICK 32G", 13);
    } else {
      put_BE_u32(r + lr128::logNo, k);
      r[lr128::year] = 22, r[lr128::month] = 8, r[lr128::day] = 18;
      r[lr128::functionCode] = 5, r[lr128::targetType] = 1;
      put_BE_u32(r + lr128::capacity, 31116288);
      put_BE_u16(r + lr128::sectorSize, 512);
      std::memcpy(r + lr128::targetText, "USB STICK 32G", 13);
    }
  }
  std::string path = folder + (record256 ? "/B.QM24.LOGDATA" : "/A.QM24.LOGDATA");
  write_file_atomically(path, bytes.data(), bytes.size());
  return path;
}

void open_viewer(benchmark::State& state, bool record256) {
  // mkdtemp writes the final name over the X's, so this must be a writable array, not a pointer to
  // a literal.
  char pattern[] = "/tmp/log_viewer_bench_XXXXXX";
  if (!mkdtemp(pattern)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string folder = pattern;
  const std::string path = make_log(folder, record256);
  MACHINE_INFO info;
  info.set_u8(mi::support_LogRecord, 1);
  info.set_u8(mi::deviceType, 2);
  // Has to agree with the size used by make_log, as it tells which record layout is in use.
  info.set_u8(mi::flag_log_record_256, record256 ? 1 : 0);
  info.set_text(mi::machineID, mi::machineID_width, "BENCH");
  for (auto _ : state) {
    // The form lives for one iteration, so its destruction is timed too and each round starts with
    // a new one.
    TForm_ShowLog form(&info, "Bench(1.00)", path, folder);
    form.show();
    // draw it once, as the operator first sees it (the newest rows)
    QPixmap picture = form.grab();
    benchmark::DoNotOptimize(picture);
    // Guards the figure: a viewer that loaded fewer rows than its limit would look faster than it
    // is.
    if (form.model()->rowCount() != int(LOG_VIEWER_MAX_LOADED)) state.SkipWithError("rows missing");
  }
  state.counters["file_records"] = RECORDS;
  std::filesystem::remove_all(folder);
}

void BM_OpenViewer128(benchmark::State& state) { open_viewer(state, false); }
void BM_OpenViewer256(benchmark::State& state) { open_viewer(state, true); }
BENCHMARK(BM_OpenViewer128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenViewer256)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Set before the QApplication, which chooses its platform when constructed. A value already in
  // the environment is kept, so the benchmark can also run on a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
