// The machine protocol as the PC speaks it, by name: frame bytes and layouts,
// result codes, command letters, the sub-codes of W, X and Y, the hand-over
// results, the machine states and the sets of them the PC acts on, and the
// offsets of the identification replies.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- frames ----

inline constexpr uint8_t COMMAND_START = 0x40;  // "@"
inline constexpr uint8_t REPLY_START = 0x23;    // "#", also the first byte of a DATA_PACKET
inline constexpr uint8_t UPLOAD_CHUNK_START = 0x00;  // the first byte of an upload chunk

// Result codes of a reply (byte 3).
enum : uint8_t {
  EX_ANSWER_OK = 0x00,
  EX_ANSWER_READY_TO_SEND_DATA = 0x10,
  EX_ANSWER_WAIT_DATA = 0x41,
  EX_ANSWER_CRC_ERROR = 0xFE,
};

// COMMAND_PACKET: "@", BE u16 length (n + 2), letter, n data bytes, 8-bit sum.
namespace COMMAND_PACKET {
inline constexpr size_t HEADER = 4;  // "@", length, letter
inline constexpr size_t MAX_DATA = 64;
inline constexpr size_t MAX_SIZE = MAX_DATA + 5;
inline constexpr size_t size_for(size_t n) { return n + 5; }
}  // namespace COMMAND_PACKET

// REPLY_PACKET: "#", BE u16 length (T - 3), result code, data, trailer.
namespace REPLY_PACKET {
inline constexpr size_t HEADER = 4;
inline constexpr size_t MIN_SIZE = 4;
inline uint32_t stated_total(const uint8_t* reply) {
  return uint32_t((uint32_t(reply[1]) << 8 | reply[2]) + 3) & 0xFFFFu;
}
}  // namespace REPLY_PACKET

// DATA_PACKET: "#" (0 in upload chunks), BE u16 TOTAL length, 0, payload.
namespace DATA_PACKET {
inline constexpr size_t HEADER = 4;
inline constexpr uint32_t NICKNAME_PAYLOAD = 56;  // after W_SET_NICKNAME: a 60-byte packet
inline constexpr uint32_t CLOCK_PAYLOAD = 14;     // after W_SET_CLOCK: 14 digits, an 18-byte packet
inline constexpr uint32_t SETUP_PAYLOAD = 256;    // after W_WRITE_SETUP: then a sum, a 261-byte packet
}  // namespace DATA_PACKET

// The payload of the packet that asks for the next piece of a download.
inline constexpr char DOWNLOAD_PIECE_ASK[] = "PASS";
inline constexpr uint32_t DOWNLOAD_PIECE_ASK_SIZE = 4;

// ---- command letters (COMMAND_PACKET byte 3) ----

enum CommandLetter : uint8_t {
  CMD_IDENTIFY = 'A',          // old identification, no data
  CMD_IDENTIFY_BLOCK = 'a',    // the 256-byte identification block, no data
  CMD_STATUS = 'B',            // status poll, no data
  CMD_PORT_RECORDS = 'E',      // [record type, first port + 1 (BE u16), count]
  CMD_PORT_INFORMATION = 'I',  // [information type, 0]
  CMD_MACHINE = 'W',           // settings, jobs, logs and transfers: [W_..., arguments]
  CMD_MASTER = 'X',            // master-drive hand-over: [X_..., arguments]
  CMD_IMAGE_BANK = 'Y',        // image bank: [Y_...]
  CMD_LINK_TEST = 'Z',         // [counter, BE u16]
};

// Record types of an E read (data byte 0).
enum RecordType : uint8_t {
  E_PORT = 1,       // PORT_RECORD: 114 bytes, or 90 on old machines
  E_PROGRESS = 3,   // 12 bytes
  E_ASYNC_COPY = 4,  // 20 bytes
  E_CAPACITY = 5,   // 16 bytes
  E_H_TEST = 6,     // 32 bytes
  E_ERASE = 7,      // 20 bytes
  E_10 = 10,        // no read asks for it; its reply carries a CRC_C32
  E_11 = 11,        // 72 bytes, or 48 on old machines; no read asks for it
};

// Information types of an I read, by the jobs that ask for them.
enum InformationType : uint8_t {
  I_COPY_COMPARE = 'A',  // the copy and compare jobs
  I_FORMAT = '3',
  I_ERASE = '4',
  I_DEVICE_INFO = '6',   // device information and the write-protect jobs
};

// ---- W sub-codes (data byte 0 of a W command) ----

