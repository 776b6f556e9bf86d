// The simulated machine: the machine side of the protocol, a whole frame in and
// the whole reply out, with a profile, a job script, a frame record and faults.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim_job.h"

// What kind of machine the simulation plays.
struct SimProfile {
  std::string name;
  // identification
  bool new_identification = false;     // third flag byte bit 0: answers "a"
  bool block_crc_good = true;          // the IDENTIFY_BLOCK's CRC matches
  uint8_t byte_order_mark[4] = {0x78, 0x56, 0x34, 0x12};  // block bytes 0xF8..0xFB
  uint8_t fw_major = 2, fw_sub = 50, fw_minor = 1;
  uint8_t deviceType = 2;
  uint8_t machineType = 5;
  uint16_t maxDeviceQty = 16;
  uint16_t systemTotalBufferSize = 512;
  uint16_t boardQty = 1;
  uint16_t portQty_per_board = 16;
  uint8_t portQty_per_Row = 8;
  uint8_t flag_byte1 = 0;  // bit 0 async erase, bit 1 image bank, bit 5
  uint8_t flag_byte2 = 0;  // bit 0 114-byte records, 1 probe, 2 sensor, 3 PC job, 4 WP job, 7 log256
  uint8_t flag_byte3 = 0;  // bit 0 identify block (set from new_identification), bit 3 log queue
  std::string model_name = "SIM-DUP16";
  std::string machine_id = "SIM0000016";
  std::string nickname = "Bench 1";
  std::string product_number = "PN-0016";
  std::string version_text;  // empty: "v%d.%02d.%d" of the three numbers
  uint32_t FPGA_Version = 0x1234;
  uint32_t build_code = 77;
  uint32_t build_code_secondBoard = 0;
  uint16_t machine_DNS[4] = {0x0A0B, 0x0C0D, 0x0E0F, 0x1011};
  // features
  bool log_supported = true;           // W 0x14 answers 0
  uint32_t log_start_no = 1;           // W 0x16 first number
  uint32_t log_next_no = 1;            // W 0x16 second number
  bool clock_supported = true;         // W 0x0A answers 0
  bool image_bank = false;             // Y 0x01 answers 0

  bool records_114() const { return (flag_byte2 & 0x01) != 0; }
  bool log_record_256() const { return (flag_byte2 & 0x80) != 0; }
  bool log_queue() const { return (flag_byte3 & 0x08) != 0; }
  // As the PC finds out at identification: only a good identify block can say
  // that the machine's numbers come in the PC's order.
  bool same_byte_order() const {
    return new_identification && block_crc_good && byte_order_mark[0] == 0x78 && byte_order_mark[1] == 0x56 &&
           byte_order_mark[2] == 0x34 && byte_order_mark[3] == 0x12;
  }
};

// Named profiles: "old16", "old16_90", "new32", "new32_badcrc", "log256",
// "queue", "imagebank", "pcjob", "sd", "dev15", "dev16", "dev51", "big256".
const SimProfile* find_sim_profile(std::string_view name);
std::vector<std::string> sim_profile_names();

// One status the machine reports (the job script is a list of them).
struct SimStatus {
  uint8_t function = 0;
  uint8_t state = 0;
  uint8_t option_bits = 0;
  uint8_t job_option_bits = 0;
  uint32_t counters[3] = {0, 0, 0};
  // true: the log numbers come from the held log records
  bool log_from_records = true;
  uint32_t log_first = 0;
  uint32_t log_count = 0;
};

// One log record the machine holds (128 or 256 bytes, raw).
struct SimLogRecord {
  uint32_t number = 0;
  std::vector<uint8_t> raw;
};

enum class SimFault {
  DROP,             // no reply at all
  DAMAGE_CHECKSUM,  // last byte of the reply flipped
  LATE,             // the reply shows only after late_ms
  SHORT3,           // only the first 3 bytes arrive
  WRONG_START,      // first byte not "#"
  WRONG_LENGTH,     // one byte more than the length field says
  TRUNCATE,         // reply data cut to keep_bytes, trailer made anew
};

struct SimFaultEntry {
  SimFault fault = SimFault::DROP;
  uint8_t letter = 0;     // applies to the next reply to this letter; 0 any
  uint32_t late_ms = 0;   // LATE
  uint32_t keep_bytes = 0;  // TRUNCATE
};

// The trailer kinds of replies, as the machine side sees them.
// CRC32_WHOLE_BE covers the whole reply (E types 10, 11); the DATA forms only
// the data (I), in the byte order the PC reads for this machine.
enum class SimTrailer : uint8_t { NONE, SUM8, CRC16_BE, CRC32_WHOLE_BE, CRC32_DATA_LE, CRC32_DATA_BE };

