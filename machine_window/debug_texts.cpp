// The diagnostic window's names, its port rows and its port store.
#include "machine_window/debug_texts.h"

#include <algorithm>
#include <cstdio>

#include "machine_window/c_locale.h"

namespace {

// Turns machine messages into the texts of a diagnostic grid. A delivery enters through
// on_machine_message: a status sets the two edit texts, while port records are merged into the
// view's own store and the rows of the ports they cover are formatted again from that store.
// Formatting works on one stored record at a time and leaves a cell blank where its value does not
// apply. Changed rows and edits are noted as they are written, and the window collects those notes
// with the two take_ methods, which also clear them.
struct CodeName {
  uint32_t code;
  const char* name;
};

// The codes have gaps (18, 19 and 29 to 31, for example), so the table is searched by code and
// must not be indexed with it.
constexpr CodeName kFunctionNames[] = {
    {0, "NOTHING"},
    {1, "COPY"},
    {2, "TEST_COPY"},
    {3, "VERIFY"},
    {4, "COMPARE"},
    {5, "COPY_AND_COMPARE"},
    {6, "ASYNC_COPY"},
    {7, "ASYNC_TEST_COPY"},
    {8, "ASYNC_VERIFY"},
    {9, "ASYNC_COMPARE"},
    {10, "ASYNC_COPY_AND_COMPARE"},
    {11, "QUICK_ERASE"},
    {12, "FULL_ERASE"},
    {13, "DoD_ERASE"},
    {14, "H3_TEST"},
    {15, "H5_TEST"},
    {16, "CAPACITY_CHECK"},
    {17, "A2_FAKE_PICKER"},
    {20, "MEASURE_SPEED"},
    {21, "SHOW_DEVICE_INFO"},
    {22, "BURN_IN"},
    {23, "BURN_IN_COPY_COMPARE"},
    {24, "FORMAT_AUTO"},
    {25, "FORMAT_FAT16"},
    {26, "FORMAT_FAT32"},
    {27, "VERIFY_AND_FORMAT"},
    {28, "CHECK_VIRUS"},
    {32, "H6_TEST"},
    {71, "COPY(T)"},
    {72, "COMPARE(T)"},
    {73, "COPY_AND_COMPARE(T)"},
    {84, "COPY(WP)"},
    {85, "COPY_AND_COMPARE(WP)"},
};

// Codes 4, 13 and 14 share one text. 11 and 12 have no entry, so debug_state_text shows them as
// numbers.
constexpr CodeName kStateNames[] = {
    {1, "Reading Master"}, {2, "Compare Master"}, {3, "Wait Target"},       {4, "WORKING"},
    {5, "Work End"},       {6, "Show Result"},    {7, "Power Off"},         {8, "Erase SD"},
    {9, "Write Secure Data"}, {10, "Finish !"},   {13, "WORKING"},          {14, "WORKING"},
};

struct Column {
  const char* heading;
  int32_t width;
};

constexpr int32_t D = DEBUG_DEFAULT_COLUMN_WIDTH;
constexpr Column kColumns[DEBUG_GRID_COLUMNS] = {
    {"", D},
    {"usbCardStatus", 40},
    {"chipStatus", 40},
    {"cardExist", 40},
    {"inWorking", 40},
    {"RWC", 40},
    {"Asyn(result)", D},
    {"Capacity", 100},
    {"addr", 100},
    {"completeSector", 100},
    {"Write(Sec)", D},
    {"Comp(Sec)", D},
    {"Real Capacity", D},
    {"Speed", 100},
    {"R Speed", D},
    {"W Speed", D},
    {"subProcess", D},
    {"Loop", D},
    {"R Loop", D},
    {"Life", D},
    {"", D},
    {"", D},
    {"", D},
};

// The grid has a row per port the window can keep.
constexpr uint32_t kMaxRows = MAX_PORT_PER_MACHINE + 1;

// Linear search in which the first match wins; null tells the caller to fall back to the number.
const char* find_name(const CodeName* table, size_t n, uint32_t code) {
  for (size_t i = 0; i < n; ++i)
    if (table[i].code == code) return table[i].name;
  return nullptr;
}

std::string decimal(int64_t v) { return std::to_string(v); }

// MB(f): unsigned division, the low 32 bits printed as a signed number.
std::string megabytes(uint64_t field, uint32_t sectors_per_mb) {
  char s[32];
  // sectors_per_mb must not be zero; make_debug_port_row tests it first. With 2048 sectors per MB
  // a field of 4096000 gives "2000MB", while a quotient of 3000000000 prints as "-1294967296MB".
  std::snprintf(s, sizeof s, "%dMB", int32_t(uint32_t(field / sectors_per_mb)));
  return s;
}

std::string rate(uint32_t field, uint32_t sectors_per_mb) {
  // %.1f takes its decimal separator from the current locale, so this object has to live until the
  // text is formatted.
  CLocaleScope c_locale;
  char s[64];
  std::snprintf(s, sizeof s, "%.1fMB", double(field) / double(sectors_per_mb));
  return s;
}

// cell() returns a reference, so its out-of-range answer needs a string that outlives the call.
const std::string kEmpty;

}  // namespace

