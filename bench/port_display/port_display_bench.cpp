// Redrawing every port of a busy 256-port machine for one delivery, as the
// machine window does it: merge, decide, format, then walk the changed lines.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/byte_order.h"
#include "machine_window/port_display.h"

namespace {

MACHINE_INFO busy_machine() {
  MACHINE_INFO info;
  info.set_u32(mi::maxDeviceQty, 256);
  info.set_u8(mi::machineType, 1);
  return info;
}

// What the Qt window does after a delivery, without the widgets.
size_t copy_changed(PortDisplay& d) {
  size_t bytes = 0;
  for (uint32_t p = 0; p < d.port_count(); ++p)
    for (int l = 0; l < 2; ++l)
      if (d.line(p, l).changed) bytes += d.line(p, l).text.size();
  d.clear_changed();
  return bytes;
}

void BM_Working256PortsType3(benchmark::State& state) {
  PortDisplay d(busy_machine());
  for (uint32_t p = 0; p < 256; ++p) {
    d.records()[p].set_u32(pr::sectorsPerMB, 2048);
    d.records()[p].set_u64(pr::capacity, 30000ull * 2048);
  }
  d.machine_status_mutable()[2] = 5;
  d.machine_status_mutable()[3] = 4;
  std::vector<uint8_t> records(256 * 12);
  PORT_DATA pd;
  pd.record_type = 3;
  pd.first_port = 0;
  pd.record_count = 256;
  pd.records = records.data();
  pd.record_bytes = uint32_t(records.size());
  uint32_t done = 0;
  for (auto _ : state) {
    done += 2048 * 7;  // every port moves on, so every line 2 changes
    for (uint32_t p = 0; p < 256; ++p) {
      uint8_t* r = &records[p * 12];
      put_BE_u32(r, done + p * 2048);
      r[4] = 2;                  // working
      r[8] = uint8_t(p & 1);     // half of them reading
    }
    d.on_machine_message(PORT_DATA_WORKING, records.data(), &pd);
    benchmark::DoNotOptimize(copy_changed(d));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 256);
}
BENCHMARK(BM_Working256PortsType3)->Unit(benchmark::kMicrosecond);

void BM_WaitTarget256PortsType1(benchmark::State& state) {
  PortDisplay d(busy_machine());
  d.machine_status_mutable()[2] = 1;
  d.machine_status_mutable()[3] = 3;
  std::vector<uint8_t> records(256 * 114);
  for (uint32_t p = 0; p < 256; ++p) {
    uint8_t* r = &records[p * 114];
    put_BE_u64(r + pr::capacity, 30000ull * 2048 + p);
    put_BE_u32(r + pr::sectorsPerMB, 2048);
    r[pr::usbCardStatus] = 80;
  }
  PORT_DATA pd;
  pd.record_type = 1;
  pd.record_count = 256;
  pd.records = records.data();
  pd.record_bytes = uint32_t(records.size());
  for (auto _ : state) {
    d.on_machine_message(PORT_DATA_WAIT_TARGET, records.data(), &pd);
    benchmark::DoNotOptimize(copy_changed(d));
    d.on_machine_message(PORT_DATA_CLEAR, nullptr, nullptr);
    copy_changed(d);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 256);
}
BENCHMARK(BM_WaitTarget256PortsType1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
