// The machine object: debug lines and file, event and port-data routing, the
// image-bank blocks and the machine's log database.
#include "link/machine.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/crc.h"
#include "common/files.h"
#include "common/messages.h"
#include "log/log_database.h"

namespace {

// The engine's callbacks, with this object as context.
void machine_debug_callback(void* context, const char* text) { static_cast<MACHINE*>(context)->write_debug_line(text); }
void machine_port_data_callback(void* context, uint32_t kind, uint8_t* data) {
  static_cast<MACHINE*>(context)->on_port_data(kind, data);
}
void machine_auxiliary_callback(void* context, uint32_t value1, uint32_t value2) {
  static_cast<MACHINE*>(context)->on_auxiliary(value1, value2);
}
void machine_event_callback(void* context, uint32_t code, uint32_t argument, uint8_t* data) {
  static_cast<MACHINE*>(context)->on_command_event(code, argument, data);
}
// The returned bool travels back through the engine to log_fetch_sub_step: true moves the fetch on
// to the next record, false makes it rest and ask for the same record again.
bool machine_log_record_callback(void* context, uint32_t length, uint8_t* record) {
  return static_cast<MACHINE*>(context)->on_log_record(length, record);
}
bool machine_log_has_records_callback(void* context) {
  return static_cast<MACHINE*>(context)->log_database_has_records();
}

std::string stamp_text(const LocalTime& t) {
  char s[64];
  std::snprintf(s, sizeof s, "%4d-%02d-%02d %02d:%02d:%02d: ", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return s;
}

std::string banner_text(const char* word, const LocalTime& t) {
  std::string rule(60, '=');
  char s[128];
  std::snprintf(s, sizeof s, "%s Zoze-lux DEBUG FILE at %4d-%02d-%02d %02d:%02d:%02d", word, t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return "\n" + rule + "\n" + s + "\n" + rule + "\n";
}

// The debug file is opened in binary mode, so the text-mode conversion has to happen here. Each
// write to debug_file goes through this function, which keeps the line endings uniform.
void write_text_mode(std::FILE* file, std::string_view text) {
  std::string t = to_text_mode(text);
  std::fwrite(t.data(), 1, t.size(), file);
}

}  // namespace

// on_port_data casts the data to PORT_DATA on a true answer, so a kind that carries plain bytes
// must yield false here. The range test also depends on the numeric order of the kinds between its
// two ends.
bool port_data_kind_has_descriptor(uint32_t kind) {
  return kind == PORT_DATA_RECORDS || kind == PORT_DATA_DEVICE_INFO || (kind >= PORT_DATA_READING_MASTER && kind <= PORT_DATA_USB_SIGNAL);
}

bool check_Tarvik_info_block(uint8_t* block) {
  // The CRC covers the bytes as received, so it is taken before the swaps below change bytes 84 to
  // 115.
  uint32_t computed = CRC_C32(block, 252);
  swap64(block + tarvik::dw_hddTotalSectorQty);
  // Six consecutive 32-bit fields are swapped, at offsets 92, 96, 100, 104, 108 and 112. The swaps
  // are unconditional, so a second call on the same block would turn the numbers back again.
  for (size_t off = tarvik::byteQty_per_hddSector; off <= tarvik::free_dataBank_qty; off += 4) swap32(block + off);
  swap32(block + tarvik::check);
  return computed == tarvik_u32(block, tarvik::check);
}

uint32_t tarvik_u32(const uint8_t* block, size_t offset) {
  uint32_t v;
  // Copying the bytes puts no alignment demand on block + offset.
  std::memcpy(&v, block + offset, 4);
  return v;
}

MACHINE::MACHINE()
    : machineInfo(std::make_unique<MACHINE_INFO>()),
      command_machine(std::make_unique<COMMAND_MACHINE>(machineInfo.get())),
      line_buffer(std::make_unique<char[]>(LINE_BUFFER_SIZE)),
      debug_buffer(std::make_unique<char[]>(DEBUG_BUFFER_SIZE)) {
  // No machine is known yet, so there is no file name either. The opening banner starts the
  // buffer, and open_debug_file writes it out ahead of the lines that follow.
  std::string banner = banner_text("OPEN", current_clock().local_time());
  std::memcpy(debug_buffer.get(), banner.data(), banner.size());
  debug_buffer_used = int32_t(banner.size());
}

MACHINE::~MACHINE() {
  if (log_database_file) std::fclose(log_database_file);
  debug_window.reset();
  machine_window.reset();
  // The closing banner needs an open file; if none was ever opened, the buffered text goes away
  // with the object.
  if (debug_file) {
    write_text_mode(debug_file, banner_text("CLOSE", current_clock().local_time()));
    std::fclose(debug_file);
  }
}

void MACHINE::connect(ReadCallback read, void* read_context, WriteCallback write, void* write_context,
                      MachineEventFunction event, void* event_ctx, const char* debug_folder_path,
                      const char* database_folder_path, int32_t fm_no, int32_t index) {
  event_function = event;
  event_context = event_ctx;
  debug_folder = debug_folder_path ? debug_folder_path : "";
  database_folder = database_folder_path ? database_folder_path : "";
  FM_NO = fm_no;
  machine_index = index;
  // A slot that served another machine must not switch that machine's icon or
  // overwrite its database record before this one is identified.
  icon_index = -1;
  display_icon = nullptr;
  // The engine keeps this object's address as context for its callbacks, which is one reason
  // MACHINE can't be copied.
  command_machine->connect(read, read_context, write, write_context, machine_debug_callback, this,
                           machine_port_data_callback, this, machine_auxiliary_callback, this,
                           machine_event_callback, this);
  command_machine->set_log_record_callback(machine_log_record_callback, this);
  command_machine->set_log_has_records_callback(machine_log_has_records_callback, this);
  log_store.connected();
  write_debug_line("Machine connect ! ");
  // Set last, so poll does nothing until the engine has its callbacks and the log store has been
  // told.
  connected = 1;
}

void MACHINE::disconnect() {
  command_machine->disconnect();
  write_debug_line("Machine disconnect ! ");
  std::vector<std::string> lines;
  // The store hands its closing lines back instead of writing them, and they go to the debug log
  // here. It still needs the path and machineInfo of the machine that is leaving.
  log_store.disconnected(log_database_path, *machineInfo, lines);
  for (const std::string& line : lines) write_debug_line(line.c_str());
  if (debug_window) {
    debug_window->close_window();
    debug_window.reset();
  }
  if (machine_window) {
    machine_window->close_window();
    machine_window.reset();
  }
  pass_to_main_window(EVENT_DISCONNECTED, 0, nullptr);
  connected = 0;
}

void MACHINE::poll() {
  if (!connected) return;
  command_machine->poll();
  // Daily lines that could not be written earlier are tried again on each poll, independent of new
  // records arriving.
  if (log_store.daily_lines_waiting()) report_log_store(log_store.retry_daily_lines(log_database_path, *machineInfo));
}

void MACHINE::write_debug_line(const char* text) {
  if (!text) text = "";
  std::string stamp = stamp_text(current_clock().local_time());
  if (debug_file) {
    std::string line = stamp;
    line += text;
    line += '\n';
    write_text_mode(debug_file, line);
    return;
  }
  // Once fewer than about 1000 bytes remain, further lines are dropped until open_debug_file
  // empties the buffer. At 64535 bytes used a line is still accepted; at 64536 it is not.
  if (size_t(debug_buffer_used) + DEBUG_BUFFER_MARGIN >= DEBUG_BUFFER_SIZE) return;
  int n = std::snprintf(debug_buffer.get() + debug_buffer_used, DEBUG_BUFFER_SIZE - size_t(debug_buffer_used),
                        "%s%s\n", stamp.c_str(), text);
  if (n < 0) return;
  // snprintf returns the length the whole line would have had, not what it stored. With 64535
  // bytes used the room is 1000, so a 3000-character line adds 1000 to the count and the count
  // never passes the end of the buffer.
  size_t room = DEBUG_BUFFER_SIZE - size_t(debug_buffer_used) - 1;
  debug_buffer_used += int32_t(size_t(n) < room ? size_t(n) : room);
}

void MACHINE::debug_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Text longer than the line buffer is cut to 8191 characters. The buffer is shared by all calls
  // on this object, so its content lasts only until the next one.
  std::vsnprintf(line_buffer.get(), LINE_BUFFER_SIZE, format, args);
  va_end(args);
  write_debug_line(line_buffer.get());
}

void MACHINE::on_port_data(uint32_t kind, uint8_t* data) {
  const PORT_DATA* descriptor = nullptr;
  const uint8_t* bytes = data;
  // Null data keeps the descriptor null even for a kind that normally has one, so nothing is read
  // through it.
  if (port_data_kind_has_descriptor(kind) && data) {
    descriptor = reinterpret_cast<const PORT_DATA*>(data);
    bytes = descriptor->records;
  }
  // An open debug window takes the port data for itself; the machine window gets it only while
  // there is no debug window.
  if (debug_window) {
    debug_window->on_machine_message(kind, bytes, descriptor);
  } else if (machine_window) {
    machine_window->on_machine_message(kind, bytes, descriptor);
  }
}

void MACHINE::pass_to_main_window(uint32_t code, uint32_t argument, uint8_t* data) {
  if (event_function) event_function(event_context, machine_index, code, argument, data);
}

void MACHINE::open_debug_file() {
  // A slot that identifies a machine again may still hold the earlier file, which is closed before
  // the new name is built.
  if (debug_file) {
    std::fclose(debug_file);
    debug_file = nullptr;
  }
  LocalTime t = current_clock().local_time();
  char tail[32];
  // One file per machine ID and month, such as "(202403).txt" after the ID for March 2024. The
  // name is chosen only at identification, so a connection running past the month's end stays in
  // the same file.
  std::snprintf(tail, sizeof tail, "(%04d%02d).txt", t.year, t.month);
  std::string path = join_path(debug_folder, safe_file_name(machineInfo->machineID()) + tail);
  debug_file = std::fopen(path.c_str(), "ab");
  // Without a file the lines keep collecting in the buffer, and a later successful open writes
  // them out.
  if (!debug_file) return;
  if (debug_buffer_used > 0) {
    write_text_mode(debug_file, std::string_view(debug_buffer.get(), size_t(debug_buffer_used)));
    debug_buffer_used = 0;
  }
}

void MACHINE::on_command_event(uint32_t code, uint32_t argument, uint8_t* data) {
  switch (code) {
    case EVENT_IDENTIFIED: {
      // The main window first: it files the machine and gives it its icon.
      pass_to_main_window(code, argument, data);
      open_debug_file();
      // The leading :: is needed because the member of the same name hides the free function. The
      // path is set even for a machine without log records, and must be in place before
      // open_log_database uses it.
      std::string path = ::log_database_path(database_folder, *machineInfo);
      std::snprintf(log_database_path, sizeof log_database_path, "%s", path.c_str());
      debug_printf("machineInfo->support_LogRecord = %d", machineInfo->support_LogRecord());
      if (machineInfo->support_LogRecord() == 1) {
        debug_printf("machineInfo->Machine_LOG_startNo=%d", int(machineInfo->Machine_LOG_startNo()));
        debug_printf("machineInfo->Machine_LOG_nextNewNo  =%d", int(machineInfo->Machine_LOG_nextNewNo()));
        int result = open_log_database();
        if (result != 0) show_message("DATABASE", database_error_text(result).c_str(), MB_OK);
      }
      command_machine->request_set_machine_clock();
      break;
    }
    case EVENT_CLOCK_SET:
    case EVENT_CODE_21:
      pass_to_main_window(code, argument, data);
      break;
    case EVENT_TARVIK_INFO:
    case EVENT_TARVIK_EXIST_TABLE:
      // Only a reply whose result byte is 0 is passed on; a refused one ends here.
      if (data && data[tarvik::result] == 0) pass_to_main_window(code, argument, data);
      break;
    default:
      if (debug_window) debug_window->on_machine_event(code, argument, data);
      break;
  }
}

void MACHINE::on_auxiliary(uint32_t value1, uint32_t value2) {
  // The value travels in the data pointer, as the event function has no second number.
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a number, never read through.
  pass_to_main_window(EVENT_AUXILIARY, value1, reinterpret_cast<uint8_t*>(uintptr_t(value2)));
}

void MACHINE::show_debug_window() {
  if (!debug_window) debug_window.reset(make_debug_window(machineInfo.get()));
  if (debug_window) debug_window->show_window();
}

void MACHINE::show_machine_window(const char* caption) {
  // An existing window is only shown again, so a new caption has no effect until disconnect has
  // removed the window.
  if (!machine_window) {
    MachineWindowArgs args;
    args.command_machine = command_machine.get();
    args.machine_info = machineInfo.get();
    // This pointer is good only until connect assigns database_folder again; disconnect removes
    // the window before that.
    args.database_folder = database_folder.c_str();
    args.log_database_path = log_database_path;
    args.caption = caption;
    args.display_icon = display_icon;
    machine_window.reset(make_machine_window(args));
    if (!machine_window) return;
    if (machineInfo->support_LogRecord() == 1) {
      machine_window->show_log_count(next_log_number(*machineInfo));
    }
  }
  command_machine->window_open = 1;
  command_machine->flag_full_refresh = 1;
  machine_window->show_window();
}

void MACHINE::on_Tarvik_info(const uint8_t* reply) {
  if (!reply || reply[tarvik::result] != 0) return;
  // The check converts numbers in place, so it works on this object's copy and leaves the reply as
  // it was.
  std::memcpy(Tarvik_info.data(), reply, TARVIK_INFO_SIZE);
  if (!check_Tarvik_info_block(Tarvik_info.data())) {
    // Zeroing also sets max_image_qty to 0, which makes on_Tarvik_existTable return without
    // copying anything.
    Tarvik_info.fill(0);
    return;
  }
  const uint8_t* b = Tarvik_info.data();
  // The extra zero byte ends the string even when the text fills all 64 bytes of the field.
  char symbol[tarvik::identifySymbol_width + 1] = {};
  std::memcpy(symbol, b + tarvik::identifySymbol, tarvik::identifySymbol_width);
  char version[tarvik::version_width + 1] = {};
  std::memcpy(version, b + tarvik::version, tarvik::version_width);
  uint64_t sectors;
  std::memcpy(&sectors, b + tarvik::dw_hddTotalSectorQty, 8);
  debug_printf("identifySymbol=[%s]", symbol);
  debug_printf("version       =[%s]", version);
  debug_printf("dw_hddTotalSectorQty   = %d", int32_t(uint32_t(sectors)));
  debug_printf("byteQty_per_hddSector  = %d", int32_t(tarvik_u32(b, tarvik::byteQty_per_hddSector)));
  debug_printf("max_image_qty          = %d", int32_t(tarvik_u32(b, tarvik::max_image_qty)));
  debug_printf("max_dataBank_qty       = %d", int32_t(tarvik_u32(b, tarvik::max_dataBank_qty)));
  debug_printf("SectorQty_per_dataBank = %d", int32_t(tarvik_u32(b, tarvik::SectorQty_per_dataBank)));
  debug_printf("free_image_qty         = %d", int32_t(tarvik_u32(b, tarvik::free_image_qty)));
  debug_printf("free_dataBank_qty      = %d", int32_t(tarvik_u32(b, tarvik::free_dataBank_qty)));
  if (machine_window) machine_window->show_image_bank_info(b);
}

void MACHINE::on_Tarvik_existTable(const uint8_t* reply) {
  if (!reply) return;
  if (reply[tarvik::result] != 0) {
    Tarvik_existTable.fill(0);
    return;
  }
  // The reply's entry count comes from the stored info block, so on_Tarvik_info must have accepted
  // a block first.
  uint32_t count = tarvik_u32(Tarvik_info.data(), tarvik::max_image_qty);
  if (count == 0) return;
  if (count > TARVIK_EXIST_TABLE_SIZE) count = TARVIK_EXIST_TABLE_SIZE;  // all the table holds
  std::memcpy(Tarvik_existTable.data(), reply + 4, count);
  debug_printf("Tarvik_existTable[%d] =", int(count));
  std::string line;
  // A cell takes at most four characters, a space and up to three digits as in " 255".
  line.reserve(count * 4);
  char cell[8];
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(cell, sizeof cell, " %d", Tarvik_existTable[i]);
    line += cell;
  }
  write_debug_line(line.c_str());
}