const char* debug_function_name(uint32_t code) {
  return find_name(kFunctionNames, std::size(kFunctionNames), code);
}

std::string debug_function_text(uint32_t code) {
  const char* name = debug_function_name(code);
  return name ? std::string(name) : decimal(code);
}

std::string debug_state_text(uint32_t state) {
  const char* name = find_name(kStateNames, std::size(kStateNames), state);
  return name ? std::string(name) : decimal(state);
}

const char* debug_column_heading(uint32_t column) {
  return column < DEBUG_GRID_COLUMNS ? kColumns[column].heading : "";
}

int32_t debug_column_width(uint32_t column) {
  return column < DEBUG_GRID_COLUMNS ? kColumns[column].width : DEBUG_DEFAULT_COLUMN_WIDTH;
}

std::string debug_port_number_text(uint32_t port) {
  char s[24];
  // Three digits are a minimum width: port 0 gives "#001" and port 999 gives "#1000".
  std::snprintf(s, sizeof s, "#%03d", int(port + 1));
  return s;
}

DebugPortRow make_debug_port_row(const PORT_RECORD& r) {
  DebugPortRow row;
  // Without a card the row is blanked, except at usbCardStatus 52, which still shows its numbers.
  // The blanks reach through the last column, so they replace whatever an earlier record left
  // there.
  if (r.cardExist() == 0 && r.usbCardStatus() != 52) {
    for (uint32_t c = 1; c < DEBUG_GRID_COLUMNS; ++c) row.cells[c] = " ";
    row.last_column = DEBUG_GRID_COLUMNS - 1;
    return row;
  }
  const bool working = r.inWorking() != 0;
  // Zero sectors per MB would divide by zero below, so the size and speed cells become blank
  // instead.
  const uint32_t spm = r.sectorsPerMB();
  auto& c = row.cells;
  c[1] = decimal(r.usbCardStatus());
  c[2] = decimal(r.chipStatus());
  c[3] = decimal(r.cardExist());
  c[4] = working ? "Yes" : " ";
  // readPhase is tested first: when it is zero the cell says "Write" whatever comparePhase holds.
  c[5] = r.readPhase() == 0 ? "Write" : (r.comparePhase() != 0 ? "Comp" : "Read");
  // The result shows once work has stopped; the two seconds cells below do the opposite and show
  // while work is running.
  c[6] = working ? " " : (r.result() != 0 ? "PASS" : "FAIL");
  c[7] = spm ? megabytes(r.capacity(), spm) : " ";
  c[8] = spm ? megabytes(r.addr(), spm) : " ";
  c[9] = spm ? megabytes(r.completeSector(), spm) : " ";
  c[10] = working ? decimal(r.u16(pr::writeSeconds)) : " ";
  c[11] = working ? decimal(r.u16(pr::compareSeconds)) : " ";
  c[12] = spm ? megabytes(r.realCapacity(), spm) : " ";
  c[13] = spm ? rate(r.speed(), spm) : " ";
  c[14] = spm ? rate(r.rSpeed(), spm) : " ";
  c[15] = spm ? rate(r.wSpeed(), spm) : " ";
  c[16] = decimal(r.u8(pr::subProcess));
  c[17] = decimal(int32_t(r.loop()));
  c[18] = decimal(r.u16(pr::rLoop));
  c[19] = decimal(r.life());
  // Columns 20 to 22 are left out, so show_port_row does not touch them for a filled row.
  row.last_column = 19;
  return row;
}

