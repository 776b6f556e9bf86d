// The simulated machine's own commands (identification, status, port reads),
// its reply framing, the faults it can play and a report-level adapter.
#include "sim/sim_machine.h"

#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/crc.h"

namespace {

// Stops at width or at the end of the text and writes no closing zero, so out must already be
// zeroed and reach offset + width. A text that fills its field has no zero behind it.
void put_text(std::vector<uint8_t>& out, size_t offset, const std::string& text, size_t width) {
  for (size_t i = 0; i < width && i < text.size(); ++i) out[offset + i] = uint8_t(text[i]);
}

// make_reply sizes a reply by this count and apply_fault takes the same count off again, so a new
// trailer kind needs its case here and in make_reply.
size_t trailer_bytes(SimTrailer t) {
  switch (t) {
    case SimTrailer::NONE: return 0;
    case SimTrailer::SUM8: return 1;
    case SimTrailer::CRC16_BE: return 2;
    case SimTrailer::CRC32_WHOLE_BE:
    case SimTrailer::CRC32_DATA_LE:
    case SimTrailer::CRC32_DATA_BE: return 4;
  }
  return 0;
}

}  // namespace

SimMachine::SimMachine(const SimProfile& p) : profile(p), nickname(p.nickname) {
  // Bit 0 is forced both ways because the "A" reply sends flag_byte3 while i_trailer_little_endian
  // reads new_identification; the two must tell the PC the same.
  if (profile.new_identification) profile.flag_byte3 |= 0x01;
  else profile.flag_byte3 &= uint8_t(~0x01);
}

// Calling it again replaces the job object: a running job is lost and a pointer taken from job()
// earlier is no longer valid.
void SimMachine::enable_jobs(const SimJobTiming& timing) { job_ = std::make_unique<SimJob>(profile, timing); }

// No timer drives the job. It moves only when a "B" or "E" command calls this, so phases and log
// records appear at the first such command after they are due.
void SimMachine::follow_job() {
  if (!job_) return;
  // Taken before update, which may end the job. The state after the end is thus still copied
  // below, while with no job running current_status keeps what a test or script put there.
  const bool was_active = job_->active();
  const bool ended = job_->update(current_clock().tick_ms());
  if (ended && profile.log_supported) {
    // Numbers run on from the last record held, or from log_next_no when none is. With 7 as the
    // last and two new records, these get 8 and 9, and log_next_no becomes 10, which W 0x16 then
    // reports.
    uint32_t first = log_records.empty() ? profile.log_next_no : log_records.back().number + 1;
    for (std::vector<uint8_t>& raw : job_->log_records(first, current_clock().local_time())) {
      SimLogRecord r;
      r.number = first++;
      r.raw = std::move(raw);
      log_records.push_back(std::move(r));
    }
    profile.log_next_no = first;
  }
  if (was_active) {
    current_status.function = job_->function();
    current_status.state = job_->state();
  }
}

// The answer is little-endian when both findings agree, even when both are false. Mark 78 56 34 12
// gives true and true, so little; without a good block, deviceType 16 gives true and false, so
// big, and deviceType 2 gives false and false, so little.
bool SimMachine::i_trailer_little_endian() const {
  bool little_controller;
  bool same_order;
  if (profile.new_identification && profile.block_crc_good) {
    little_controller = profile.byte_order_mark[0] == 0x78;
    // Compares all four bytes, where the line above looks at the first only: a mark of 78 00 00 00
    // counts as a little controller but not as the same order, so the trailer is big-endian.
    same_order = get_LE_u32(profile.byte_order_mark) == 0x12345678u;
  } else {
    little_controller = profile.deviceType == 16;
    same_order = false;
  }
  return same_order == little_controller;
}

