// The protocol engine of one machine: command frames and reply checking, the
// identification and polling state machines, port reads, requests, log fetch
// and transfers. Plain C++ over callbacks; it reads time only through the clock.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/clock.h"
#include "common/machine_info.h"
#include "link/port_data.h"
#include "link/wire.h"

// The trailer a reply carries, chosen by the kept command.
enum class ReplyTrailer : uint8_t { NONE, SUM8, CRC16_BE, CRC32_BE, CRC32_I };

// BOARD_ENTRY: one board of the W_BOARD_LIST reply, kept in host order.
struct BOARD_ENTRY {
  static constexpr size_t WIRE_SIZE = BOARD_WIRE::SIZE;
  char board_name[16];
  char second_name[8];
  uint32_t FPGA_version;
  uint16_t buffer_MB;
  uint16_t totalDeviceQty;
  uint16_t second_count;
  uint16_t not_read;
  uint32_t build;
};
static_assert(sizeof(BOARD_ENTRY) == BOARD_ENTRY::WIRE_SIZE);

// The callbacks; the context always comes first. The read callback gets a
// buffer of COMMAND_MACHINE::REPLY_BUFFER_SIZE bytes: it copies at most that
// many and reports the reply's whole length (a longer one is then refused).
using ReadCallback = bool (*)(void* context, uint32_t* length, uint8_t* buffer);
using WriteCallback = bool (*)(void* context, uint32_t length, uint8_t* bytes);
using EventCallback = void (*)(void* context, uint32_t code, uint32_t argument, uint8_t* data);
using DebugCallback = void (*)(void* context, const char* text);
// For the record kinds data points to a PORT_DATA; for the others to bytes.
using PortDataCallback = void (*)(void* context, uint32_t kind, uint8_t* data);
// Returns whether the record was stored; a record not stored is fetched again.
using LogRecordCallback = bool (*)(void* context, uint32_t length, uint8_t* record);
// Whether the machine's log file holds any record yet (so "none stored" and
// "the last stored record is number 0" stay apart).
using LogHasRecordCallback = bool (*)(void* context);
using AuxiliaryCallback = void (*)(void* context, uint32_t value1, uint32_t value2);

// The process-wide flag of PORT_DATA_CLEAR: set at start, cleared by the first
// machine that finds its window open at the head of a cycle.
bool port_data_clear_pending();
void reset_port_data_clear_flag();  // back to set (program start; tests)

// The widening of an old record's u32 to a u64 (both big-endian on the wire).
uint64_t u32_to_BE_u64(uint32_t value);
// Old port-record forms to the ones the windows expect (big-endian kept).
void convert_port_record_90_to_114(const uint8_t* in90, uint8_t* out114);
void convert_port_record_48_to_72(const uint8_t* in48, uint8_t* out72);

// Wire sizes of the E record types; 0 for a type no read here knows.
uint32_t port_record_wire_size(uint32_t type, bool records_114);

class COMMAND_MACHINE {
 public:
  static constexpr size_t REPLY_BUFFER_SIZE = 131072;  // dataBuffer, buffer_a, transfer_buffer
  static constexpr size_t DEBUG_TEXT_SIZE = 6000;
  static constexpr uint32_t PAGE_RECORD_BYTES = 1010;
  static constexpr size_t BOARD_TABLE_SIZE = 256;
  static constexpr size_t REPEAT_PORTS_SIZE = 1024;
  static constexpr uint32_t TIME_OUT_SECONDS = 5;  // a repeat once the whole seconds exceed this
  // An idle machine whose last cycle found nothing to do is asked its status
  // again no sooner than this after the previous ask; a request of a window
  // ends the wait at once. A deliberate choice: ten idle machines then cost
  // the PC next to nothing, a job started at a machine's own panel still shows
  // within 150 ms, and it is far inside the 6 s repeat time-out.
  static constexpr uint32_t IDLE_STATUS_PACE_MS = 100;
  // What ms_until_due gives an engine that needs no tick at all.
  static constexpr uint32_t NOT_DUE = 0xFFFFFFFFu;

  // phase
  static constexpr uint32_t PHASE_IDENTIFY = 1;
  static constexpr uint32_t PHASE_POLL = 3;