class SimMachine {
 public:
  explicit SimMachine(const SimProfile& profile);

  // ---- the machine side ----
  // Takes one whole frame (a COMMAND_PACKET or a DATA_PACKET) and returns the
  // whole reply; empty when the machine does not answer. Records the frame.
  // Faults are applied by write_frame/read_reply, not here.
  std::vector<uint8_t> handle_frame(const uint8_t* frame, size_t length);

  // For the requests, log fetch and transfers (sim/sim_requests.cpp): called
  // first for W (other than 0x01-0x04, 0x14-0x16), X, Y, Z and for every data
  // packet; true when it built the reply (may be empty for no answer).
  bool handle_request_command(const uint8_t* frame, size_t length, std::vector<uint8_t>& reply);

  // A reply: "#", length, result, data, and the trailer the command asks for.
  std::vector<uint8_t> make_reply(uint8_t result, const uint8_t* data, size_t n, SimTrailer trailer) const;
  std::vector<uint8_t> make_reply(uint8_t result, const std::vector<uint8_t>& data, SimTrailer trailer) const {
    return make_reply(result, data.data(), data.size(), trailer);
  }
  // The trailer the PC tests on the reply to this command.
  SimTrailer trailer_for(const uint8_t* command, size_t length) const;
  // The I trailer's byte order the PC will use for this machine.
  bool i_trailer_little_endian() const;

  // ---- a transport in front of it ----
  // write: the frame is handled, the reply (after faults) waits to be read.
  void write_frame(const uint8_t* frame, size_t length);
  // read: false while no reply waits (or a late one is not due). Copies at
  // most capacity bytes and reports the whole length.
  bool read_reply(uint8_t* buffer, uint32_t capacity, uint32_t* length);
  bool reply_waiting() const { return !pending_.empty(); }

  // Callbacks for COMMAND_MACHINE::connect (context = the SimMachine).
  static bool read_callback(void* context, uint32_t* length, uint8_t* buffer);
  static bool write_callback(void* context, uint32_t length, uint8_t* bytes);
  static constexpr uint32_t READ_CAPACITY = 131072;

  // ---- test controls ----
  void add_fault(const SimFaultEntry& entry) { faults.push_back(entry); }
  void add_fault(SimFault fault, uint8_t letter = 0) { faults.push_back({fault, letter, 0, 0}); }
  void script_status(const SimStatus& s) { status_script.push_back(s); }
  void script_statuses(std::initializer_list<SimStatus> list) {
    for (const SimStatus& s : list) status_script.push_back(s);
  }

  // Jobs started by the PC (W 0x2A, 0x2B, 0x2C, 0x42, 0x43) run through their
  // phases on current_clock() and leave log records when the machine keeps
  // logs. Off until enabled; a status script still comes first.
  void enable_jobs(const SimJobTiming& timing);
  SimJob* job() { return job_.get(); }

  // The 256-byte IDENTIFY_BLOCK and the 42 data bytes of the "A" reply.
  std::vector<uint8_t> identify_block() const;
  std::vector<uint8_t> old_identification_data() const;
  // The 28 status bytes of the current status.
  std::vector<uint8_t> status_bytes() const;
  // Default records: the bytes of one record of a port (0-based).
  static std::vector<uint8_t> default_record(uint8_t type, uint32_t port, uint32_t size);
  uint32_t record_size(uint8_t type) const;

  SimProfile profile;
  std::vector<std::vector<uint8_t>> frames;      // every frame received, in order
  std::vector<uint8_t> last_command;             // the last COMMAND_PACKET received
  std::deque<SimStatus> status_script;           // each "B" takes the front, if any
  SimStatus current_status;                      // what "B" reports
  uint32_t status_polls = 0;
  std::vector<SimLogRecord> log_records;         // served by W 0x17
  std::deque<SimFaultEntry> faults;
  // Records of an E read: (type, port 0-based) -> bytes of one record.
  std::function<std::vector<uint8_t>(uint8_t type, uint32_t port)> record_source;
  // Data of an I read: (information type) -> reply data.
  std::function<std::vector<uint8_t>(uint8_t info_type)> info_source;
  std::string nickname;                          // as the machine holds it (W 0x04)

