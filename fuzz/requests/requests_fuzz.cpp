// Random replies to every request sequence, the waiting entry points, the
// transfers and the log fetch. With clang and -DPORTWATCH_LIBFUZZER=ON this is
// a libFuzzer target; otherwise a program that replays the corpus folder and
// a fixed set of generated inputs.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/crc.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "common/pending_events.h"
#include "fuzz/replay_corpus.h"
#include "link/command_machine.h"

namespace {

// The input: 8 bytes of set-up (request mask, options, entry point), then
// one reply after another: [control, length high, length low, bytes...].
struct Feed {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  // Set by each accepted write and cleared by the next read, so one frame gets at most one reply
  // built from the input.
  bool awaiting = false;
  FakeClock* clock = nullptr;
  COMMAND_MACHINE* engine = nullptr;
  uint8_t reply[2048] = {};
  uint32_t reply_length = 0;
  bool have_reply = false;
  uint32_t polls = 0;

  bool empty() const { return at >= size; }
  // Past the end it gives 0 and leaves at where it is, so callers need no bounds check of their
  // own.
  uint8_t next() { return at < size ? data[at++] : 0; }
};

Feed* g_feed = nullptr;

// Writes the trailer the engine expects for its kept command, so that a generated reply can pass
// the frame tests and reach the sequences behind them. It must run after the other bytes are in
// place, since the sums cover them.
void fill_trailer(const COMMAND_MACHINE& engine, uint8_t* r, uint32_t total) {
  switch (engine.kept_trailer()) {
    case ReplyTrailer::NONE: break;
    case ReplyTrailer::SUM8: {
      uint8_t sum = 0;
      for (uint32_t i = 0; i + 1 < total; ++i) sum = uint8_t(sum + r[i]);
      r[total - 1] = sum;
      break;
    }
    case ReplyTrailer::CRC16_BE:
      // With total 6 the CRC covers bytes 0 to 3 and lands in bytes 4 and 5. A shorter reply is
      // left as it is, because the trailer would overwrite the header or the result byte.
      if (total >= 6) put_BE_u16(r + total - 2, CRC16(r, total - 2));
      break;
    case ReplyTrailer::CRC32_BE:
      if (total >= 8) put_BE_u32(r + total - 4, CRC_C32(r, int32_t(total - 4)));
      break;
    case ReplyTrailer::CRC32_I:
      // Unlike the other CRC32 form, this one is little-endian and leaves the four leading bytes
      // out of the sum. A total of 20 sums the 12 bytes from 4 to 15.
      if (total >= 8) put_LE_u32(r + total - 4, CRC_C32(r + 4, int32_t(total - 8)));
      break;
  }
}

// Builds the answer to the frame just written from the next bytes of input.
void make_reply(Feed& f) {
  f.have_reply = false;
  if (f.empty()) return;
  // One byte steers the whole reply: the top three bits all set mean no answer, 0x40 damages the
  // last byte, 0x10 leaves out the two extra bytes, 0x08 takes the start byte from the input and
  // skips the trailer, and the low three bits choose the result.
  uint8_t control = f.next();
  if ((control & 0xE0) == 0xE0) {
    // No answer this time: the frame layer repeats after its time-out.
    f.clock->advance_ms(6500);
    return;
  }
  // The remainder keeps length at 1199 or less, so total is at most 1205 and fits the reply
  // buffer.
  uint32_t length = (uint32_t(f.next()) << 8 | f.next()) % 1200;
  uint32_t total = 4 + length + ((control & 0x10) ? 0 : 2);
  if (total > sizeof f.reply) total = sizeof f.reply;
  uint8_t* r = f.reply;
  // If the input runs out in the middle of a reply, the rest reads as 0 and not as bytes of the
  // reply before.
  std::memset(r, 0, total);
  r[0] = (control & 0x08) ? uint8_t(f.next()) : 0x23;
  // The length field counts what follows the first three bytes: a total of 46 is sent as 43.
  put_BE_u16(r + 1, uint16_t(total - 3));
  // Results the sequences look at, and any other.
  static const uint8_t results[] = {0x00, 0x41, 0x10, 0xFE, 0x01, 0x05};
  // Values 0 to 5 index the table; 6 and 7 take the result from the input.
  r[3] = (control & 0x07) < 6 ? results[control & 0x07] : f.next();
  // Takes the places of the trailer from the input as well; fill_trailer then overwrites them
  // unless 0x08 is set.
  for (uint32_t i = 4; i < total && !f.empty(); ++i) r[i] = f.next();
  if (!(control & 0x08)) fill_trailer(*f.engine, r, total);
  if (control & 0x40) r[total - 1] ^= 0x01;  // a damaged trailer now and then
  f.reply_length = total;
  f.have_reply = true;
}

// Builds the reply at the first read after a write and not in the write itself, so kept_trailer is
// asked once the write is over. Each reply is handed out once; later reads return false until the
// engine writes again.
bool read_callback(void* context, uint32_t* length, uint8_t* buffer) {
  Feed& f = *static_cast<Feed*>(context);
  if (f.awaiting) {
    f.awaiting = false;
    make_reply(f);
  }
  if (!f.have_reply) return false;
  f.have_reply = false;
  std::memcpy(buffer, f.reply, f.reply_length);
  *length = f.reply_length;
  return true;
}

// The content of a frame is not looked at. A write only arms the next read, and an empty one is
// refused.
bool write_callback(void* context, uint32_t length, uint8_t* bytes) {
  Feed& f = *static_cast<Feed*>(context);
  if (length == 0 || !bytes) return false;
  f.awaiting = true;
  f.have_reply = false;  // a write drops an answer not taken
  return true;
}

void debug_callback(void*, const char* text) {
  if (!text) std::abort();
}
void port_data_callback(void*, uint32_t, uint8_t*) {}
void auxiliary_callback(void*, uint32_t, uint32_t) {}
void event_callback(void*, uint32_t, uint32_t, uint8_t*) {}

struct LogState {
  MACHINE_INFO* info;
  bool any = false;
  // Bit n refuses call n, and the pattern repeats after 32 calls. A mask of 5 refuses calls 0 and
  // 2 and stores 1 and 3.
  uint32_t refuse_mask = 0;
  uint32_t calls = 0;
};

bool log_record_callback(void* context, uint32_t length, uint8_t* record) {
  LogState& s = *static_cast<LogState*>(context);
  // A record must come in one of the two full sizes; any other length ends the run as a finding.
  if (length != 128 && length != 256) std::abort();
  // Reading the first and last byte through a volatile lets a sanitizer notice a record shorter
  // than its stated length.
  volatile uint8_t sink = record[0] ^ record[length - 1];
  (void)sink;
  bool stored = ((s.refuse_mask >> (s.calls++ % 32)) & 1) == 0;
  if (stored) {
    s.any = true;
    // The last stored number moves only with a stored record, so a refused one is still
    // outstanding for the next fetch.
    s.info->set_u32(mi::PC_LOG_lastNo, s.info->PC_LOG_lastNo() + 1);
  }
  return stored;
}

bool log_has_records_callback(void* context) { return static_cast<LogState*>(context)->any; }

// Answers at once, so no message can halt an unattended run.
int quiet_message(const char*, const char*, int) { return IDOK; }

// One poll followed by a move of the fake clock. It serves the loops of the target and also the
// pending-events hook, through which a waiting entry point can keep the engine moving.
void step(Feed& f) {
  f.engine->poll();
  ++f.polls;
  // Once the input is used up, time runs fast so every wait ends.
  f.clock->advance_ms(f.empty() ? 997 : 1);
}

uint8_t upload_bytes[4096];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The set-up takes 8 bytes; anything shorter holds no complete case.
  if (size < 8) return 0;
  FakeClock clock;
  // The hooks now refer to locals of this call, so reset_hooks must run before it returns.
  hooks().clock.set(returning(&clock));
  hooks().message_presenter.set(quiet_message);

