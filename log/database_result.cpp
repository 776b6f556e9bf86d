// Names of the database result codes and the padded header fields.
#include "log/database_result.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Turns result codes into printable names and header texts into fixed-width, blank-filled fields
// for writing and comparing log database headers.
std::string database_result_name(int code) {
  static const char* const kNames[8] = {"PASS",
                                        "DATABASE_NOT_EXIST",
                                        "MEMORY_NOT_ENOUGH_FOR_DATABASE",
                                        "DATABASE_CORRUPT",
                                        "DATABASE_WRONG_TITLE",
                                        "DATABASE_WRONG_VERSION",
                                        "DATABASE_CREATE_FAIL",
                                        "DATABASE_WRITE_FAIL"};
  // The table index is the enum value, so a new code needs both its entry and this bound.
  if (code >= 0 && code <= 7) return kNames[code];
  char text[48];
  std::snprintf(text, sizeof text, "unknown error code (%d)", code);
  return text;
}

std::string padded_database_field(const char* text, unsigned width) {
  std::string field(text, std::min<size_t>(std::strlen(text), width));
  field.resize(width, ' ');
  return field;
}