  // sub-steps owned by the polling core
  static constexpr uint32_t SUB_STATUS_SEND = 1000;
  static constexpr uint32_t SUB_STATUS_TAKE = 1001;
  static constexpr uint32_t SUB_E_PAGE_SEND = 2000;
  static constexpr uint32_t SUB_E_PAGE_TAKE = 2001;
  static constexpr uint32_t SUB_I_SEND = 2010;
  static constexpr uint32_t SUB_I_TAKE = 2011;

  // sub-steps of the identification, one exchange each but the board list
  // and the log numbers
  static constexpr uint32_t SUB_ID_A = 10;             // 10, 11
  static constexpr uint32_t SUB_ID_BLOCK = 20;         // 20, 21
  static constexpr uint32_t SUB_ID_MACHINE_ID = 30;    // 30, 31
  static constexpr uint32_t SUB_ID_BOARD_COUNTS = 40;  // 40, 41
  static constexpr uint32_t SUB_ID_BOARD_LIST = 50;    // 50..52
  static constexpr uint32_t SUB_ID_NICKNAME = 60;      // 60, 61
  static constexpr uint32_t SUB_ID_LOG = 100;          // 100..105

  explicit COMMAND_MACHINE(MACHINE_INFO* info);
  ~COMMAND_MACHINE();
  COMMAND_MACHINE(const COMMAND_MACHINE&) = delete;
  COMMAND_MACHINE& operator=(const COMMAND_MACHINE&) = delete;

  // ---- fields, in the record's order ----
  uint8_t master_to_PC_busy = 0;
  uint8_t master_back_busy = 0;
  ReadCallback read_callback = nullptr;
  void* read_context = nullptr;
  WriteCallback write_callback = nullptr;
  void* write_context = nullptr;
  EventCallback event_callback = nullptr;
  void* event_context = nullptr;
  DebugCallback debug_callback = nullptr;
  void* debug_context = nullptr;
  PortDataCallback port_data_callback = nullptr;
  void* port_data_context = nullptr;
  LogRecordCallback log_record_callback = nullptr;
  void* log_record_context = nullptr;
  AuxiliaryCallback auxiliary_callback = nullptr;
  void* auxiliary_context = nullptr;
  uint8_t connected = 0;
  uint32_t phase = 0;
  uint32_t step = 0;
  uint32_t sub_step = 0;
  uint8_t sub_step_done = 1;
  uint8_t window_open = 0;
  uint8_t clock_supported = 0;
  uint8_t log_supported = 0;
  uint8_t flag_machine_support_Tarvik_device = 0;
  char nickname_text[64] = {};
  char machine_id_text[64] = {};
  char clock_text[24] = {};
  uint8_t setup_buffer[512] = {};
  std::array<BOARD_ENTRY, BOARD_TABLE_SIZE> board_table{};
  MACHINE_INFO* machineInfo = nullptr;
  uint32_t send_time = 0;
  MACHINE_STATUS machine_status;
  uint8_t flag_request_repeat_ports = 0;
  uint16_t repeat_port_qty = 0;
  uint16_t repeat_ports[REPEAT_PORTS_SIZE] = {};
  uint16_t repeat_index = 0;
  uint32_t log_start_no = 0;
  uint32_t log_qty = 0;
  uint32_t log_last = 0;
  uint32_t log_next = 0;
  uint32_t log_left = 0;
  uint32_t upload_value = 0;
  uint32_t upload_size = 0;
  uint32_t upload_sent = 0;
  const uint8_t* upload_data = nullptr;
  uint32_t upload_chunk = 0;

