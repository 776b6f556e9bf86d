// The simulated machine's copy and compare jobs: phases in time, per-port
// progress with its speeds, the results and the log of each target.
#include "sim/sim_job.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "sim/sim_log_record.h"
#include "sim/sim_machine.h"

namespace {

// Models a job as a pure function of time: start() or next_round() notes when the round began,
// update() turns the elapsed time into a phase, and figures() computes a port's state from the
// same times whenever it is asked. record() and log_records() write those figures as bytes, so
// nothing is accumulated between calls. Port 0 is the master, the others are targets whose fate is
// set in outcomes. The phases are 1 reading the master, 3 waiting for targets, 4 working and 6
// showing the result.
constexpr uint8_t ST_EMPTY = 1, ST_WRITING = 2, ST_COMPARING = 3, ST_MASTER_READING = 3, ST_DONE = 5, ST_FAILED = 6;
constexpr uint8_t CHIP_LOW_WRITE_SPEED = 65;
constexpr double FAIL_AT = 0.6;  // a failing target stops at this share of its work

// Writes numbers in one byte order into a record.
struct Writer {
  // Points into a buffer the caller keeps; offsets are not checked against its length.
  uint8_t* p;
  bool little;
  void u16(size_t off, uint64_t v) const {
    little ? put_LE_u16(p + off, uint16_t(v)) : put_BE_u16(p + off, uint16_t(v));
  }
  void u32(size_t off, uint64_t v) const {
    little ? put_LE_u32(p + off, uint32_t(v)) : put_BE_u32(p + off, uint32_t(v));
  }
  // Written as two 32-bit halves, the low one first in little-endian order and the high one first
  // in big-endian.
  void u64(size_t off, uint64_t v) const {
    if (little) {
      put_LE_u32(p + off, uint32_t(v));
      put_LE_u32(p + off + 4, uint32_t(v >> 32));
    } else {
      put_BE_u32(p + off, uint32_t(v >> 32));
      put_BE_u32(p + off + 4, uint32_t(v));
    }
  }
};

// The older 90-byte record: (offset there, bytes, offset in the 114-byte form, widened).
struct Narrowing {
  uint8_t from, size, to;
  // The field has 8 bytes in the 114-byte form and 4 here, so its low half is taken.
  bool widened;
};
// Together the entries fill each of the 90 bytes exactly once. A change to a size or offset must
// keep that, or bytes stay zero or overwrite each other.
constexpr Narrowing NARROWING[] = {
    {0, 4, 0, true},    {4, 4, 8, true},    {8, 4, 16, true},   {16, 4, 24, true},  {20, 4, 32, true},
    {56, 4, 40, true},  {24, 12, 48, false}, {36, 12, 60, false}, {48, 8, 72, false}, {12, 4, 80, false},
    {60, 4, 84, false}, {64, 8, 88, false},  {72, 18, 96, false},
};

// Spreads the ports over base to base + spread - 1. Port 1 with 18 and 12 gives 18 + 7 = 25.
uint32_t mb_per_second(uint32_t port, uint32_t base, uint32_t spread) { return base + (port * 7) % spread; }

}  // namespace

// The other phases are shares of the working time: 6 s gives 2000 ms reading, 500 waiting, 6000
// working and 3000 for the result. Each lasts at least 1 ms, because figures() divides by two of
// them.
SimJobTiming SimJobTiming::for_working_seconds(double s) {
  // Written as a negation so that NaN is caught along with zero and negative values.
  if (!(s > 0)) s = 0.001;
  if (s > 3600) s = 3600;
  SimJobTiming t;
  t.working_ms = std::max<uint32_t>(1, uint32_t(s * 1000.0));
  t.reading_ms = std::max<uint32_t>(1, t.working_ms / 3);
  t.wait_target_ms = std::max<uint32_t>(1, t.working_ms / 12);
  t.result_ms = std::max<uint32_t>(1, t.working_ms / 2);
  return t;
}

SimJob::SimJob(const SimProfile& profile, SimJobTiming timing)
    : timing_(timing),
      ports_(profile.maxDeviceQty),
      records_114_(profile.records_114()),
      log_256_(profile.log_record_256()) {
  little_endian = profile.same_byte_order();
  // Indexed by port, the master included. With 16 ports, 7 fails and 12 is slow; an empty port,
  // the last one, comes only with 21 ports or more.
  outcomes.assign(ports_, SimPortOutcome::PASS);
  if (ports_ > 7) outcomes[7] = SimPortOutcome::FAIL;
  if (ports_ > 12) outcomes[12] = SimPortOutcome::LOW_SPEED;
  if (ports_ > 20) outcomes[ports_ - 1] = SimPortOutcome::EMPTY;
}

