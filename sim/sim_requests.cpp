// The simulated machine's side of the requests, the log fetch and the bulk
// transfers, with the refusals and damaged answers each sequence must handle.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/byte_order.h"
#include "common/check_sum.h"
#include "common/clock.h"
#include "sim/sim_device_info.h"
#include "sim/sim_machine.h"

namespace {
// Takes one frame at a time, updates the state in Requests and builds the machine's reply. A first
// byte of 0x40 marks a command; any other frame is data, and r.expect, armed by an earlier
// command, decides what it means. A transfer is therefore a command answered with 0x41 or 0x10,
// followed by packets handled under that expectation. Returning false means the frame was not
// handled here, while true with an empty reply means the machine stays silent. Preset results and
// counters in Requests bring about the refusals and damaged answers.
constexpr uint8_t RESULT_OK = 0x00;
constexpr uint8_t RESULT_REFUSED = 0x01;
constexpr uint8_t RESULT_CRC_ERROR = 0xFE;
// A download carries its data in 32-byte pieces, each with one check byte,
// all check bytes after all data.
constexpr size_t CHECKED_PIECE = 32;
}  // namespace

// Only whole pieces are carried: 70 bytes of data give 64 data bytes and 2 check bytes, 66 in all,
// and the last 6 are dropped.
std::vector<uint8_t> SimMachine::make_download_block(const std::vector<uint8_t>& data) {
  const size_t pieces = data.size() / CHECKED_PIECE;
  std::vector<uint8_t> block(data.begin(), data.begin() + std::ptrdiff_t(pieces * CHECKED_PIECE));
  block.reserve(pieces * (CHECKED_PIECE + 1));
  for (size_t i = 0; i < pieces; ++i) block.push_back(check_sum_rotate8(&data[i * CHECKED_PIECE], uint8_t(CHECKED_PIECE)));
  return block;
}

