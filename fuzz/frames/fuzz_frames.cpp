// Fuzz target: the input is taken as the reply to every kind of kept command,
// then handed to the readers that use a reply.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/crc.h"
#include "common/hooks.h"
#include "link/command_machine.h"

namespace {

// The raw input offered as one reply; waiting is raised after a command is sent and dropped by the
// first read.
struct Input {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool waiting = false;
};

bool read_input(void* c, uint32_t* length, uint8_t* buffer) {
  Input& in = *static_cast<Input*>(c);
  if (!in.waiting) return false;
  in.waiting = false;
  // Only the copy is limited to the buffer. The length reported below is the full input size, so
  // the engine also meets lengths larger than what was copied.
  const size_t n = in.size < COMMAND_MACHINE::REPLY_BUFFER_SIZE ? in.size : COMMAND_MACHINE::REPLY_BUFFER_SIZE;
  // An empty input may come with a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) std::memcpy(buffer, in.data, n);
  *length = uint32_t(in.size);
  return true;
}
bool write_nothing(void*, uint32_t, uint8_t*) { return true; }
void no_debug(void*, const char*) {}

// n is the number of bytes of data that go out with the letter; the remaining ones stay zero.
struct Command {
  uint8_t letter;
  uint8_t data[6];
  int32_t n;
};

const Command commands[] = {
    {'B', {}, 0},           {'A', {}, 0},           {'a', {}, 0},
    {'E', {1, 0, 1, 8}, 4}, {'E', {3, 0, 1, 84}, 4}, {'E', {10, 0, 1, 8}, 4},
    {'E', {11, 0, 1, 8}, 4}, {'I', {0x41, 0}, 2},   {'W', {0x17, 0, 0, 0, 1}, 5},
    {'W', {0x1E}, 1},       {'W', {0x01}, 1},       {'X', {0x1a}, 1},
    {'Y', {0x01}, 1},       {'Z', {0, 16}, 2},
};

// The second half: the input as a stream of reply bodies (2-byte length, then
// result and data), each framed with the trailer its command asks for, so the
// identification, the polling and the port reads see arbitrary content.
struct Stream {
  // at moves forward through the input as replies are cut from it. The engine pointer is needed
  // because the trailer to build depends on the command the engine currently keeps.
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  bool answer_due = false;
  COMMAND_MACHINE* engine = nullptr;
};

// A write makes exactly one reply due, so the engine gets nothing it did not ask for.
bool stream_write(void* c, uint32_t, uint8_t*) {
  static_cast<Stream*>(c)->answer_due = true;
  return true;
}

bool stream_read(void* c, uint32_t* length, uint8_t* buffer) {
  Stream& s = *static_cast<Stream*>(c);
  if (!s.answer_due || s.at + 2 > s.size) return false;
  s.answer_due = false;
  // Limits a body to 2047 bytes: a length of 0x0805 (2053) becomes 5. The next check shortens it
  // again to what the input still holds.
  size_t n = get_BE_u16(s.data + s.at) % 2048;
  s.at += 2;
  if (n > s.size - s.at) n = s.size - s.at;
  // Starts the frame with its three header bytes; the two length bytes are filled in once the
  // final size is known.
  std::vector<uint8_t> r{0x23, 0, 0};
  r.insert(r.end(), s.data + s.at, s.data + s.at + n);
  s.at += n;
  // An empty body still gets one zero, so the result byte at offset 3 is present.
  if (r.size() < 4) r.push_back(0);
  const MACHINE_INFO& info = *s.engine->machineInfo;
  // This first pass only makes room for the trailer. The length counts the trailer and the
  // checksums SUM8, CRC16_BE and CRC32_BE cover the length, so it must be written between the two
  // passes.
  switch (s.engine->kept_trailer()) {
    case ReplyTrailer::NONE: break;
    case ReplyTrailer::SUM8: r.push_back(0); break;
    case ReplyTrailer::CRC16_BE: r.resize(r.size() + 2); break;
    case ReplyTrailer::CRC32_BE:
    case ReplyTrailer::CRC32_I: r.resize(r.size() + 4); break;
  }
  // Counts what follows the header: a body of 5 with a CRC16 makes 10 bytes in total and a length
  // of 7.
  put_BE_u16(r.data() + 1, uint16_t(r.size() - 3));
  const size_t T = r.size();
  switch (s.engine->kept_trailer()) {
    case ReplyTrailer::NONE: break;
    case ReplyTrailer::SUM8: {
      uint32_t sum = 0;
      for (size_t i = 0; i + 1 < T; ++i) sum += r[i];
      r[T - 1] = uint8_t(sum);
      break;
    }
    case ReplyTrailer::CRC16_BE: put_BE_u16(r.data() + T - 2, CRC16(r.data(), uint32_t(T - 2))); break;
    case ReplyTrailer::CRC32_BE: put_BE_u32(r.data() + T - 4, CRC_C32(r.data(), int32_t(T - 4))); break;
    case ReplyTrailer::CRC32_I: {
      // This kind leaves out the header and the result byte, four bytes in front, as well as the
      // four of the trailer, hence T - 8.
      const uint32_t crc = CRC_C32(r.data() + 4, T >= 8 ? int32_t(T - 8) : 0);
      // Little-endian when both flags are 1 or neither is; when just one of them is 1 the trailer
      // is written big-endian.
      const bool little = (info.flag_same_byte_order() == 1) == (info.flag_controller_little_endian() == 1);
      if (little)
        put_LE_u32(r.data() + T - 4, crc);
      else
        put_BE_u32(r.data() + T - 4, crc);
      break;
    }
  }
  // The longest frame is 3 + 2047 + 4 = 2054 bytes, which the engine's buffer must be able to
  // hold.
  std::memcpy(buffer, r.data(), T);
  *length = uint32_t(T);
  return true;
}

// Reads each delivered record byte, so a record_bytes larger than its memory shows up under a
// memory checker; volatile keeps the reads from being optimised away. Other kinds are skipped
// before the cast to PORT_DATA.
void take_delivery(void*, uint32_t kind, uint8_t* data) {
  if (kind < PORT_DATA_READING_MASTER || kind > PORT_DATA_USB_SIGNAL) return;
  const PORT_DATA* p = reinterpret_cast<const PORT_DATA*>(data);
  volatile uint8_t sink = 0;
  for (uint32_t i = 0; i < p->record_bytes; ++i) sink = uint8_t(sink + p->records[i]);
}

// Builds a new engine and record for each input, so this half starts from the same state. The
// engine is declared before the stream that points to it.
void drive_engine(const uint8_t* data, size_t size, FakeClock& clock) {
  MACHINE_INFO info;
  COMMAND_MACHINE engine(&info);
  Stream s{data, size, 0, false, &engine};
  engine.connect(stream_read, &s, stream_write, &s, no_debug, nullptr, take_delivery, nullptr, nullptr, nullptr,
                 nullptr, nullptr);
  // Ends when fewer than two bytes, not enough for a length, are left, or after 6000 polls in case
  // the engine stops asking.
  for (int i = 0; i < 6000 && s.at + 2 <= s.size; ++i) {
    // Time stands still unless moved here, so each poll is one simulated millisecond.
    clock.advance_ms(1);
    engine.poll();
    // Set again after each poll in this phase, so the window counts as open at the next one
    // whatever the engine did to the field.
    if (engine.phase == COMMAND_MACHINE::PHASE_POLL) engine.window_open = 1;
  }
}

}  // namespace