// Returns 0 for a command that starts no job, which start() refuses.
uint8_t SimJob::function_for_command(uint8_t w_code) {
  switch (w_code) {
    case 0x2A: return 1;
    case 0x2B: return 4;
    case 0x2C: return 5;
    case 0x42: return 84;
    case 0x43: return 85;
    default: return 0;
  }
}

bool SimJob::start(uint8_t w_code, uint32_t now_ms) {
  const uint8_t f = function_for_command(w_code);
  if (f == 0 || active()) return false;
  // last_function_ stays after the job has ended, since log_records() needs it then.
  function_ = last_function_ = f;
  state_ = 1;
  round_start_ = now_ms;
  skip_master_ = false;
  now_ = now_ms;
  return true;
}

// Moves the start of the round back by the length of all four phases, so the next update() finds
// them over and ends the job. Does nothing unless the result is showing.
void SimJob::finish(uint32_t now_ms) {
  if (active() && state_ == 6) round_start_ = now_ms - (timing_.reading_ms + timing_.wait_target_ms +
                                                        timing_.working_ms + timing_.result_ms);
}

void SimJob::next_round(uint32_t now_ms) {
  if (!active() || state_ != 6) return;
  round_start_ = now_ms;
  // The new round begins with the wait for targets. update() and figures() add the reading time to
  // the elapsed time to make up for the phase left out.
  skip_master_ = true;
  state_ = 3;
  now_ = now_ms;
}

// Returns true on the call that ends the job. With the 6 s timing, 3000 ms into a round leaves
// 1000 after reading and 500 after waiting, which is less than 6000: state 4.
bool SimJob::update(uint32_t now_ms) {
  if (!active()) return false;
  now_ = now_ms;
  // Unsigned subtraction, so the result stays right when the millisecond counter wraps.
  uint32_t t = now_ms - round_start_;
  if (skip_master_) t += timing_.reading_ms;
  const uint32_t ends[] = {timing_.reading_ms, timing_.wait_target_ms, timing_.working_ms, timing_.result_ms};
  const uint8_t states[] = {1, 3, 4, 6};
  for (int i = 0; i < 4; ++i) {
    if (t < ends[i]) {
      state_ = states[i];
      return false;
    }
    t -= ends[i];
  }
  function_ = 0;
  state_ = 0;
  return true;
}

uint64_t SimJob::capacity_of(uint32_t port) const {
  // 8 GB and 16 GB sticks
  return port % 3 == 2 ? 30310400ull : 15630336ull;
}

// The share of the working phase after which a port is done, so that targets finish one after
// another: port 1 gives 0.70 + 0.25 * 0.37 = 0.7925. A slow target needs the whole phase.
double SimJob::finish_share(uint32_t port) const {
  if (port < outcomes.size() && outcomes[port] == SimPortOutcome::LOW_SPEED) return 1.0;
  return 0.70 + 0.25 * double((port * 37) % 100) / 100.0;
}