bool SimMachine::handle_request_command(const uint8_t* frame, size_t length, std::vector<uint8_t>& reply) {
  Requests& r = requests;
  reply.clear();
  // A command's letter sits at frame[3], so anything shorter can't be read.
  if (length < 4) return false;

  // ---- data packets: what they mean depends on the command before them ----
  if (frame[0] != 0x40) {
    r.data_packets.emplace_back(frame, frame + length);
    // A data packet names no command, so the form of its trailer follows the last recorded
    // request.
    const SimTrailer trailer =
        r.last_request.empty() ? SimTrailer::NONE : trailer_for(r.last_request.data(), r.last_request.size());
    const uint8_t* payload = frame + 4;
    const size_t payload_length = length - 4;
    switch (r.expect) {
      case Requests::Expect::NICKNAME: {
        // The name ends at the first zero byte or after 56 bytes, so it needs no terminator.
        size_t n = strnlen(reinterpret_cast<const char*>(payload), std::min<size_t>(payload_length, 56));
        nickname.assign(reinterpret_cast<const char*>(payload), n);
        r.expect = Requests::Expect::NONE;
        reply = make_reply(RESULT_OK, nullptr, 0, trailer);
        return true;
      }
      case Requests::Expect::CLOCK:
        r.received_clock.assign(reinterpret_cast<const char*>(payload), std::min<size_t>(payload_length, 14));
        r.expect = Requests::Expect::NONE;
        reply = make_reply(RESULT_OK, nullptr, 0, trailer);
        return true;
      case Requests::Expect::SETUP: {
        uint8_t sum = 0;
        // The frame is 4 bytes of header, 256 values and 1 sum, 261 in all. The sum covers the
        // first 260 bytes modulo 256, header included.
        for (size_t i = 0; i + 1 < length && i < 260; ++i) sum = uint8_t(sum + frame[i]);
        bool good = length == 261 && frame[260] == sum;
        // A forced error hits good frames too. The expectation stays armed, so the PC can send the
        // block again: with setup_crc_errors at 1, the first good frame gets 0xFE and the second
        // is stored.
        if (r.setup_crc_errors > 0 || !good) {
          if (r.setup_crc_errors > 0) --r.setup_crc_errors;
          reply = make_reply(RESULT_CRC_ERROR, nullptr, 0, trailer);
          return true;
        }
        std::memcpy(r.setup_values.data(), payload, 256);
        r.expect = Requests::Expect::NONE;
        reply = make_reply(r.setup_done_result, nullptr, 0, trailer);
        return true;
      }
      case Requests::Expect::DOWNLOAD: {
        // Each PASS asks for the next piece. Anything else is refused without moving
        // download_sent, so the transfer can go on from the same place.
        if (payload_length != 4 || std::memcmp(payload, "PASS", 4) != 0) {
          reply = make_reply(RESULT_REFUSED, nullptr, 0, SimTrailer::NONE);
          return true;
        }
        size_t left = r.download_sending.size() - std::min<size_t>(r.download_sent, r.download_sending.size());
        // The last piece may be short: 100 bytes in pieces of 40 go out as 40, 40 and 20. A
        // further PASS gets an OK with no data.
        size_t n = std::min<size_t>(left, r.download_piece);
        reply = make_reply(RESULT_OK, r.download_sending.data() + r.download_sent, n, SimTrailer::NONE);
        r.download_sent += uint32_t(n);
        return true;
      }
      case Requests::Expect::UPLOAD: {
        // The stated length counts the 4 header bytes, and bytes beyond it are ignored: 20 stated
        // with 60 payload bytes keeps 16. A stated length below 4 keeps none.
        uint32_t stated = length >= 3 ? get_BE_u16(frame + 1) : 0;
        size_t n = std::min<size_t>(payload_length, stated >= 4 ? stated - 4 : 0);
        r.uploaded.insert(r.uploaded.end(), payload, payload + n);
        ++r.upload_chunks;
        uint32_t count = uint32_t(r.uploaded.size());
        // Only the reported count is made wrong; the stored data stays right. Chunks are counted
        // from 1, so 0 turns this off.
        if (r.upload_wrong_count_at == r.upload_chunks) ++count;
        uint8_t data[4];
        put_BE_u32(data, count);
        bool last = r.uploaded.size() >= r.upload_size;
        if (last) r.expect = Requests::Expect::NONE;
        reply = make_reply(last ? r.upload_final_result : RESULT_OK, data, 4, SimTrailer::NONE);
        return true;
      }
      case Requests::Expect::NONE:
        return true;  // a packet nothing asked for gets no answer
    }
    return true;
  }

  // ---- commands ----
  const uint8_t letter = frame[3];
  const size_t n = length >= 5 ? length - 5 : 0;  // data bytes
  const uint8_t* data = frame + 4;
  if (n == 0 || (letter != 'W' && letter != 'X' && letter != 'Y')) return false;
  const uint8_t sub = data[0];
  // The key is the letter in the high byte and the subcommand in the low one, so W 0x17 is 0x5717.
  // The check comes before any state changes, so a muted command leaves a running transfer armed.
  if (std::find(r.mute.begin(), r.mute.end(), uint16_t(letter << 8 | sub)) != r.mute.end()) return true;
  const SimTrailer trailer = trailer_for(frame, length);
  auto answer = [&](uint8_t result, const uint8_t* bytes = nullptr, size_t count = 0) {
    reply = make_reply(result, bytes, count, trailer);
    return true;
  };

  if (letter == 'X') {
    // The hook runs before the answer is built, so a byte it sets, such as x1b_byte, goes out in
    // this same reply.
    if (master_hook) master_hook(sub, data + 1, n - 1);
    r.last_request.assign(frame, frame + length);
    r.expect = Requests::Expect::NONE;
    switch (sub) {
      case 0x1a: return answer(r.x1a_result, &r.x1a_byte, 1);
      case 0x1b:
        // Takes at most the four bytes after the subcommand; a shorter command stores fewer.
        r.master_id.assign(data + 1, data + std::min<size_t>(n, 5));
        return answer(r.x1b_result, &r.x1b_byte, 1);
      case 0x19:
        if (r.x19_result == RESULT_OK) r.master_at_pc = true;
        return answer(r.x19_result);
      case 0x1c:
        r.master_at_pc = false;
        return answer(r.x1c_result);
      default: return answer(RESULT_REFUSED);
    }
  }

  if (letter == 'Y') {
    r.last_request.assign(frame, frame + length);
    switch (sub) {
      case 0x01: return answer(profile.image_bank ? RESULT_OK : RESULT_REFUSED);
      case 0x03:
        // Filled in on first use only when empty, so a table set beforehand is kept. Without an
        // image bank the answer is still OK, but with no data.
        if (r.tarvik_info.empty() && profile.image_bank) r.tarvik_info = sim_image_bank_info_data();
        return answer(RESULT_OK, r.tarvik_info.data(), r.tarvik_info.size());
      case 0x04:
        if (r.tarvik_exist_table.empty() && profile.image_bank) r.tarvik_exist_table = sim_image_bank_slot_table();
        return answer(RESULT_OK, r.tarvik_exist_table.data(), r.tarvik_exist_table.size());
      default: return answer(RESULT_REFUSED);
    }
  }

  // W
  switch (sub) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x14: case 0x15: case 0x16:
      // Left before last_request and expect are touched, so identification doesn't disturb a
      // transfer.
      return false;  // identification
    default: break;
  }
  r.last_request.assign(frame, frame + length);
  // A new command drops whatever data the one before it was waiting for; the cases below arm it
  // again where data follows.
  r.expect = Requests::Expect::NONE;
  switch (sub) {
    case 0x05:
      // 0x41 tells the PC to send its data packet; with another result nothing is armed and a
      // packet would go unanswered.
      if (r.nickname_result == 0x41) r.expect = Requests::Expect::NICKNAME;
      return answer(r.nickname_result);
    case 0x0A: return answer(profile.clock_supported ? RESULT_OK : RESULT_REFUSED);
    case 0x0B: return answer(RESULT_OK, reinterpret_cast<const uint8_t*>(r.clock_digits.data()), r.clock_digits.size());
    case 0x0C:
      if (r.clock_set_result == 0x41) r.expect = Requests::Expect::CLOCK;
      return answer(r.clock_set_result);
    case 0x0D:
    case 0x0E:
      if (job_) {
        if (sub == 0x0D) job_->next_round(current_clock().tick_ms());
        else job_->finish(current_clock().tick_ms());
      }
      return answer(RESULT_OK);
    case 0x51: return answer(RESULT_OK);
    case 0x1E: return answer(RESULT_OK, r.setup_values.data(), r.setup_values.size());
    case 0x1F:
      if (r.setup_write_result == 0x41) r.expect = Requests::Expect::SETUP;
      return answer(r.setup_write_result);
    case 0x17: {
      uint32_t number = n >= 5 ? get_BE_u32(data + 1) : 0;
      r.log_fetched.push_back(number);
      size_t size = profile.log_record_256() ? 256 : 128;
      // A number that isn't held is refused, yet the answer still carries a full record of zeros.
      std::vector<uint8_t> record(size, 0);
      uint8_t result = RESULT_REFUSED;
      for (const SimLogRecord& held : log_records) {
        if (held.number != number) continue;
        std::copy_n(held.raw.begin(), std::min(held.raw.size(), size), record.begin());
        result = RESULT_OK;
        break;
      }
      return answer(result, record.data(), record.size());
    }
    case 0x1C: {
      // The acknowledged record leaves the queue.
      uint32_t number = r.log_fetched.empty() ? 0 : r.log_fetched.back();
      r.log_acknowledged.push_back(number);
      auto it = std::find_if(log_records.begin(), log_records.end(),
                             [number](const SimLogRecord& held) { return held.number == number; });
      if (it != log_records.end()) log_records.erase(it);
      return answer(RESULT_OK);
    }
    case 0x29: return answer(RESULT_OK);
    case 0x28:
      if (r.w28_refusals > 0) {
        --r.w28_refusals;
        return answer(RESULT_REFUSED);
      }
      r.commands.push_back(sub);
      return answer(RESULT_OK, &sub, 1);
    case 0x3D:
    case 0xC9: {
      ++r.downloads;
      if (r.download_result != 0x10) return answer(r.download_result);
      r.download_sending = sub == 0x3D ? r.download_3d : r.download_c9;
      // With no block supplied for 0x3D, one is built from the profile's device information.
      if (sub == 0x3D && r.download_3d.empty()) r.download_sending = make_download_block(sim_device_info_data(profile));
      if (r.download_bad_check_times > 0 && !r.download_sending.empty()) {
        --r.download_bad_check_times;
        // Damages the copy being sent, at its last byte, which is a check byte in a block from
        // make_download_block. The source stays intact, so a later download is good once the count
        // is used up.
        r.download_sending.back() ^= 0x5A;
      }
      r.download_sent = 0;
      r.expect = Requests::Expect::DOWNLOAD;
      uint8_t ready[6];
      // Four bytes of total, then two of piece size: 66 bytes in pieces of 64 go out as 00 00 00
      // 42 00 40. A preset total overrides the real size.
      put_BE_u32(ready, r.download_stated_total ? r.download_stated_total : uint32_t(r.download_sending.size()));
      put_BE_u16(ready + 4, uint16_t(r.download_piece));
      return answer(0x10, ready, sizeof ready);
    }
    case 'G':
    case 'H': {
      r.upload_form = sub;
      r.upload_size = n >= 5 ? get_BE_u32(data + 1) : 0;
      r.upload_value = sub == 'G' && n >= 9 ? get_BE_u32(data + 5) : 0;
      // The earlier upload is cleared before the result is looked at, so even a refused start
      // loses it.
      r.uploaded.clear();
      r.upload_chunks = 0;
      if (r.upload_result != 0x10) return answer(r.upload_result);
      r.expect = Requests::Expect::UPLOAD;
      uint8_t chunk[2];
      put_BE_u16(chunk, r.upload_chunk);
      return answer(0x10, chunk, sizeof chunk);
    }
    case 0x55:
      r.repeat_ports.push_back(n >= 5 ? get_BE_u16(data + 3) : 0);
      return answer(RESULT_OK);
    case 0x2A: case 0x2B: case 0x2C: case 0x42: case 0x43:
      // Noted before the job is asked, so commands also lists the starts that were refused.
      r.commands.push_back(sub);
      // A machine that runs a job refuses another.
      if (job_ && !job_->start(sub, current_clock().tick_ms())) return answer(RESULT_REFUSED);
      if (job_) {
        // Copied at once, so the status already shows the job when the answer goes out.
        current_status.function = job_->function();
        current_status.state = job_->state();
      }
      return answer(RESULT_OK, &sub, 1);
    case 0x33: case 0x34: case 0x35: case 0x36: case 0x37: case 0x38: case 0x39: case 0x46: case 0x6F:
      r.commands.push_back(sub);
      return answer(RESULT_OK, &sub, 1);
    default:
      // An unknown subcommand is left to the caller, but by now it has already replaced
      // last_request and ended any transfer.
      return false;
  }
}