// Runs the input through two halves: first as the reply to each listed command under each flag
// setting, on an engine kept between inputs, then as a stream for a fresh engine.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FakeClock clock;
  hooks().clock.set(returning(&clock));
  static MACHINE_INFO info;
  static COMMAND_MACHINE engine(&info);
  static Input input;
  static bool connected = false;
  if (!connected) {
    engine.connect(read_input, &input, write_nothing, nullptr, no_debug, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr);
    connected = true;
  }
  input.data = data;
  input.size = size;
  // The three bits cover the eight flag combinations: 5 sets flag_log_record_256 and
  // flag_controller_little_endian and leaves flag_same_byte_order at 0.
  for (int flags = 0; flags < 8; ++flags) {
    info.set_u8(mi::flag_log_record_256, flags & 1);
    info.set_u8(mi::flag_same_byte_order, (flags >> 1) & 1);
    info.set_u8(mi::flag_controller_little_endian, (flags >> 2) & 1);
    for (const Command& c : commands) {
      engine.send_command_data(c.n, c.letter, c.data);
      // Raised only after the send, so the input is taken as the answer to this command;
      // receive_answer then fetches it through read_input.
      input.waiting = true;
      if (engine.receive_answer(engine.dataBuffer.get())) {
        // What the steps read from an accepted reply.
        const uint32_t held = engine.reply_data_length();
        volatile uint32_t sink = held;
        (void)sink;
        if (c.letter == 'B') {
          uint8_t status[MACHINE_STATUS::SIZE] = {};
          // Data starts at 4, behind the header and the result byte. A short reply leaves the rest
          // of status zero, a long one is cut to its size.
          std::memcpy(status, engine.dataBuffer.get() + 4, held < sizeof status ? held : sizeof status);
          engine.take_status(status);
        }
        if (c.letter == 'a' && held >= 256) {
          // Parsing into a scratch record keeps the input from changing the flags in info that
          // this loop controls.
          MACHINE_INFO scratch;
          engine.parse_identify_block(engine.dataBuffer.get() + 4, &scratch);
        }
      }
      clock.advance_ms(7000);  // the next call also runs the time-out path
      engine.receive_answer(engine.dataBuffer.get());
    }
  }
  drive_engine(data, size, clock);
  // The hook is released, but the static clock keeps its time, so the next input carries on from
  // there.
  hooks().clock.clear();
  return 0;
}