SimTrailer SimMachine::trailer_for(const uint8_t* command, size_t length) const {
  if (length < 4) return SimTrailer::NONE;
  const uint8_t letter = command[3];
  const uint8_t sub = length > 4 ? command[4] : 0;
  switch (letter) {
    case 'I': return i_trailer_little_endian() ? SimTrailer::CRC32_DATA_LE : SimTrailer::CRC32_DATA_BE;
    case 'E': return (sub == 10 || sub == 11) ? SimTrailer::CRC32_WHOLE_BE : SimTrailer::SUM8;
    case 'B': return SimTrailer::SUM8;
    case 'W':
      if (sub == 0x1E) return SimTrailer::SUM8;
      // The trailer follows the log record's form: 256-byte records carry a CRC16, 128-byte
      // records the one-byte sum.
      if (sub == 0x17) return profile.log_record_256() ? SimTrailer::CRC16_BE : SimTrailer::SUM8;
      return SimTrailer::NONE;
    default: return SimTrailer::NONE;
  }
}

std::vector<uint8_t> SimMachine::make_reply(uint8_t result, const uint8_t* data, size_t n, SimTrailer trailer) const {
  const size_t total = 4 + n + trailer_bytes(trailer);
  std::vector<uint8_t> r(total, 0);
  r[0] = '#';
  // The length counts all that follows it: result, data and trailer. A status reply has 28 data
  // bytes and a one-byte sum, so 33 bytes in total and 30 in this field.
  put_BE_u16(r.data() + 1, uint16_t(total - 3));
  r[3] = result;
  // Replies without data pass a null pointer, which memcpy must not be given even for zero bytes.
  if (n) std::memcpy(r.data() + 4, data, n);
  switch (trailer) {
    case SimTrailer::NONE: break;
    case SimTrailer::SUM8: {
      uint32_t sum = 0;
      // Sums from the "#" up to the last data byte, modulo 256. Header and data must be in place
      // before any trailer is worked out.
      for (size_t i = 0; i + 1 < total; ++i) sum += r[i];
      r[total - 1] = uint8_t(sum);
      break;
    }
    case SimTrailer::CRC16_BE: put_BE_u16(r.data() + total - 2, CRC16(r.data(), uint32_t(total - 2))); break;
    case SimTrailer::CRC32_WHOLE_BE:
      put_BE_u32(r.data() + total - 4, CRC_C32(r.data(), int32_t(total - 4)));
      break;
    // Skips the four header bytes, so unlike the whole-reply CRC this one does not cover the
    // length or the result.
    case SimTrailer::CRC32_DATA_LE: put_LE_u32(r.data() + total - 4, CRC_C32(r.data() + 4, int32_t(n))); break;
    case SimTrailer::CRC32_DATA_BE: put_BE_u32(r.data() + total - 4, CRC_C32(r.data() + 4, int32_t(n))); break;
  }
  return r;
}

// Numbers are big-endian here, while identify_block writes most of its numbers little-endian.
// Bytes 36, 38 and 39 stay zero.
std::vector<uint8_t> SimMachine::old_identification_data() const {
  std::vector<uint8_t> d(42, 0);
  put_text(d, 0, profile.model_name, 20);
  std::string version = profile.version_text;
  if (version.empty()) {
    char text[16];
    // The remainders hold the text to seven characters, within its ten-byte field: 2, 50, 1 gives
    // "v2.50.1", and a major number of 12 would show as 2.
    std::snprintf(text, sizeof text, "v%d.%02d.%d", profile.fw_major % 10, profile.fw_sub % 100, profile.fw_minor % 10);
    version = text;
  }
  put_text(d, 20, version, 10);
  put_BE_u16(d.data() + 30, profile.systemTotalBufferSize);
  put_BE_u16(d.data() + 32, profile.maxDeviceQty);
  d[34] = profile.deviceType;
  d[35] = profile.flag_byte1;
  d[37] = profile.machineType;
  d[40] = profile.flag_byte2;
  d[41] = profile.flag_byte3;
  return d;
}