  // ---- requests, log fetch and transfers (sim/sim_requests.cpp) ----
  // How the machine answers them, what it received, and its transfer state.
  struct Requests {
    enum class Expect : uint8_t { NONE, NICKNAME, CLOCK, SETUP, DOWNLOAD, UPLOAD };
    // answers; the defaults accept everything
    uint8_t nickname_result = 0x41;          // W 0x05
    uint8_t clock_set_result = 0x41;         // W 0x0C
    std::string clock_digits = "20240517102030";  // W 0x0B
    uint8_t setup_write_result = 0x41;       // W 0x1F
    uint32_t setup_crc_errors = 0;           // setup data answered 0xFE so often first
    uint8_t setup_done_result = 0x00;        // the setup data taken
    std::array<uint8_t, 256> setup_values{}; // W 0x1E; W 0x1F stores here
    uint8_t x1a_result = 0, x1a_byte = 1;    // X 0x1a: byte 1 = may hand over
    uint8_t x1b_result = 0, x1b_byte = 0;    // X 0x1b: byte 0 = the ID fits
    uint8_t x19_result = 0, x1c_result = 0;
    uint32_t w28_refusals = 0;               // W 0x28 answered 1 so often first
    std::vector<uint8_t> tarvik_info;        // Y 0x03 data
    std::vector<uint8_t> tarvik_exist_table; // Y 0x04 data
    // downloads: the blocks as sent (data blocks, then check bytes)
    uint8_t download_result = 0x10;
    std::vector<uint8_t> download_3d, download_c9;
    uint32_t download_stated_total = 0;      // 0: the block's own size
    uint32_t download_piece = 60;            // bytes per "PASS"
    uint32_t download_bad_check_times = 0;   // so many downloads go out with their last check byte wrong
    // uploads
    uint8_t upload_result = 0x10;            // W "G" / W "H"
    uint16_t upload_chunk = 64;
    uint32_t upload_wrong_count_at = 0;      // 1-based chunk confirmed with a count one too high
    uint8_t upload_final_result = 0x00;
    // commands that get no answer at all: letter << 8 | sub-command
    std::vector<uint16_t> mute;
    // what arrived
    std::vector<std::vector<uint8_t>> data_packets;
    std::string received_clock;
    std::vector<uint8_t> master_id;
    bool master_at_pc = false;
    std::vector<uint16_t> repeat_ports;
    std::vector<uint8_t> commands;           // W codes of job starts and single commands
    std::vector<uint8_t> uploaded;
    uint8_t upload_form = 0;
    uint32_t upload_size = 0, upload_value = 0, upload_chunks = 0;
    std::vector<uint32_t> log_fetched, log_acknowledged;
    uint32_t downloads = 0;                  // W 0x3D / W 0xC9 answered
    // state
    Expect expect = Expect::NONE;
    std::vector<uint8_t> last_request;       // the command the data packets belong to
    std::vector<uint8_t> download_sending;
    uint32_t download_sent = 0;
  } requests;
  // The block of a download for these data bytes (a multiple of 32).
  static std::vector<uint8_t> make_download_block(const std::vector<uint8_t>& data);
  // Called with each X command (sub-command and its data bytes) before it is
  // answered, so a master drive of the simulation can change the answers.
  std::function<void(uint8_t sub, const uint8_t* data, size_t n)> master_hook;

 private:
  std::vector<uint8_t> handle_command(const uint8_t* frame, size_t length);
  std::vector<uint8_t> apply_fault(std::vector<uint8_t> reply, uint8_t letter, uint32_t& late_ms);
  // Moves a running job to now: its status, and its log once it ends.
  void follow_job();

  std::unique_ptr<SimJob> job_;

  std::vector<uint8_t> pending_;
  bool pending_late_ = false;
  uint32_t pending_due_ = 0;
};

// Drives a SimMachine report by report: 65-byte HID reports in (marker "C",
// total, sequence, payload length, 60 payload bytes), frames assembled and
// handed to the machine, the reply split into 65-byte reports out.
class SimHidAdapter {
 public:
  static constexpr size_t REPORT_SIZE = 65;
  static constexpr size_t PAYLOAD = 60;
  explicit SimHidAdapter(SimMachine& machine) : machine_(machine) {}
  // One output report of the PC. A frame is complete at the packet whose
  // sequence equals the total.
  void write_report(const uint8_t* report65);
  // One input report for the PC; false while none waits.
  bool read_report(uint8_t* report65);
  // Splits a message into reports as the PC's transport does.
  static std::vector<std::array<uint8_t, 65>> split_message(const uint8_t* bytes, size_t length);

 private:
  SimMachine& machine_;
  std::vector<uint8_t> assembling_;
  std::deque<std::array<uint8_t, 65>> out_;
};
