// Redrawing every port of a busy 256-port machine for one working delivery:
// the plain display, the copy into the edits and the paint that follows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include <QApplication>
#include <QFrame>
#include <QStyleFactory>

#include "common/machine_info.h"
#include "link/command_machine.h"
#include "machine_window/ui/form_machine.h"

namespace {

// Times how a machine window takes in one delivery of working records for 256 ports. A fixture
// owns the machine information, the engine, the window and the record buffer; each timed round
// moves the records on and hands them to the window, with or without the paint that follows. One
// benchmark feeds a plain display without the window, to show that share alone. The fixtures are
// shared between benchmarks, made on first use, and must be gone before the application object is.
MACHINE_INFO busy_machine() {
  MACHINE_INFO info;
  info.set_u8(mi::machineType, 3);
  info.set_u8(mi::deviceType, 1);
  info.set_u8(mi::support_LogRecord, 1);
  info.set_u8(mi::portQty_per_Row, 16);
  info.set_u32(mi::portQty_per_board, 16);
  info.set_u32(mi::maxDeviceQty, 256);
  info.set_u8(mi::flag_same_byte_order, 1);
  info.set_text(mi::machineID, mi::machineID_width, std::string("BENCH-256"));
  info.set_text(mi::version, mi::version_width, std::string("1.0"));
  return info;
}

// The member order matters: the window holds pointers to engine and info, and being declared after
// them it is destroyed first.
struct Fixture {
  // whole: the window is as large as its panel, so every port is painted, not
  // just those the window's first size shows
  explicit Fixture(bool whole = false) : info(busy_machine()), engine(&info) {
    form = std::make_unique<TFormMachine>(nullptr, &engine, &info, "no-such-folder", "", "bench", nullptr);
    if (whole) form->resize(form->panel()->width() + 40, form->panel()->height() + 80);
    form->show();
    QCoreApplication::processEvents();
    std::vector<uint8_t> status(28, 0);
    status[2] = 1;  // copy
    status[3] = 4;  // working
    // Puts the window into the working state of a copy before the first working records arrive.
    form->on_machine_message(PORT_DATA_STATUS, status.data(), nullptr);
    records.assign(256 * PORT_RECORD::SIZE, 0);
    for (uint32_t p = 0; p < 256; ++p) {
      uint8_t* r = records.data() + p * PORT_RECORD::SIZE;
      r[pr::usbCardStatus] = 3;      // writing
      // Both values are little-endian, so one byte is enough: 8 in byte 1 is 8 * 256 = 2048, and
      // 0x10 in byte 3 is 0x10000000 = 268435456.
      r[pr::sectorsPerMB + 1] = 8;   // 2048 sectors a megabyte
      r[pr::capacity + 3] = 0x10;    // 268435456 sectors
      r[pr::speed] = 20;
    }
    // Points into records, so that vector must not be resized afterwards; advance changes its
    // bytes in place.
    descriptor = PORT_DATA{1, 0, 256, records.data(), uint32_t(records.size()), 0};
  }
  // Moves every port on by some megabytes, so every line changes.
  void advance() {
    ++step;
    for (uint32_t p = 0; p < 256; ++p) {
      uint8_t* r = records.data() + p * PORT_RECORD::SIZE;
      // Each step adds 6144 sectors, or 3 megabytes, and each port starts 2 megabytes after the
      // one before: step 1, port 2 gives 6144 + 8192 = 14336 sectors, 7 megabytes. The mask keeps
      // the value below the capacity of 0x10000000, so long runs wrap round to the start.
      const uint32_t done = (step * 2048u * 3u + p * 4096u) & 0x0FFFFFFF;
      std::memcpy(r + pr::completeSector, &done, 4);
    }
  }
  MACHINE_INFO info;
  COMMAND_MACHINE engine;
  std::unique_ptr<TFormMachine> form;
  std::vector<uint8_t> records;
  PORT_DATA descriptor;
  uint32_t step = 0;
};

std::unique_ptr<Fixture> g_fixture;  // made after, and gone before, the application
std::unique_ptr<Fixture> g_whole_fixture;

// Made on first call because a window cannot exist before the QApplication. Later benchmarks get
// the same window, with its step count carried on.
Fixture& fixture() {
  if (!g_fixture) g_fixture = std::make_unique<Fixture>();
  return *g_fixture;
}

Fixture& whole_fixture() {
  if (!g_whole_fixture) g_whole_fixture = std::make_unique<Fixture>(true);
  return *g_whole_fixture;
}

void BM_WorkingDeliveryAllPorts(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    f.advance();
    f.form->on_machine_message(PORT_DATA_WORKING, f.records.data(), &f.descriptor);
    QCoreApplication::processEvents();  // the paint of what changed
  }
}
BENCHMARK(BM_WorkingDeliveryAllPorts)->Unit(benchmark::kMicrosecond);

void BM_WorkingDeliveryAllPortsShown(benchmark::State& state) {
  Fixture& f = whole_fixture();
  for (auto _ : state) {
    f.advance();
    f.form->on_machine_message(PORT_DATA_WORKING, f.records.data(), &f.descriptor);
    QCoreApplication::processEvents();  // the paint of every port's changed line
  }
}
BENCHMARK(BM_WorkingDeliveryAllPortsShown)->Unit(benchmark::kMicrosecond);

void BM_DeliveryWithoutPaint(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    f.advance();
    f.form->on_machine_message(PORT_DATA_WORKING, f.records.data(), &f.descriptor);
  }
  // Handles the paint left over from the loop outside the timing, so it does not fall into the
  // next benchmark.
  QCoreApplication::processEvents();
}
BENCHMARK(BM_DeliveryWithoutPaint)->Unit(benchmark::kMicrosecond);

void BM_PlainDisplayOnly(benchmark::State& state) {
  Fixture& f = fixture();
  // A display of its own, apart from the one in the window, so it needs the same status delivery
  // before the working records.
  PortDisplay display(f.info);
  std::vector<uint8_t> status(28, 0);
  status[2] = 1;
  status[3] = 4;
  display.on_machine_message(PORT_DATA_STATUS, status.data(), nullptr);
  for (auto _ : state) {
    f.advance();
    display.on_machine_message(PORT_DATA_WORKING, f.records.data(), &f.descriptor);
    display.clear_changed();
  }
}
BENCHMARK(BM_PlainDisplayOnly)->Unit(benchmark::kMicrosecond);

void BM_WholePanelRender(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    f.advance();
    f.form->on_machine_message(PORT_DATA_WORKING, f.records.data(), &f.descriptor);
    // Draws the whole panel into a picture each round, rather than leaving the paint to the event
    // loop.
    benchmark::DoNotOptimize(f.form->grab_panel());
  }
}
BENCHMARK(BM_WholePanelRender)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before the QApplication, and replaces any value already set, so no display is
  // needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // A fixed style keeps the paint cost from depending on the desktop's own.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The fixtures are globals and would outlive app, which ends with main; widgets must be
  // destroyed while the application still exists.
  g_fixture.reset();
  g_whole_fixture.reset();
  return 0;
}