int MACHINE::open_log_database() {
  std::string note;
  int result = ::open_log_database(log_database_path, *machineInfo, &note);
  if (!note.empty()) write_debug_line(note.c_str());
  return result;
}

bool MACHINE::create_log_database() { return ::create_log_database(log_database_path); }

void MACHINE::report_log_store(const LogStoreResult& result) {
  for (const std::string& line : result.debug_lines) write_debug_line(line.c_str());
  for (const std::string& text : result.messages) show_message(LOG_STORE_CAPTION, text.c_str(), MB_OK);
}

bool MACHINE::on_log_record(uint32_t length, uint8_t* record) {
  LogStoreResult result = log_store.store(log_database_path, *machineInfo, record, length);
  report_log_store(result);
  // The count is read after the store call, so it reflects the outcome for this record.
  if (machine_window) {
    machine_window->show_log_count(next_log_number(*machineInfo));
    // Only a stored record gets a row; one not stored is fetched again later.
    if (result.stored) machine_window->add_log_record(result.record.data(), result.length);
  }
  // The engine acts on acknowledged, while the window row above depends on stored.
  return result.acknowledged;
}

// Lets log_fetch_decision tell an empty database from one holding record 0. With first number 0,
// five records and a last stored number of 0, false starts the fetch at 0 and true at 1.
bool MACHINE::log_database_has_records() { return log_database_holds_record(log_database_path, *machineInfo); }

std::string MACHINE::database_error_text(int code) { return ::database_error_text(code); }