std::vector<uint8_t> SimMachine::identify_block() const {
  std::vector<uint8_t> b(256, 0);
  put_text(b, 0x00, profile.product_number, 16);
  b[0x10] = profile.fw_major;
  b[0x11] = profile.fw_sub;
  b[0x12] = profile.fw_minor;
  put_LE_u32(b.data() + 0x18, profile.FPGA_Version);
  put_LE_u32(b.data() + 0x1C, profile.build_code);
  put_LE_u32(b.data() + 0x20, profile.boardQty);
  put_LE_u32(b.data() + 0x24, profile.maxDeviceQty);
  put_LE_u16(b.data() + 0x2A, profile.portQty_per_board);
  put_LE_u32(b.data() + 0x2C, profile.build_code_secondBoard);
  for (int i = 0; i < 4; ++i) put_LE_u16(b.data() + 0x40 + 2 * i, profile.machine_DNS[i]);
  b[0x4A] = profile.portQty_per_Row;
  put_text(b, 0x64, profile.model_name, 20);
  // Big-endian, unlike the other numbers of this block.
  put_BE_u16(b.data() + 0x78, profile.systemTotalBufferSize);
  b[0x7A] = profile.deviceType;
  b[0x7B] = profile.flag_byte1;
  b[0x7D] = profile.machineType;
  b[0x7E] = profile.flag_byte2;
  std::memcpy(b.data() + 0xF8, profile.byte_order_mark, 4);
  // Covers the first 252 bytes, the byte order mark included, so every field has to be written
  // before this line.
  uint32_t crc = CRC_C32(b.data(), 0xFC);
  // One flipped bit is enough to make the stored CRC differ from the true one, whatever the block
  // holds.
  if (!profile.block_crc_good) crc ^= 0x00010000u;
  put_LE_u32(b.data() + 0xFC, crc);
  return b;
}

std::vector<uint8_t> SimMachine::status_bytes() const {
  std::vector<uint8_t> s(28, 0);
  s[2] = current_status.function;
  s[3] = current_status.state;
  s[5] = current_status.option_bits;
  s[6] = current_status.job_option_bits;
  for (int i = 0; i < 3; ++i) put_BE_u32(s.data() + 8 + 4 * i, current_status.counters[i]);
  uint32_t first = current_status.log_first;
  uint32_t count = current_status.log_count;
  // The held records win over log_first and log_count. With none held both numbers are 0, not the
  // profile's log_start_no.
  if (current_status.log_from_records) {
    first = log_records.empty() ? 0 : log_records.front().number;
    count = uint32_t(log_records.size());
  }
  put_BE_u32(s.data() + 20, first);
  put_BE_u32(s.data() + 24, count);
  return s;
}

// Each byte depends on type, port and position, so a record put in the wrong place shows. Type 2,
// port 1, byte 3 gives 31 + 21 + 2 = 54; sums wrap at 256.
std::vector<uint8_t> SimMachine::default_record(uint8_t type, uint32_t port, uint32_t size) {
  std::vector<uint8_t> r(size);
  for (uint32_t i = 0; i < size; ++i) r[i] = uint8_t(port * 31 + i * 7 + type);
  return r;
}

uint32_t SimMachine::record_size(uint8_t type) const {
  switch (type) {
    case 1: return profile.records_114() ? 114 : 90;
    case 2: return 20;
    case 3: return 12;
    case 4: return 20;
    case 5: return 16;
    case 6: return 32;
    case 7: return 20;
    case 8: return 24;
    case 9: return 28;
    case 11: return profile.records_114() ? 72 : 48;
    default: return 16;
  }
}

std::vector<uint8_t> SimMachine::handle_frame(const uint8_t* frame, size_t length) {
  frames.emplace_back(frame, frame + length);
  // handle_command subtracts 5 from the length without a test of its own, so shorter frames must
  // not get there.
  if (length >= 5 && frame[0] == '@') {
    // Stored before the command is handled and not touched by data packets: write_frame and
    // apply_fault take the letter and trailer of a data packet's reply from here.
    last_command.assign(frame, frame + length);
    return handle_command(frame, length);
  }
  // A data packet belongs to the command before it.
  std::vector<uint8_t> reply;
  if (handle_request_command(frame, length, reply)) return reply;
  return {};
}

