// Cell texts of the log viewer, built from the same pieces as the record line.
#include "log/log_cells.h"

#include <cinttypes>
#include <cstdio>

#include "log/log_text.h"

// Builds the log viewer's grid as plain texts, from column headings and widths to the eight cells
// of a record row. A stored record enters through log_row_cells, which picks the layout and hands
// the decoded record to the 128- or 256-byte builder. Both builders fill the same column order
// that the headings and widths use, so moving a column means changing all of them together. The
// widest texts come from the same cell functions, run on records filled with extreme values.
const char* log_column_heading(int column, uint8_t deviceType) {
  static const char* const kHeadings[7] = {"  No.", "Date-Time", "Port", "Result", "Function", "RUN Time",
                                           "Capacity(Sector)"};
  if (column >= 0 && column < 7) return kHeadings[column];
  if (column != 7) return "";
  switch (deviceType) {
    case 3: case 4: case 6:
      return "MID OID Name Revision  YearMonth Serial No.";
    case 2: case 7: case 8: case 9: case 15: case 16:
      return "VID-PID-Serial No.";
    case 5:
      return "Model,Version,SerialNo.";
    default:
      return "media info";
  }
}

int log_column_width(int column) {
  static const int kWidths[LOG_GRID_COLUMNS] = {50, 180, 40, 130, 350, 70, 160, 540};
  return (column >= 0 && column < LOG_GRID_COLUMNS) ? kWidths[column] : 0;
}

namespace {
std::string number_cell(uint32_t logNo) {
  char text[24];
  // Numbers show one higher than stored, so 0 reads 00001. Widening before the addition keeps
  // 0xFFFFFFFF from wrapping to 00000; it reads 4294967296.
  std::snprintf(text, sizeof text, "%05" PRIu64, uint64_t(logNo) + 1);
  return text;
}
}  // namespace

LogRowCells log_row_cells_128(const LOG_RECORD_128& r) {
  LogRowCells cells;
  cells[0] = number_cell(r.logNo());
  cells[1] = log_date_time_text(r.year(), r.month(), r.day(), r.hour(), r.minute(), r.second());
  cells[2] = std::to_string(r.portNo());
  cells[3] = result_text_128(r);
  cells[4] = function_text_128(r);
  cells[5] = job_time_text_128(r);
  cells[6] = capacity_cell_128(r);
  cells[7] = shows_burn_in_details_128(r) ? burn_in_details_128(r) : target_details_128(r, false);
  // The real size is added after either kind of details, so it must follow the choice above.
  if (shows_real_size_128(r)) cells[7] += ",Real Size=" + sectors_to_size_text(r.dataSize(), r.sectorSize());
  return cells;
}

LogRowCells log_row_cells_256(const LOG_RECORD_256& r) {
  LogRowCells cells;
  cells[0] = number_cell(r.logNo());
  cells[1] = log_date_time_text(r.year(), r.month(), r.day(), r.hour(), r.minute(), r.second());
  cells[2] = std::to_string(r.portNo());
  cells[3] = result_text_256(r);
  cells[4] = function_text_256(r);
  cells[5] = job_time_text_256(r);
  cells[6] = capacity_cell_256(r);
  cells[7] = shows_burn_in_details_256(r) ? burn_in_details_256(r) : target_details_256(r);
  // This layout's data size goes through the 64-bit conversion, unlike the 128-byte builder's.
  if (shows_real_size_256(r)) cells[7] += ",Real Size=" + sectors64_to_size_text(r.dataSize(), r.sectorSize());
  return cells;
}

LogRowCells log_row_cells(const uint8_t* stored, bool record256) {
  if (record256) return log_row_cells_256(LOG_RECORD_256::from_stored(stored));
  return log_row_cells_128(LOG_RECORD_128::from_stored(stored));
}

namespace {

// Where a record layout keeps the fields the widest texts are made from.
struct WidestOffsets {
  // Byte positions within raw, which let one template patch either layout.
  size_t functionCode, result, sectorSize;
};

// r holds the largest record number, failure address and capacity.
template <typename Record, typename Cells, typename Result, typename Capacity>
std::vector<std::string> widest_texts(int column, Record r, WidestOffsets at, Cells cells, Result result,
                                      Capacity capacity) {
  // (function, result) pairs that give the longest result words, and the
  // failure with the largest address
  static const uint8_t kResults[][2] = {{1, 2}, {1, 17}, {14, 38}, {14, 39}, {1, 1}, {38, 255}};
  static const uint16_t kSectorSizes[] = {1, 512, 4096, 65535};
  std::vector<std::string> texts;
  if (column == 0) texts.push_back(cells(r)[0]);
  if (column == 3) {
    for (const auto& fr : kResults) {
      // r is a by-value copy, so each pair overwrites the last while the caller's largest failure
      // address stays in place for the {38, 255} case.
      r.raw[at.functionCode] = fr[0];
      r.raw[at.result] = fr[1];
      texts.push_back(result(r));
    }
  }
  if (column == 6) {
    // All four sector sizes are returned because the longest capacity text need not come from the
    // largest one; the caller has to compare them.
    for (uint16_t s : kSectorSizes) {
      put_LE_u16(&r.raw[at.sectorSize], s);
      texts.push_back(capacity(r));
    }
  }
  return texts;
}

}  // namespace

std::vector<std::string> log_column_widest_texts(int column, bool record256) {
  if (record256) {
    LOG_RECORD_256 r;
    // Fields go into raw in little-endian order, already in decoded form, so from_stored is not
    // involved. Failure address and capacity take 64 bits here but 32 in the 128-byte layout.
    put_LE_u32(&r.raw[lr256::logNo], 0xFFFFFFFFu);
    put_LE_u64(&r.raw[lr256::failAddress], ~uint64_t(0));
    put_LE_u64(&r.raw[lr256::capacity], ~uint64_t(0));
    return widest_texts(column, r, {lr256::functionCode, lr256::result, lr256::sectorSize}, log_row_cells_256,
                        result_text_256, capacity_cell_256);
  }
  LOG_RECORD_128 r;
  put_LE_u32(&r.raw[lr128::logNo], 0xFFFFFFFFu);
  put_LE_u32(&r.raw[lr128::failAddress], 0xFFFFFFFFu);
  put_LE_u32(&r.raw[lr128::capacity], 0xFFFFFFFFu);
  return widest_texts(column, r, {lr128::functionCode, lr128::result, lr128::sectorSize}, log_row_cells_128,
                      result_text_128, capacity_cell_128);
}
