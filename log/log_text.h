// The text of a log record: the line the daily text file and the report write,
// and the small texts (time, size, speed, function, result, CID) the viewer's
// cells are built from. Fields print in their own 32- or 64-bit widths.
#pragma once
#include <cstdint>
#include <string>

#include "log/log_record.h"

// Indexed by FUNCTION_CODE 0..89.
extern const char* const log_function_names[90];
// The entry of a code, or "Function(%d)" above 89.
std::string log_function_name(uint8_t code);

std::string seconds_to_text(uint64_t seconds);
std::string sectors_to_size_text(uint32_t sectors, uint16_t bytes_per_sector);
std::string sectors64_to_size_text(uint64_t sectors, uint16_t bytes_per_sector);
std::string rate_to_speed_text(uint32_t sectors_per_second, uint16_t bytes_per_sector);

std::string function_text_128(const LOG_RECORD_128& converted);
std::string function_text_256(const LOG_RECORD_256& record);
std::string result_text_128(const LOG_RECORD_128& converted);
std::string result_text_256(const LOG_RECORD_256& record);

struct CID_INFO {
  uint32_t serial = 0;
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t MID = 0;
  char OID[2] = {0, 0};
  char name[6] = {0, 0, 0, 0, 0, 0};  // not terminated; SD uses the first 5
  uint8_t revisionMajor = 0;
  uint8_t revisionMinor = 0;
};
inline constexpr int CID_KIND_SD = 1;
inline constexpr int CID_KIND_MMC = 2;
void decode_CID(int kind, const uint8_t* cid, CID_INFO& out);

// Pieces shared by the line and the viewer's cells.
std::string log_date_time_text(int year_byte, int month, int day, int hour, int minute, int second);
std::string job_time_text_128(const LOG_RECORD_128& converted);
std::string job_time_text_256(const LOG_RECORD_256& record);
std::string capacity_cell_128(const LOG_RECORD_128& converted);  // "%s(%lu)"
std::string capacity_cell_256(const LOG_RECORD_256& record);
// True when a burn-in record shows its burn-in details instead of its target.
bool shows_burn_in_details_128(const LOG_RECORD_128& converted);
bool shows_burn_in_details_256(const LOG_RECORD_256& record);
std::string burn_in_details_128(const LOG_RECORD_128& converted);
std::string burn_in_details_256(const LOG_RECORD_256& record);
// The line adds the CID bytes after an SD or MMC card's decoded fields; the
// viewer does not.
std::string target_details_128(const LOG_RECORD_128& converted, bool with_cid_bytes);
std::string target_details_256(const LOG_RECORD_256& record);
// The capacity-check size found, or empty when the record shows none.
bool shows_real_size_128(const LOG_RECORD_128& converted);
bool shows_real_size_256(const LOG_RECORD_256& record);

// One record as one line, without line end.
std::string LogRecord128_to_text(const LOG_RECORD_128& converted);
std::string LogRecord256_to_text(const LOG_RECORD_256& record);
// A record as stored in the file: converts a copy of a 128-byte one first.
std::string convert_To_Text(const uint8_t* stored, bool record256);