  MACHINE_INFO info;
  const uint32_t mask = get_BE_u32(data);
  const uint8_t options = data[4];
  const uint8_t entry = data[5];
  const uint16_t extra = get_BE_u16(data + 6);
  info.set_u8(mi::flag_log_record_256, options & 1);
  info.set_u8(mi::flag_log_queue, (options >> 1) & 1);
  info.set_u8(mi::flag_port_record_114, (options >> 2) & 1);
  // Gives 1 to 64 ports, never 0.
  info.set_u32(mi::maxDeviceQty, 1 + (extra % 64));
  info.set_u32(mi::PC_LOG_lastNo, extra * 7u);

  auto engine = std::make_unique<COMMAND_MACHINE>(&info);
  Feed feed;
  feed.data = data + 8;
  feed.size = size - 8;
  feed.clock = &clock;
  feed.engine = engine.get();
  g_feed = &feed;
  hooks().pending_events.set([&feed] { step(feed); });

  // The multiplication spreads the 16 bits of extra over the mask, with harmless unsigned
  // wrap-around. An extra of 0 refuses nothing; 1 refuses calls 0, 4, 5 and 7 of the first eight.
  LogState log{&info, (options & 0x08) != 0, uint32_t(extra) * 2654435761u, 0};
  // Has to come before the assignments below: connect sets the phase to identification and clears
  // window_open, which would undo them.
  engine->connect(&read_callback, &feed, &write_callback, &feed, &debug_callback, nullptr, &port_data_callback,
                  nullptr, &auxiliary_callback, nullptr, &event_callback, nullptr);
  engine->set_log_record_callback(&log_record_callback, &log);
  if (options & 0x10) engine->set_log_has_records_callback(&log_has_records_callback, &log);
  // Straight into polling, as after an identification.
  engine->phase = COMMAND_MACHINE::PHASE_POLL;
  engine->step = 0;
  engine->sub_step_done = 1;
  engine->log_supported = (options & 0x20) ? 0 : 1;
  engine->window_open = (options >> 6) & 1;

