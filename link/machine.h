// The per-machine object: owns the protocol engine, the machine record, the
// windows and the debug file of one machine slot, and routes what the engine says.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/machine_info.h"
#include "link/command_machine.h"
#include "link/machine_windows.h"
#include "log/log_store.h"

struct MACHINE_DISPLAY_ICON;

inline constexpr size_t TARVIK_INFO_SIZE = 256;
inline constexpr size_t TARVIK_EXIST_TABLE_SIZE = 1000;

// TARVIK_INFO offsets (the block is big-endian as received, host order after the check).
namespace tarvik {
inline constexpr size_t result = 3;
inline constexpr size_t identifySymbol = 4;
inline constexpr size_t identifySymbol_width = 64;
inline constexpr size_t version = 68;
inline constexpr size_t version_width = 16;
inline constexpr size_t dw_hddTotalSectorQty = 84;
inline constexpr size_t byteQty_per_hddSector = 92;
inline constexpr size_t max_image_qty = 96;
inline constexpr size_t max_dataBank_qty = 100;
inline constexpr size_t SectorQty_per_dataBank = 104;
inline constexpr size_t free_image_qty = 108;
inline constexpr size_t free_dataBank_qty = 112;
inline constexpr size_t check = 252;
}  // namespace tarvik

// Checks the CRC of bytes 0..251 against the check at 252 and converts the
// numbers to host order in place (whether or not the check passes).
bool check_Tarvik_info_block(uint8_t* block256);
// A host-order u32 of a checked block.
uint32_t tarvik_u32(const uint8_t* block256, size_t offset);

// The event function of the main window: (context, machine index, code, argument, data).
using MachineEventFunction = void (*)(void* context, int32_t machine_index, uint32_t code, uint32_t argument,
                                      uint8_t* data);

class MACHINE {
 public:
  static constexpr size_t DEBUG_BUFFER_SIZE = 65536;
  static constexpr size_t DEBUG_BUFFER_MARGIN = 1000;
  static constexpr size_t LINE_BUFFER_SIZE = 8192;
  static constexpr size_t LOG_DATABASE_PATH_SIZE = 512;

  MACHINE();
  ~MACHINE();
  MACHINE(const MACHINE&) = delete;
  MACHINE& operator=(const MACHINE&) = delete;

  // ---- fields ----
  int32_t icon_index = -1;
  std::array<uint8_t, TARVIK_INFO_SIZE> Tarvik_info{};
  std::array<uint8_t, TARVIK_EXIST_TABLE_SIZE> Tarvik_existTable{};
  MachineEventFunction event_function = nullptr;
  void* event_context = nullptr;
  int32_t FM_NO = 0;
  int32_t machine_index = 0;
  std::unique_ptr<MACHINE_INFO> machineInfo;       // made before the engine that points to it
  std::unique_ptr<COMMAND_MACHINE> command_machine;
  std::unique_ptr<DebugWindowLink> debug_window;
  std::unique_ptr<MachineWindowLink> machine_window;
  MACHINE_DISPLAY_ICON* display_icon = nullptr;    // not owned
  uint8_t connected = 0;
  std::string database_folder;
  char log_database_path[LOG_DATABASE_PATH_SIZE] = {};
  std::FILE* log_database_file = nullptr;
  LogStore log_store;  // waiting daily lines and causes told, across the records
  std::unique_ptr<char[]> line_buffer;
  std::FILE* debug_file = nullptr;
  std::unique_ptr<char[]> debug_buffer;
  int32_t debug_buffer_used = 0;
  std::string debug_folder;

  // ---- lifecycle ----
  void connect(ReadCallback read, void* read_context, WriteCallback write, void* write_context,
               MachineEventFunction event, void* event_ctx, const char* debug_folder_path,
               const char* database_folder_path, int32_t fm_no, int32_t index);
  void disconnect();
  void poll();

  // ---- engine callbacks ----
  void write_debug_line(const char* text);
  void debug_printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void on_port_data(uint32_t kind, uint8_t* data);
  void on_command_event(uint32_t code, uint32_t argument, uint8_t* data);
  void on_auxiliary(uint32_t value1, uint32_t value2);

  // ---- windows ----
  void show_debug_window();
  void show_machine_window(const char* caption);

  // ---- image bank ----
  void on_Tarvik_info(const uint8_t* reply);
  void on_Tarvik_existTable(const uint8_t* reply);

  // ---- log database ----
  int open_log_database();
  bool create_log_database();
  bool on_log_record(uint32_t length, uint8_t* record);
  bool log_database_has_records();
  static std::string database_error_text(int code);

  // The debug buffer's text (what has not gone to a file yet).
  std::string debug_buffer_text() const { return std::string(debug_buffer.get(), size_t(debug_buffer_used)); }

 private:
  void pass_to_main_window(uint32_t code, uint32_t argument, uint8_t* data);
  void open_debug_file();
  void report_log_store(const LogStoreResult& result);
  void write_banner(std::FILE* file, const char* word);
};

// Whether a port-data kind comes with a PORT_DATA descriptor (else plain bytes).
bool port_data_kind_has_descriptor(uint32_t kind);