std::vector<uint8_t> SimMachine::handle_command(const uint8_t* frame, size_t length) {
  const uint8_t letter = frame[3];
  const uint8_t* data = frame + 4;
  // Four bytes before the data and one behind it are not data.
  const size_t n = length - 5;
  const SimTrailer trailer = trailer_for(frame, length);
  const uint8_t sub = n > 0 ? data[0] : 0;

  const bool identification_W = letter == 'W' && ((sub >= 0x01 && sub <= 0x04) || (sub >= 0x14 && sub <= 0x16));
  if ((letter == 'W' && !identification_W) || letter == 'X' || letter == 'Y' || letter == 'Z') {
    std::vector<uint8_t> reply;
    // When the request side declines, the command goes on to the switch: "X" and "Y" then get an
    // empty reply with result 0, and "Z" gets its data back.
    if (handle_request_command(frame, length, reply)) return reply;
  }

  switch (letter) {
    case 'A': return make_reply(0, old_identification_data(), trailer);
    case 'a': return make_reply(0, identify_block(), trailer);
    case 'B': {
      ++status_polls;
      // A scripted status replaces the current one whole and keeps the job from being followed on
      // this poll. After the script runs out, its last status stays until a running job overwrites
      // function and state.
      if (!status_script.empty()) {
        current_status = status_script.front();
        status_script.pop_front();
      } else {
        follow_job();
      }
      return make_reply(0, status_bytes(), trailer);
    }
    case 'E': {
      if (n < 4) return make_reply(1, nullptr, 0, trailer);
      const uint8_t type = data[0];
      // Ports count from 1 on the wire, high byte first, and from 0 inside: 00 05 means port index
      // 4.
      const uint32_t first = uint32_t(get_BE_u16(data + 1)) - 1;
      const uint32_t count = data[3];
      const uint32_t size = record_size(type);
      // Brings the job to the present first, so the records match the time of this read and not
      // that of the last status poll.
      if (!record_source) follow_job();
      std::vector<uint8_t> records;
      for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> one;
        if (record_source) one = record_source(type, first + i);
        else if (job_) one = job_->record(type, first + i, size);
        // An empty record from the job is replaced by the default pattern, but an empty one from
        // record_source stays empty and becomes all zeros below.
        if (one.empty() && !record_source) one = default_record(type, first + i, size);
        // Every record is cut or padded to its fixed size, since the reader finds record i only by
        // i * size.
        one.resize(size, 0);
        records.insert(records.end(), one.begin(), one.end());
      }
      return make_reply(0, records, trailer);
    }
    case 'I': {
      const uint8_t type = n > 0 ? data[0] : 0;
      std::vector<uint8_t> info;
      if (info_source) {
        info = info_source(type);
      } else {
        // One run of the pattern, 16 bytes for each port: 256 bytes with 16 ports.
        info = default_record(type, 0, uint32_t(profile.maxDeviceQty) * 16);
      }
      return make_reply(0, info, trailer);
    }
    case 'W':
      switch (sub) {
        case 0x01: {
          std::vector<uint8_t> id(profile.machine_id.begin(), profile.machine_id.end());
          id.push_back(0);
          return make_reply(0, id, trailer);
        }
        case 0x02: {
          std::vector<uint8_t> d(5, 0);
          put_LE_u16(d.data(), profile.boardQty);
          put_LE_u16(d.data() + 2, profile.portQty_per_board);
          d[4] = profile.portQty_per_Row;
          return make_reply(0, d, trailer);
        }
        case 0x03: {
          if (n < 4) return make_reply(1, nullptr, 0, trailer);
          // Low byte first, the other way round from the port number of an "E" read; it also
          // counts from 1.
          const uint32_t first = uint32_t(data[1] | (data[2] << 8)) - 1;
          const uint32_t count = data[3];
          std::vector<uint8_t> d(count * 40, 0);
          for (uint32_t i = 0; i < count; ++i) {
            uint8_t* e = d.data() + i * 40;
            char name[17];
            std::snprintf(name, sizeof name, "BOARD-%02u", unsigned(first + i + 1) % 100u);
            // The closing zero is not copied; the zeroed buffer already supplies it, as the eight
            // characters leave half of the 16-byte field free.
            std::memcpy(e, name, std::strlen(name));
            std::memcpy(e + 16, "REV1", 4);
            put_BE_u32(e + 24, 0x100 + first + i);
            put_BE_u16(e + 28, 256);
            put_BE_u16(e + 30, profile.portQty_per_board);
            put_BE_u16(e + 32, 1);
            put_BE_u32(e + 36, 1000 + first + i);
          }
          return make_reply(0, d, trailer);
        }
        case 0x04: {
          std::vector<uint8_t> d(56, 0);
          // Sends the member nickname, not the profile's, so a name changed after construction is
          // the one reported.
          put_text(d, 0, nickname, 56);
          return make_reply(0, d, trailer);
        }
        case 0x14: return make_reply(profile.log_supported ? 0 : 1, nullptr, 0, trailer);
        case 0x15: return make_reply(0, nullptr, 0, trailer);
        case 0x16: {
          std::vector<uint8_t> d(8, 0);
          put_BE_u32(d.data(), profile.log_start_no);
          put_BE_u32(d.data() + 4, profile.log_next_no);
          return make_reply(0, d, trailer);
        }
        default: return make_reply(0, nullptr, 0, trailer);
      }
    case 'Z': return make_reply(0, data, n, trailer);
    default: return make_reply(0, nullptr, 0, trailer);
  }
}