enum WCode : uint8_t {
  // identification
  W_MACHINE_ID = 0x01,       // reply: the machine ID, a NUL-terminated text
  W_BOARD_COUNTS = 0x02,     // reply: boards and ports per board (LE u16 each), ports per row
  W_BOARD_LIST = 0x03,       // [code, first board + 1 (LE u16), count]: BOARD_ENTRY records
  W_GET_NICKNAME = 0x04,     // reply: 56 bytes of nickname
  W_LOG_SUPPORTED = 0x14,    // result 0: the machine keeps log records
  W_LOG_NUMBERS_END = 0x15,  // ends the log-number exchange; its reply is not used
  W_LOG_NUMBERS = 0x16,      // reply: first record number, second log number (BE u32)
  // requests
  W_SET_NICKNAME = 0x05,     // answered EX_ANSWER_WAIT_DATA, then the name packet
  W_CLOCK_SUPPORTED = 0x0A,  // result 0: the machine has a clock
  W_GET_CLOCK = 0x0B,        // reply: 14 clock digits
  W_SET_CLOCK = 0x0C,        // answered EX_ANSWER_WAIT_DATA, then the clock packet
  W_CONTINUE = 0x0D,
  W_FINISH = 0x0E,
  W_READ_SETUP = 0x1E,       // reply: 256 setup bytes and an 8-bit sum
  W_WRITE_SETUP = 0x1F,      // answered EX_ANSWER_WAIT_DATA, then the setup packet
  W_DEVICE_INFO_READY = 0x28,  // result 0: the device information can be downloaded
  W_DEVICE_INFO_START = 0x29,
  W_RUN_COPY = 0x2A,
  W_RUN_COMPARE = 0x2B,
  W_RUN_COPY_COMPARE = 0x2C,
  W_RUN_COPY_WP = 0x42,
  W_RUN_COPY_COMPARE_WP = 0x43,
  W_END_OF_PC_OPERATION = 0x51,  // its reply is not taken
  W_REPEAT_PORT = 0x55,          // [code, 0, 0, port (BE u16)]
  // single commands no window sends, each named by its code as its flag is
  W_33 = 0x33,
  W_34 = 0x34,
  W_35 = 0x35,
  W_36 = 0x36,
  W_37 = 0x37,
  W_38 = 0x38,
  W_39 = 0x39,
  W_46 = 0x46,
  W_6F = 0x6F,
  // log fetch
  W_LOG_RECORD = 0x17,       // [code, record number (BE u32)]
  W_LOG_ACKNOWLEDGE = 0x1C,  // queue mode: the record is taken
  // transfers
  W_DOWNLOAD_DEVICE_INFO = 0x3D,
  W_DOWNLOAD_C9 = 0xC9,
  W_UPLOAD_WAIT = 'G',  // [code, size (BE u32), value (BE u32)]: a caller waits for it
  W_UPLOAD = 'H',       // [code, size (BE u32)]: returns at once
};

// ---- X sub-codes: the master drive's way to the PC and back ----

enum XCode : uint8_t {
  X_MASTER_ASK = 0x1A,     // reply data byte 0: MASTER_PRESENT when there is one to hand over
  X_MASTER_ID = 0x1B,      // [code, the 4 ID bytes]; reply data byte 0: MASTER_ID_MATCHES
  X_MASTER_TO_PC = 0x19,   // result 0: handed over
  X_MASTER_BACK = 0x1C,    // the take-back; its result is not looked at
};
inline constexpr uint8_t MASTER_PRESENT = 1;
inline constexpr uint8_t MASTER_ID_MATCHES = 0;

// What hand_master_USB_to_PC writes through its result pointer.
enum HandOverResult : uint32_t {
  HAND_OVER_DONE = 0,
  HAND_OVER_NO_MASTER = 1,   // refused at X_MASTER_ASK
  HAND_OVER_BAD_MASTER = 2,  // refused at X_MASTER_ID
  HAND_OVER_FAILED = 9,      // a reply with a result other than EX_ANSWER_OK
};

// ---- Y sub-codes: the image bank ----

enum YCode : uint8_t {
  Y_IMAGE_BANK_SUPPORTED = 0x01,  // result 0: the machine has an image bank
  Y_TARVIK_INFO = 0x03,
  Y_TARVIK_EXIST_TABLE = 0x04,
};

// ---- machine states (status byte 3) ----

