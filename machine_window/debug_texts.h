// The diagnostic window without any widget: its own function and state names,
// its grid of raw port numbers and the port store it keeps apart from the
// machine window's.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/machine_info.h"
#include "link/port_data.h"
#include "machine_window/port_record.h"

inline constexpr uint32_t DEBUG_GRID_COLUMNS = 23;
inline constexpr int32_t DEBUG_DEFAULT_COLUMN_WIDTH = 64;

// The window's name of a function code, or null when it has none.
const char* debug_function_name(uint32_t code);
// The name, or the code in decimal.
std::string debug_function_text(uint32_t code);
// The name of a machine state, or the state in decimal.
std::string debug_state_text(uint32_t state);

// Heading (row 0) and width of a grid column; columns 0 and 20 to 22 have no heading.
const char* debug_column_heading(uint32_t column);
int32_t debug_column_width(uint32_t column);
// "#%03d" of the 1-based port number.
std::string debug_port_number_text(uint32_t port);

// The cells of one port's row. Columns 1 to last_column are written, the others
// keep what they held.
struct DebugPortRow {
  std::array<std::string, DEBUG_GRID_COLUMNS> cells;
  uint32_t last_column = 0;
};
DebugPortRow make_debug_port_row(const PORT_RECORD& record);

// The window's state: caption, edits, grid cells and port store.
class DebugView {
 public:
  // info null: the window made at start without a machine (a zero record).
  explicit DebugView(const MACHINE_INFO* info);

  const MACHINE_INFO& machine_info() const { return info_; }
  std::string caption() const;  // bytes of the machine's nickname
  uint32_t row_count() const { return uint32_t(cells_.size()); }
  const std::string& cell(uint32_t row, uint32_t column) const;
  const std::string& job_text() const { return job_text_; }
  const std::string& status_text() const { return status_text_; }

  // One delivery; data is the status for kind 1, the records come through
  // descriptor for kind 2 (data when its records are null). Other kinds are ignored.
  void on_machine_message(uint32_t kind, const uint8_t* data, const PORT_DATA* descriptor);
  void show_status(const uint8_t* status28);
  // Merges record types 1 to 9 (clipped to record_bytes and the 256 slots); every
  // port in the delivery gets its row redrawn. Returns the records walked.
  uint32_t store_port_data(uint32_t format, uint32_t first, const uint8_t* records, uint32_t count,
                           uint32_t record_bytes);
  void show_port_row(uint32_t port);

  const PortRecordStore& records() const { return store_; }

  // Rows and edits written since the window last copied them.
  std::vector<uint32_t> take_changed_rows();
  bool take_edits_changed();

 private:
  MACHINE_INFO info_{};
  PortRecordStore store_{};
  std::vector<std::array<std::string, DEBUG_GRID_COLUMNS>> cells_;
  std::string job_text_;
  std::string status_text_;
  std::vector<uint32_t> changed_rows_;
  bool edits_changed_ = false;
};