  // request flags, in the order an idle machine takes them (IDLE_REQUESTS in
  // link/requests.cpp holds that order)
  uint8_t flag_request_set_nickname = 0;
  uint8_t flag_request_master_USB_to_PC = 0;
  uint8_t flag_request_master_USB_back = 0;
  uint8_t flag_request_Tarvik_info = 0;
  uint8_t flag_request_continue = 0;
  uint8_t flag_request_finish = 0;
  uint8_t flag_request_get_clock = 0;
  uint8_t flag_request_read_setup = 0;
  uint8_t flag_request_write_setup = 0;
  uint8_t flag_request_device_info = 0;
  uint8_t flag_request_download_device_info = 0;
  uint8_t flag_request_run_copy = 0;
  uint8_t flag_request_run_compare = 0;
  uint8_t flag_request_run_copy_compare = 0;
  uint8_t flag_request_run_copy_WP = 0;
  uint8_t flag_request_run_copy_compare_WP = 0;
  uint8_t flag_request_upload_wait = 0;
  uint8_t flag_request_upload = 0;
  uint8_t flag_request_W34 = 0;
  uint8_t flag_request_W46 = 0;
  uint8_t flag_request_W35 = 0;
  uint8_t flag_request_W33 = 0;
  uint8_t flag_request_W28 = 0;
  uint8_t flag_request_W36 = 0;
  uint8_t flag_request_W37 = 0;
  uint8_t flag_request_W38 = 0;
  uint8_t flag_request_W39 = 0;
  uint8_t flag_request_end_of_PC_operation = 0;
  // flag_request_repeat_ports sits with the repeat fields above
  uint8_t flag_request_W6F = 0;
  uint8_t flag_request_download_C9 = 0;
  uint8_t flag_request_set_clock = 0;  // taken only at the head of a cycle

  uint8_t flag_upload_done = 0;
  uint8_t flag_setup_received = 0;
  uint8_t flag_full_refresh = 0;
  uint32_t* master_result = nullptr;
  uint8_t master_id[4] = {};
  uint8_t command_data[64] = {};
  std::unique_ptr<uint8_t[]> buffer_a;
  std::unique_ptr<uint8_t[]> transfer_buffer;
  std::unique_ptr<char[]> debug_text;
  std::unique_ptr<uint8_t[]> dataBuffer;
  uint32_t port_first = 0;
  uint32_t port_page_count = 0;
  uint32_t record_type = 0;
  uint32_t record_size = 0;
  uint32_t port_total = 0;
  uint32_t port_read = 0;
  uint32_t port_kind = 0;
  uint32_t last_state = 255;
  uint8_t state_changed = 0;
  uint8_t function_changed = 0;
  uint8_t last_function = 0;
  uint32_t start_second = 0;
  uint32_t kept_command_length = 0;
  uint8_t kept_command[COMMAND_PACKET::MAX_SIZE] = {};
  uint32_t setup_tries = 0;
  LocalTime wait_start;
  LocalTime wait_now;
  uint32_t download_total = 0;
  uint32_t download_chunk = 0;
  uint32_t download_received = 0;
  uint32_t count_commands = 0;
  uint32_t count_wrong_start = 0;
  uint32_t count_wrong_length = 0;
  uint32_t count_crc_error = 0;
  uint32_t count_time_out = 0;
  uint8_t quiet_cycle = 0;      // the last cycle was idle, took no request and fetched no log record
  uint32_t status_sent_at = 0;  // tick of the last "B"

  // ---- lifecycle and polling ----
  void connect(ReadCallback read, void* read_ctx, WriteCallback write, void* write_ctx, DebugCallback debug,
               void* debug_ctx, PortDataCallback port_data, void* port_data_ctx, AuxiliaryCallback auxiliary,
               void* auxiliary_ctx, EventCallback event, void* event_ctx);
  void set_log_record_callback(LogRecordCallback callback, void* context);
  void disconnect();
  void poll();
  void run_machine();
  void take_status(const uint8_t* status28);
  // Milliseconds until the engine has a step to run by the clock: 0 when one
  // is due now, NOT_DUE when disconnected. Waiting for a reply counts as due;
  // the caller knows whether the reply can be in.
  uint32_t ms_until_due() const;
  // Whether a window raised a request that the cycle takes.
  bool request_pending() const;
  bool head_of_cycle_request_pending() const;