SimJob::PortFigures SimJob::figures(uint32_t port) const {
  PortFigures f;
  // A port beyond the list counts as empty.
  const SimPortOutcome outcome = port < outcomes.size() ? outcomes[port] : SimPortOutcome::EMPTY;
  if (outcome == SimPortOutcome::EMPTY && port != 0) {
    f.status = ST_EMPTY;
    f.exists = 0;
    return f;
  }
  f.capacity = capacity_of(port);
  if (!active()) return f;  // standby: ready
  f.data = MASTER_DATA_SECTORS;
  uint32_t t = now_ - round_start_;
  if (skip_master_) t += timing_.reading_ms;

  if (port == 0) {
    const uint32_t read_mb = 90;
    if (state_ == 1) {
      const double share = std::min(1.0, double(t) / double(timing_.reading_ms));
      // The same number as ST_COMPARING; compare_phase stays unset here.
      f.status = ST_MASTER_READING;
      f.read_phase = 1;
      f.in_working = 1;
      f.done = uint64_t(share * double(MASTER_DATA_SECTORS));
      // The rate climbs over the first fifth of the reading, then holds.
      f.speed = f.r_speed = uint32_t(read_mb * SECTORS_PER_MB * std::min(1.0, share * 5));
      return f;
    }
    f.status = ST_DONE;
    f.result = 1;
    f.done = MASTER_DATA_SECTORS;
    f.speed = f.r_speed = read_mb * SECTORS_PER_MB;
    return f;
  }

  if (state_ < 4) return f;  // the targets wait, ready
  double work = 1.0;
  if (state_ == 4) {
    // Cannot go below zero: update() sets state 4 only after both earlier phases have passed, from
    // the same times.
    const uint32_t into = t - timing_.reading_ms - timing_.wait_target_ms;
    work = std::min(1.0, double(into) / double(timing_.working_ms));
  }
  // For port 1, half of the working phase gives 0.5 / 0.7925 = 0.63.
  double progress = std::min(1.0, work / finish_share(port));
  const bool fails = outcome == SimPortOutcome::FAIL && progress >= FAIL_AT;
  // Freezes the target there. In a job that writes and compares, 0.6 lies in the second half: the
  // writing is complete and a fifth of the comparing is done.
  if (fails) progress = FAIL_AT;
  const uint32_t write_mb = outcome == SimPortOutcome::LOW_SPEED ? 3 : mb_per_second(port, 18, 12);
  const uint32_t read_mb = mb_per_second(port, 30, 15);
  // Copy and compare share the work: writing first, then comparing.
  const bool both = writes() && compares();
  double write_part = writes() ? (both ? std::min(1.0, progress * 2) : progress) : 0;
  double compare_part = compares() ? (both ? std::max(0.0, progress * 2 - 1) : progress) : 0;
  // At exactly half the port still counts as writing.
  const bool comparing = compares() && (!writes() || progress * 2 > 1);
  const double part = comparing ? compare_part : write_part;
  const uint32_t rate_mb = comparing ? read_mb : write_mb;
  f.done = uint64_t(part * double(MASTER_DATA_SECTORS));
  // The rate climbs over the first tenth of the work, then holds.
  f.speed = uint32_t(double(rate_mb * SECTORS_PER_MB) * std::min(1.0, part * 10 + 0.05));
  // A speed stays unset until its part has begun.
  if (write_part > 0) f.w_speed = write_mb * SECTORS_PER_MB;
  if (compare_part > 0) f.r_speed = read_mb * SECTORS_PER_MB;
  // Follows from the quoted rate and not from the job's clock: a full write at 25 MB/s gives 2048
  // / 25, cut to 81 seconds, however short the simulated phase is.
  f.write_seconds = uint16_t(write_part * 2048.0 / write_mb);
  f.compare_seconds = uint16_t(compare_part * 2048.0 / read_mb);
  if (fails) {
    f.status = ST_FAILED;
    f.fail_address = f.done + 0x1F3;
    return f;
  }
  if (progress < 1.0) {
    f.status = comparing ? ST_COMPARING : ST_WRITING;
    f.in_working = 1;
    f.read_phase = comparing ? 1 : 0;
    f.compare_phase = comparing ? 1 : 0;
    return f;
  }
  // Reached at full progress, so until then a slow target looks like any other that is working.
  if (outcome == SimPortOutcome::LOW_SPEED) {
    f.status = ST_FAILED;
    f.chip = CHIP_LOW_WRITE_SPEED;
    f.fail_address = f.done;  // the rate fell short over the whole write
    return f;
  }
  f.status = ST_DONE;
  f.result = 1;
  return f;
}

// Type 3 is the short progress record and type 1 the full one; others give an empty vector. The
// result is padded with zeros or cut to size.
std::vector<uint8_t> SimJob::record(uint8_t type, uint32_t port, uint32_t size) const {
  const PortFigures f = figures(port);
  if (type == 3) {
    std::vector<uint8_t> r(12, 0);
    Writer w{r.data(), little_endian};
    w.u32(0, f.done);
    r[4] = f.status;
    r[5] = f.chip;
    r[6] = f.exists;
    r[7] = f.in_working;
    r[8] = f.read_phase;
    r[9] = f.compare_phase;
    r.resize(size, 0);
    return r;
  }
  if (type != 1) return {};
  // Always filled in the 114-byte layout; the older form is derived from it below, so a field is
  // placed in one spot only.
  std::vector<uint8_t> full(114, 0);
  Writer w{full.data(), little_endian};
  w.u64(0, f.done);  // addr
  w.u64(8, f.capacity);
  w.u64(16, f.done);
  w.u64(24, f.data);
  w.u64(32, f.capacity);
  w.u64(40, f.fail_address);
  w.u32(64, f.speed);
  w.u32(72, f.r_speed);
  w.u32(76, f.w_speed);
  w.u32(80, f.exists ? SECTORS_PER_MB : 0);
  w.u16(88, f.write_seconds);
  w.u16(90, f.compare_seconds);
  w.u16(94, f.exists ? 512 : 0);
  full[96] = f.status;
  full[99] = f.chip;
  full[101] = f.read_phase;
  full[102] = f.compare_phase;
  full[103] = f.result;
  full[104] = f.exists;
  full[105] = f.in_working;
  full[111] = f.exists ? 3 : 0;  // FAT32
  // A request for fewer than 114 bytes gets the older form even on a machine with the long
  // records.
  if (records_114_ && size >= 114) {
    full.resize(size, 0);
    return full;
  }
  std::vector<uint8_t> narrow = narrow_port_record(full, little_endian);
  narrow.resize(size, 0);
  return narrow;
}

