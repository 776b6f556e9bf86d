// Result codes of every reader and writer of the system database and the log
// database files, their names, and the fixed titles both kinds of file begin with.
#pragma once
#include <string>

enum DATABASE_RESULT : int {
  DATABASE_PASS = 0,
  DATABASE_NOT_EXIST = 1,
  MEMORY_NOT_ENOUGH_FOR_DATABASE = 2,
  DATABASE_CORRUPT = 3,
  DATABASE_WRONG_TITLE = 4,
  DATABASE_WRONG_VERSION = 5,
  DATABASE_CREATE_FAIL = 6,
  DATABASE_WRITE_FAIL = 7,
};

// The name of a code; any other value reads "unknown error code (%d)".
std::string database_result_name(int code);

// The maker's attribution both database titles end with, before their blank fill.
inline constexpr const char* DATABASE_ATTRIBUTION = " by Zoze-lux";
// Titles as written, without the blank fill to their 100 bytes.
inline constexpr const char* SYSTEM_DATABASE_TITLE = "Zoze-lux Database for QM24 by Zoze-lux";
inline constexpr const char* LOG_DATABASE_TITLE = "Zoze-lux Database for QM24 LOG by Zoze-lux";
inline constexpr unsigned DATABASE_TITLE_WIDTH = 100;

// A title field as stored: the text, then blanks up to the field's width.
std::string padded_database_field(const char* text, unsigned width);