  // ---- frames ----
  bool send_command_data(int32_t n, uint8_t letter, const uint8_t* data);
  bool send_command(uint8_t letter);
  bool send_data_packet(uint32_t length, const uint8_t* packet);
  // A DATA_PACKET built in dataBuffer around size payload bytes and sent:
  // start byte, total length, 0, the payload, and with_sum an 8-bit sum of
  // every byte before it.
  bool send_data_block(const void* payload, uint32_t size, bool with_sum = false, uint8_t start = REPLY_START);
  bool receive_answer(uint8_t* buffer);
  ReplyTrailer kept_trailer() const;  // the trailer the next reply must carry
  // The length of the reply in dataBuffer, from its length field.
  uint32_t reply_length() const;
  // Reply data bytes (from byte 4) the reply in dataBuffer really holds,
  // without its trailer.
  uint32_t reply_data_length() const;
  // A debug line formatted into debug_text (printf rules).
  void debug_line(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // ---- identification ----
  void identify_machine();
  void parse_identify_block(const uint8_t* block256, MACHINE_INFO* info);
  void dump_machine_flags();
  void dump_machine_info(const MACHINE_INFO* info, char* text, size_t text_size);

  // ---- port reads ----
  void start_E_read(uint32_t kind, uint32_t type, uint32_t first, uint32_t total);
  void start_I_read(uint8_t information_type);
  void choose_port_read();       // step 71
  void choose_port_information();  // step 81
  uint32_t end_rule_step() const;  // 10 or 40 after steps 71 and 81

  // ---- calls into the requests, log fetch and transfers (defined in their files) ----
  // step 10: set clock, continue or finish; true when it started a sub-step
  bool take_head_of_cycle_request();
  // step 20: true when it started a request's sub-step
  bool take_idle_request();
  // step 40
  void log_fetch_decision();
  // every polling sub-step outside 1000-1001 and 2000-2999
  void run_request_sub_step();

 private:
  void run_step();
  void run_core_sub_step();
  void identify_step();
  void identify_sub_step();
  void parse_A_reply(const uint8_t* data, uint32_t data_length);
  void port_range(uint32_t& first, uint32_t& total) const;
  void e_page_send();
  void e_page_take();
  void i_take();
  void deliver_records(uint32_t kind, PORT_DATA& descriptor);
  bool repeat_kept_command();

  // E page state beyond the record's own fields
  uint32_t board_index_ = 0;
  uint32_t board_page_ = 0;
  std::unique_ptr<uint8_t[]> convert_buffer_;

 public:
  // ---- requests, log fetch and transfers (link/requests.cpp, link/log_fetch.cpp, link/transfers.cpp) ----
  // Entry points of the windows. Idle for them is function 0 of the last
  // status of a polling, connected engine.
  bool idle_for_entry_points() const;
  void request_set_nickname(const char* text);
  void request_report_repeat_ports(uint32_t count);
  bool get_machine_clock(uint8_t* out14);
  void request_set_machine_clock();
  bool read_setup_values(uint8_t* out256);
  void write_setup_values(const uint8_t* values256);
  bool hand_master_USB_to_PC(const uint8_t* id4, uint32_t* result);
  bool take_back_master_USB();
  bool send_file_to_controller(uint32_t size, const uint8_t* bytes, uint32_t value);
  void send_file_to_controller_async(uint32_t size, const uint8_t* bytes);

  void set_log_has_records_callback(LogHasRecordCallback callback, void* context);
  LogHasRecordCallback log_has_records_callback = nullptr;
  void* log_has_records_context = nullptr;

  // Sub-steps of the requests, the log fetch and the transfers.
  static constexpr uint32_t SUB_NICKNAME = 60;        // 60..63
  static constexpr uint32_t SUB_CLOCK_READ = 70;      // 70..73
  static constexpr uint32_t SUB_CLOCK_SET = 80;       // 80..83
  static constexpr uint32_t SUB_LOG_FETCH = 100;      // 100..103
  static constexpr uint32_t SUB_SETUP_READ = 110;     // 110, 111
  static constexpr uint32_t SUB_SETUP_WRITE = 120;    // 120..123
  static constexpr uint32_t SUB_DEVICE_INFO = 130;    // 130..133
  static constexpr uint32_t SUB_JOB = 140;            // 140, 141 (one code at a time)
  static constexpr uint32_t SUB_UPLOAD = 200;         // 200..203
  static constexpr uint32_t SUB_IMAGE_BANK = 210;     // 210..215
  static constexpr uint32_t SUB_DOWNLOAD_C9 = 220;    // 220..223
  static constexpr uint32_t SUB_SINGLE = 300;         // 300, 301 (one code at a time)
  static constexpr uint32_t SUB_DOWNLOAD_3D = 350;    // 350..353
  static constexpr uint32_t SUB_END_OF_PC = 510;      // 510, 511
  static constexpr uint32_t SUB_REPEAT_PORTS = 520;   // 520, 521
  static constexpr uint32_t SUB_HAND_OVER = 600;      // 600..605
  static constexpr uint32_t SUB_TAKE_BACK = 610;      // 610, 611
  static constexpr uint32_t SUB_CONTINUE = 700;       // 700, 701
  static constexpr uint32_t SUB_FINISH = 710;         // 710, 711

  // The waits of the waiting entry points: each ends on its condition, on a
  // disconnect, on WAIT_NO_PROGRESS_MS without a move of its sequence, or on
  // a refusal of the machine.
  enum WaitKind : uint8_t { WAIT_CLOCK, WAIT_SETUP, WAIT_HAND_OVER, WAIT_TAKE_BACK, WAIT_UPLOAD, WAIT_KIND_COUNT };
  static constexpr uint32_t WAIT_NO_PROGRESS_MS = 30000;
  static constexpr uint32_t DOWNLOAD_RESTARTS = 3;  // a bad block is fetched again at most this often
  uint32_t wait_progress[WAIT_KIND_COUNT] = {};
  uint8_t wait_refused[WAIT_KIND_COUNT] = {};
  // How the last call of each waiting entry point ended. After any end but
  // WAIT_END_NOT_IDLE the request may have reached the machine.
  enum WaitEnd : uint8_t { WAIT_END_DONE, WAIT_END_NOT_IDLE, WAIT_END_DISCONNECTED, WAIT_END_NO_PROGRESS, WAIT_END_REFUSED };
  WaitEnd wait_end[WAIT_KIND_COUNT] = {};

  uint8_t job_code = 0;            // W code of the job start or single command running
  uint8_t upload_form = 0;         // 'G' or 'H' while an upload runs
  uint8_t upload_failed = 0;       // the running upload met a refusal or a wrong count
  uint32_t download_restarts = 0;  // restarts after a bad block in this download
  static constexpr uint32_t DOWNLOAD_EMPTY_PIECES = 3;  // empty pieces in a row end a download
  uint32_t download_empty_pieces = 0;
  uint8_t log_fetch_queue = 0;     // the running fetch is in queue mode
  // After a record the PC could not store the log fetch rests, so a lasting
  // trouble (a full disk, a log path that is a folder) is not met 50 times a
  // second; the rest doubles each time and ends with the first record stored.
  static constexpr uint32_t LOG_REST_FIRST_MS = 10000;
  static constexpr uint32_t LOG_REST_MAX_MS = 300000;
  uint32_t log_rest_ms = 0;     // length of the rest; 0 while records are stored
  uint32_t log_rest_start = 0;  // tick the rest began
  uint8_t log_resting = 0;
  void reset_log_fetch();       // a new connection starts without a rest
  uint8_t log_record[256] = {};    // one fetched record, zero after the reply's bytes

 private:
  void start_sub_step(uint32_t first_sub_step, uint32_t next_step);
  void note_progress(WaitKind kind) { ++wait_progress[kind]; }
  bool wait_for(WaitKind kind, const char* name, uint8_t* request_flag, bool (*condition)(const COMMAND_MACHINE&));
  void abandon_sequence(WaitKind kind);
  bool sequence_running(WaitKind kind) const;
  bool upload_in_hand() const;

  // One command sequence: its sub-steps and the function that runs them.
  struct Sequence {
    uint32_t first_sub_step;
    uint32_t last_sub_step;
    void (COMMAND_MACHINE::*run)();
  };
  // The sequence whose sub-steps hold sub_step, or null (link/requests.cpp).
  static const Sequence* sequence_at(uint32_t sub_step);
  void end_unknown_sub_step();
  void nickname_sub_step();
  void clock_read_sub_step();
  void clock_set_sub_step();
  void setup_read_sub_step();
  void setup_write_sub_step();
  void device_info_sub_step();
  void job_sub_step();
  void single_sub_step();
  void image_bank_sub_step();
  void hand_over_sub_step();
  void take_back_sub_step();
  void continue_sub_step();
  void finish_sub_step();
  void end_of_PC_sub_step();
  void repeat_ports_sub_step();
  void one_W_sub_step(uint32_t first_sub_step, uint8_t code, uint32_t event);
  void log_fetch_sub_step();
  void transfer_sub_step();
  void download_sub_step(uint32_t base, uint8_t command);
  void download_refuse();
  void download_restart(uint32_t base);
  void upload_sub_step();
  void send_upload_chunk();
  bool take_W(uint8_t code);
  void raise_event(uint32_t code, uint32_t argument, uint8_t* data);

 public:
};