// Input shorter than 114 bytes gives 90 zero bytes.
std::vector<uint8_t> SimJob::narrow_port_record(const std::vector<uint8_t>& full, bool little_endian) {
  std::vector<uint8_t> narrow(90, 0);
  if (full.size() < 114) return narrow;
  for (const Narrowing& n : NARROWING) {
    // The low half of a 64-bit number comes first in little-endian order and 4 bytes later in
    // big-endian.
    if (n.widened) std::memcpy(&narrow[n.from], &full[n.to + (little_endian ? 0 : 4)], 4);
    else std::memcpy(&narrow[n.from], &full[n.to], n.size);
  }
  return narrow;
}

std::vector<std::vector<uint8_t>> SimJob::log_records(uint32_t first, const LocalTime& when) const {
  std::vector<std::vector<uint8_t>> out;
  // No job has been started yet, so there is nothing to log.
  if (last_function_ == 0) return out;
  // The figures of the last job's result.
  SimJob done = *this;
  // The copy is set to the moment the work is complete, so figures() gives final values even
  // though the job itself may have ended and cleared its function.
  done.function_ = last_function_;
  done.state_ = 6;
  done.skip_master_ = false;
  done.now_ = done.round_start_ + timing_.reading_ms + timing_.wait_target_ms + timing_.working_ms;
  uint32_t number = first;
  // Starts at 1: the master gets no record.
  for (uint32_t port = 1; port < ports_; ++port) {
    const PortFigures f = done.figures(port);
    // Skipped before number is raised, so the record numbers have no gaps.
    if (!f.exists) continue;
    const SimPortOutcome outcome = outcomes[port];
    const bool low = outcome == SimPortOutcome::LOW_SPEED;
    const bool failed = f.status == ST_FAILED;
    char serial[24];
    std::snprintf(serial, sizeof serial, "SIMUSB%08u", unsigned(10000 + port));
    // Widened before adding, so the sum of two 16-bit times is kept whole.
    const uint32_t run_seconds = uint32_t(f.write_seconds) + f.compare_seconds;
    using F = SimLogField;
    SimLogRecordWriter r(log_256_);
    r.set(F::NUMBER, number)
        .set(F::PORT, port)
        .set_time(when.year, when.month, when.day, when.hour, when.minute, when.second)
        .set(F::TARGET_TYPE, 1)
        .set(F::FUNCTION, last_function_)
        .set(F::CAPACITY, uint32_t(f.capacity))
        .set(F::DATA_SIZE, uint32_t(f.data))
        .set(F::FAIL_ADDRESS, uint32_t(f.fail_address))
        .set(F::READ_SPEED, f.r_speed)
        .set(F::WRITE_SPEED, f.w_speed)
        .set(F::RUN_TIME, run_seconds)
        .set(F::COPY_TIME, f.write_seconds)
        .set(F::COMPARE_TIME, f.compare_seconds)
        .set(F::VID, 0x1234)
        .set(F::PID, 0x5678)
        .set(F::SECTOR_SIZE, 512)
        .set_text(serial);
    // The short form marks a slow target apart from its result; the long form
    // has a result code of its own for it.
    if (log_256_) {
      // low is tested first because a slow target has ST_FAILED as well and would otherwise be
      // logged as 2.
      r.set(F::RESULT, low ? 80 : failed ? 2 : 0);
    } else {
      r.set(F::RESULT_MARK, low ? 0x50 : 0).set(F::RESULT, failed ? 2 : 0);
    }
    out.push_back(r.take());
    ++number;
  }
  return out;
}