// Plays at most one fault per reply: the first entry that fits the letter is used up, and later
// ones wait for later replies.
std::vector<uint8_t> SimMachine::apply_fault(std::vector<uint8_t> reply, uint8_t letter, uint32_t& late_ms) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->letter != 0 && it->letter != letter) continue;
    // Copied because erase ends the life of the entry and makes the iterator invalid.
    const SimFaultEntry f = *it;
    faults.erase(it);
    switch (f.fault) {
      case SimFault::DROP: return {};
      case SimFault::DAMAGE_CHECKSUM:
        // In a reply without a trailer the last byte is data or, with no data, the result, so that
        // is what changes.
        if (!reply.empty()) reply.back() ^= 0x5A;
        return reply;
      case SimFault::LATE: late_ms = f.late_ms; return reply;
      case SimFault::SHORT3:
        if (reply.size() > 3) reply.resize(3);
        return reply;
      case SimFault::WRONG_START:
        if (!reply.empty()) reply[0] = '$';
        return reply;
      case SimFault::WRONG_LENGTH: reply.push_back(0); return reply;
      // Yields a well-formed reply that only holds too little. Of a 33-byte status reply with
      // keep_bytes 10, ten data bytes remain: 15 bytes in all, a length field of 12 and a matching
      // sum. A keep_bytes above the data size cuts nothing.
      case SimFault::TRUNCATE: {
        if (reply.size() < 4 || last_command.size() < 5) return reply;
        const SimTrailer t = trailer_for(last_command.data(), last_command.size());
        const size_t tb = trailer_bytes(t);
        size_t data_bytes = reply.size() >= 4 + tb ? reply.size() - 4 - tb : 0;
        if (f.keep_bytes < data_bytes) data_bytes = f.keep_bytes;
        std::vector<uint8_t> data(reply.begin() + 4, reply.begin() + 4 + long(data_bytes));
        return make_reply(reply[3], data, t);
      }
    }
  }
  return reply;
}

void SimMachine::write_frame(const uint8_t* frame, size_t length) {
  std::vector<uint8_t> reply = handle_frame(frame, length);
  pending_.clear();  // a write discards a reply that was not taken
  pending_late_ = false;
  // Leaves before the faults are looked at, so a command without an answer uses none up.
  if (reply.empty()) return;
  const uint8_t letter = last_command.size() > 3 ? last_command[3] : 0;
  uint32_t late_ms = 0;
  reply = apply_fault(std::move(reply), letter, late_ms);
  pending_ = std::move(reply);
  if (late_ms) {
    pending_late_ = true;
    pending_due_ = current_clock().tick_ms() + late_ms;
  }
}