enum MACHINE_STATE : uint8_t {
  STATE_READING_MASTER = 1,
  STATE_COMPARE_MASTER = 2,
  STATE_WAIT_TARGET = 3,
  STATE_WORKING = 4,
  STATE_WORK_END = 5,
  STATE_SHOW_RESULT = 6,
  STATE_POWER_OFF = 7,
  STATE_ERASE_SD = 8,
  STATE_WRITE_SECURE_DATA = 9,
  STATE_FINISH = 10,
  STATE_READING_MASTER_11 = 11,  // read as STATE_READING_MASTER
  STATE_SHOW_RESULT_12 = 12,     // read as STATE_SHOW_RESULT
  STATE_WORKING_13 = 13,         // shown "WORKING" like STATE_WORKING
  STATE_WORKING_14 = 14,
};

// The working states: a job at work, its ports showing progress.
constexpr bool is_working_state(uint8_t state) {
  return state == STATE_WORKING || state == STATE_WORKING_13 || state == STATE_WORKING_14;
}

// The copy and compare jobs whose work keeps the log fetch waiting and whose
// failed ports show the size they reached (functions 1, 4, 5, 84 and 85).
constexpr bool is_copy_job_function(uint8_t function_code) {
  return function_code == 1 || function_code == 4 || function_code == 5 || function_code == 84 ||
         function_code == 85;
}

// ---- the identification replies (offsets from reply data byte 0) ----

// The "A" reply.
namespace A_REPLY {
inline constexpr size_t SIZE = 42;
inline constexpr size_t modelName = 0;     // 20 bytes
inline constexpr size_t version = 20;      // 10 bytes, "v%d.%d.%d"
inline constexpr size_t version_first = 21;   // one digit
inline constexpr size_t version_second = 23;  // two digits
inline constexpr size_t version_third = 26;   // one digit
inline constexpr size_t systemTotalBufferSize = 30;  // BE u16
inline constexpr size_t maxDeviceQty = 32;           // BE u16
inline constexpr size_t deviceType = 34;
inline constexpr size_t flags_1 = 35;
inline constexpr size_t machineType = 37;
inline constexpr size_t flags_2 = 40;
inline constexpr size_t flags_3 = 41;
inline constexpr uint8_t FLAGS_3_HAS_IDENTIFY_BLOCK = 0x01;
}  // namespace A_REPLY

// IDENTIFY_BLOCK, the data of the "a" reply; little-endian but for the
// buffer size.
namespace IDENTIFY_BLOCK {
inline constexpr size_t SIZE = 256;
inline constexpr size_t productNumber = 0x00;  // 16 bytes
inline constexpr size_t firmware_first = 0x10;
inline constexpr size_t firmware_second = 0x11;
inline constexpr size_t firmware_third = 0x12;
inline constexpr size_t FPGA_Version = 0x18;
inline constexpr size_t build_code = 0x1C;
inline constexpr size_t boardQty = 0x20;
inline constexpr size_t maxDeviceQty = 0x24;
inline constexpr size_t ports_per_board_old = 0x28;  // used when the word at ports_per_board is 0
inline constexpr size_t ports_per_board = 0x2A;
inline constexpr size_t build_code_secondBoard = 0x2C;
inline constexpr size_t machine_DNS = 0x40;  // four u16
inline constexpr size_t portQty_per_Row = 0x4A;
inline constexpr size_t modelName = 0x64;  // 20 bytes
inline constexpr size_t systemTotalBufferSize = 0x78;  // BE u16
inline constexpr size_t deviceType = 0x7A;
inline constexpr size_t flags_1 = 0x7B;
inline constexpr size_t machineType = 0x7D;
inline constexpr size_t flags_2 = 0x7E;
inline constexpr size_t byte_order = 0xF8;  // BYTE_ORDER_MARK in the controller's order
inline constexpr size_t crc = 0xFC;         // CRC_C32 of the bytes before it, LE
inline constexpr uint32_t BYTE_ORDER_MARK = 0x12345678u;
inline constexpr uint8_t LITTLE_ENDIAN_FIRST_BYTE = 0x78;  // the mark's first byte from a little-endian controller
}  // namespace IDENTIFY_BLOCK

// BOARD_ENTRY on the wire, one per board in the W_BOARD_LIST reply (BE).
namespace BOARD_WIRE {
inline constexpr size_t SIZE = 40;
inline constexpr size_t board_name = 0;  // 16 bytes
inline constexpr size_t second_name = 16;  // 8 bytes
inline constexpr size_t FPGA_version = 24;
inline constexpr size_t buffer_MB = 28;
inline constexpr size_t totalDeviceQty = 30;
inline constexpr size_t second_count = 32;
inline constexpr size_t not_read = 34;
inline constexpr size_t build = 36;
inline constexpr uint32_t PAGE = 25;  // boards asked for in one W_BOARD_LIST
}  // namespace BOARD_WIRE
