// The log viewer's grid as plain texts: column headings and widths, and the
// eight cells of one record row. The Qt viewer only shows them.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "log/log_record.h"

inline constexpr int LOG_GRID_COLUMNS = 8;
using LogRowCells = std::array<std::string, LOG_GRID_COLUMNS>;

// Heading of a column 0..7; column 7 depends on the machine's deviceType.
const char* log_column_heading(int column, uint8_t deviceType);
// Design width of a column in pixels.
int log_column_width(int column);
// The widest texts a column may have to show in full: the record number,
// the result and the capacity of the largest field values of the record
// layout; empty for the other columns.
std::vector<std::string> log_column_widest_texts(int column, bool record256);

LogRowCells log_row_cells_128(const LOG_RECORD_128& converted);
LogRowCells log_row_cells_256(const LOG_RECORD_256& record);
// A record as stored in the file (a 128-byte one is converted on a copy).
LogRowCells log_row_cells(const uint8_t* stored, bool record256);