bool SimMachine::read_reply(uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  if (pending_.empty()) return false;
  // The signed difference stays right when the tick counter wraps: due at 5 and now at 0xFFFFFFFE
  // gives -7, so not yet due. The delay has to stay below 2^31 ms.
  if (pending_late_ && int32_t(current_clock().tick_ms() - pending_due_) < 0) return false;
  const size_t n = pending_.size() < capacity ? pending_.size() : capacity;
  std::memcpy(buffer, pending_.data(), n);
  *length = uint32_t(pending_.size());
  // The reply is gone after one read, even if capacity cut it; a reported length above capacity
  // tells the caller so.
  pending_.clear();
  pending_late_ = false;
  return true;
}

bool SimMachine::read_callback(void* context, uint32_t* length, uint8_t* buffer) {
  // The callback carries no buffer size, so the caller's buffer must have room for READ_CAPACITY
  // bytes.
  return static_cast<SimMachine*>(context)->read_reply(buffer, READ_CAPACITY, length);
}

bool SimMachine::write_callback(void* context, uint32_t length, uint8_t* bytes) {
  static_cast<SimMachine*>(context)->write_frame(bytes, length);
  // Reports only that the frame was handed over; a missing reply shows in read_callback returning
  // false.
  return true;
}

// ---- report by report ----

std::vector<std::array<uint8_t, 65>> SimHidAdapter::split_message(const uint8_t* bytes, size_t length) {
  std::vector<std::array<uint8_t, 65>> reports;
  // A message of an exact multiple of 60 bytes ends with an empty report: 120 bytes go as 60, 60
  // and 0, and 125 as 60, 60 and 5. An empty message still makes one report.
  const size_t total = length / PAYLOAD + 1;
  for (size_t seq = 1; seq <= total; ++seq) {
    std::array<uint8_t, 65> r{};
    r[1] = 'C';
    r[2] = uint8_t(total);
    // Total and sequence have one byte each, which holds for messages up to 15299 bytes (255
    // reports).
    r[3] = uint8_t(seq);
    const size_t payload = seq < total ? PAYLOAD : length % PAYLOAD;
    r[4] = uint8_t(payload);
    if (payload) std::memcpy(r.data() + 5, bytes + (seq - 1) * PAYLOAD, payload);
    reports.push_back(r);
  }
  return reports;
}

void SimHidAdapter::write_report(const uint8_t* report) {
  if (report[1] != 'C') return;  // the one-byte short report carries no frame
  const uint8_t total = report[2];
  const uint8_t seq = report[3];
  size_t payload = report[4];
  // A report has room for 60 payload bytes behind its five-byte head; a larger stated count would
  // read past its end.
  if (payload > PAYLOAD) payload = PAYLOAD;
  // Sequences start at 1; a 0 would make the place computed below wrap to a huge offset.
  if (seq == 0) return;
  // The first report drops whatever an unfinished frame left behind.
  if (seq == 1) assembling_.clear();
  const size_t place = size_t(seq - 1) * PAYLOAD;
  if (assembling_.size() < place + payload) assembling_.resize(place + payload, 0);
  std::memcpy(assembling_.data() + place, report + 5, payload);
  if (seq == total) {
    // Cuts the frame to the end of its last report. Arrival of that report alone completes it, and
    // a gap left by a skipped one holds zeros.
    assembling_.resize(place + payload);
    // Reports of an earlier reply that were not read are dropped, just as write_frame discards its
    // waiting reply.
    out_.clear();
    machine_.write_frame(assembling_.data(), assembling_.size());
    assembling_.clear();
  }
}

bool SimHidAdapter::read_report(uint8_t* report) {
  // The machine is asked for a new reply only when all reports of the previous one have been read,
  // so two replies do not mix.
  if (out_.empty()) {
    std::vector<uint8_t> reply(SimMachine::READ_CAPACITY);
    uint32_t length = 0;
    if (!machine_.read_reply(reply.data(), uint32_t(reply.size()), &length)) return false;
    for (const auto& r : split_message(reply.data(), length)) out_.push_back(r);
  }
  std::memcpy(report, out_.front().data(), REPORT_SIZE);
  out_.pop_front();
  return true;
}