DebugView::DebugView(const MACHINE_INFO* info) {
  if (info) info_ = *info;
  // One row is added for the headings. The sum is made in 64 bits so that a huge quantity cannot
  // wrap to zero before the cap; a quantity of 0 still gives one row, which the heading loop
  // needs.
  const uint32_t rows = uint32_t(std::min<uint64_t>(uint64_t(info_.maxDeviceQty()) + 1, kMaxRows));
  cells_.resize(rows);
  for (uint32_t c = 0; c < DEBUG_GRID_COLUMNS; ++c) cells_[0][c] = debug_column_heading(c);
  for (uint32_t r = 1; r < rows; ++r) cells_[r][0] = debug_port_number_text(r - 1);
}

std::string DebugView::caption() const {
  char tail[48];
  std::snprintf(tail, sizeof tail, " (Total %d Port)", int32_t(info_.maxDeviceQty()));
  return info_.nickName() + tail;
}

const std::string& DebugView::cell(uint32_t row, uint32_t column) const {
  if (row >= cells_.size() || column >= DEBUG_GRID_COLUMNS) return kEmpty;
  return cells_[row][column];
}

void DebugView::on_machine_message(uint32_t kind, const uint8_t* data, const PORT_DATA* descriptor) {
  if (kind == PORT_DATA_STATUS) {
    show_status(data);
  } else if (kind == PORT_DATA_RECORDS && descriptor) {
    const uint8_t* records = descriptor->records ? descriptor->records : data;
    store_port_data(descriptor->record_type, descriptor->first_port, records, descriptor->record_count,
                    descriptor->record_bytes);
  }
}

void DebugView::show_status(const uint8_t* status28) {
  if (!status28) return;
  // Bytes 2 and 3 are read, so a non-null status must have at least four bytes.
  job_text_ = debug_function_text(status28[2]);
  status_text_ = debug_state_text(status28[3]);
  edits_changed_ = true;
}

uint32_t DebugView::store_port_data(uint32_t format, uint32_t first, const uint8_t* records, uint32_t count,
                                    uint32_t record_bytes) {
  // This test must come before the subtraction below, which would wrap for a larger first. With
  // 256 slots, first 250 and count 10 leave 6 records.
  if (first >= MAX_PORT_PER_MACHINE) return 0;
  count = std::min(count, MAX_PORT_PER_MACHINE - first);
  // Types 10 and up (11 among them) are not this window's; they are walked but not read.
  const uint32_t size = (format >= 1 && format <= 9) ? port_update_size(format) : 0;
  // Clips to whole records: 100 bytes at size 24 give 4. With size 0 the count stays as it is, and
  // those ports are redrawn from the unchanged store.
  if (size != 0) count = records == nullptr ? 0 : std::min(count, record_bytes / size);
  const bool same_byte_order = info_.flag_same_byte_order() == 1;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t port = first + i;
    // The merge must come before show_port_row, which formats from the store.
    if (size != 0) merge_port_update(format, records + size_t(i) * size, same_byte_order, store_[port]);
    show_port_row(port);
  }
  return count;
}

void DebugView::show_port_row(uint32_t port) {
  const uint32_t row = port + 1;
  // A port can have a slot in the store but no row in the grid, when the machine has fewer ports;
  // its data is kept and nothing is drawn.
  if (port >= MAX_PORT_PER_MACHINE || row >= cells_.size()) return;
  const DebugPortRow r = make_debug_port_row(store_[port]);
  // Starts at 1 so that the port number written by the constructor stays.
  for (uint32_t c = 1; c <= r.last_column; ++c) cells_[row][c] = r.cells[c];
  // A row drawn several times between two collections is listed once, in the order of its first
  // change.
  if (std::find(changed_rows_.begin(), changed_rows_.end(), row) == changed_rows_.end()) changed_rows_.push_back(row);
}

std::vector<uint32_t> DebugView::take_changed_rows() {
  std::vector<uint32_t> rows;
  // The swap hands over the list and leaves the member empty for the next round.
  rows.swap(changed_rows_);
  return rows;
}

bool DebugView::take_edits_changed() {
  const bool changed = edits_changed_;
  edits_changed_ = false;
  return changed;
}