  for (size_t i = 0; i < sizeof upload_bytes; ++i) upload_bytes[i] = uint8_t(i * 31);
  // One entry for each of the 32 mask bits. The order gives saved inputs their meaning, so moving
  // an entry changes which request a corpus file raises.
  uint8_t* flags[] = {
      &engine->flag_request_set_nickname,   &engine->flag_request_master_USB_to_PC,
      &engine->flag_request_master_USB_back, &engine->flag_request_Tarvik_info,
      &engine->flag_request_continue,       &engine->flag_request_finish,
      &engine->flag_request_get_clock,      &engine->flag_request_read_setup,
      &engine->flag_request_write_setup,    &engine->flag_request_device_info,
      &engine->flag_request_download_device_info, &engine->flag_request_run_copy,
      &engine->flag_request_run_compare,    &engine->flag_request_run_copy_compare,
      &engine->flag_request_run_copy_WP,    &engine->flag_request_run_copy_compare_WP,
      &engine->flag_request_upload_wait,    &engine->flag_request_upload,
      &engine->flag_request_W34,            &engine->flag_request_W46,
      &engine->flag_request_W35,            &engine->flag_request_W33,
      &engine->flag_request_W28,            &engine->flag_request_W36,
      &engine->flag_request_W37,            &engine->flag_request_W38,
      &engine->flag_request_W39,            &engine->flag_request_end_of_PC_operation,
      &engine->flag_request_repeat_ports,   &engine->flag_request_W6F,
      &engine->flag_request_download_C9,    &engine->flag_request_set_clock};
  for (int i = 0; i < 32; ++i)
    if ((mask >> i) & 1) *flags[i] = 1;
  engine->upload_data = upload_bytes;
  // At most 4095, so the engine is never told of more bytes than upload_bytes has.
  engine->upload_size = extra % sizeof upload_bytes;
  engine->repeat_port_qty = uint16_t(extra % 1100);  // past the field too
  for (size_t i = 0; i < COMMAND_MACHINE::REPEAT_PORTS_SIZE; ++i) engine->repeat_ports[i] = uint16_t(i * 3);
  engine->request_set_nickname("fuzzed nickname that is rather longer than any field of the machine allows at all");

  // A few idle cycles, then one waiting entry point, then polling to the end.
  for (int i = 0; i < 200 && !feed.empty(); ++i) step(feed);
  uint8_t out[512];
  uint32_t result = 0;
  // 0 calls no entry point and leaves the raised flags to plain polling.
  switch (entry % 8) {
    case 1: engine->get_machine_clock(out); break;
    case 2: engine->read_setup_values(out); break;
    case 3: engine->hand_master_USB_to_PC(upload_bytes, &result); break;
    case 4: engine->take_back_master_USB(); break;
    case 5: engine->send_file_to_controller(extra % sizeof upload_bytes, upload_bytes, extra); break;
    case 6: engine->send_file_to_controller_async(extra % sizeof upload_bytes, upload_bytes); break;
    case 7: engine->request_report_repeat_ports(extra); break;
    default: break;
  }
  // The cap ends the run even if the engine stops taking input.
  for (uint32_t i = 0; i < 200000 && !feed.empty(); ++i) step(feed);
  // Let whatever still runs see the end of its time-outs.
  for (int i = 0; i < 50; ++i) step(feed);

  reset_hooks();
  g_feed = nullptr;
  return 0;
}

#ifndef PORTWATCH_LIBFUZZER

int main(int argc, char** argv) {
  const int files = replay_corpus(argc, argv);
  // Generated inputs: each request alone and mixed, with random replies that
  // mostly pass the frame tests.
  std::mt19937 random(20240517);
  const int generated = 3000;
  for (int n = 0; n < generated; ++n) {
    std::vector<uint8_t> input(8);
    // The first 32 inputs raise one request each, bit 0 to bit 31; later ones mix them at random.
    uint32_t mask = n < 32 ? (1u << n) : uint32_t(random());
    put_BE_u32(input.data(), mask);
    input[4] = uint8_t(random());
    input[5] = uint8_t(n % 8);
    put_BE_u16(input.data() + 6, uint16_t(random()));
    size_t replies = 5 + random() % 60;
    for (size_t r = 0; r < replies; ++r) {
      // The mask clears 0x08 and the top three bits, so these replies have a valid start byte, a
      // filled trailer and no damage.
      uint8_t control = uint8_t(random() & 0x17);  // valid start and trailer mostly
      if (random() % 10 == 0) control = uint8_t(random());
      input.push_back(control);
      // About four in five replies stay under 40 bytes. Even the longest, 299, is below the limit
      // of 1200 in make_reply, so the remainder there leaves it unchanged.
      uint32_t length = random() % 10 < 8 ? random() % 40 : random() % 300;
      input.push_back(uint8_t(length >> 8));
      input.push_back(uint8_t(length));
      for (uint32_t b = 0; b < length; ++b) input.push_back(uint8_t(random() % 4 == 0 ? 0 : random()));
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("requests: %d corpus files and %d generated inputs replayed\n", files, generated);
  return 0;
}

#endif
