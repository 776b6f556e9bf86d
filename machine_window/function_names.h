// The machine window's names of the machine functions, the job title formed
// from a status, and the job statistics of a statistics packet.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The window's name of a function code, or its decimal number.
std::string get_function_name(int32_t code);

struct JobTitle {
  std::string title;
  bool master = false;  // the second title becomes "Master" (nothing clears it again)
};
// From a 28-byte status: byte 2 the function, byte 6 the option bits.
JobTitle make_job_title(const uint8_t* status28);

// A statistics packet (at least 26 bytes) whose CRC16 over bytes 3..23 matches
// the big-endian value at 24 goes into status28: function and state into bytes
// 2 and 3, the three counters in host order into the u32 fields at 8, 12, 16.
// Returns false, changing nothing, for a short or damaged packet.
bool apply_statistics_packet(const uint8_t* packet, size_t length, uint8_t* status28);

struct JobStatisticsTexts {
  std::string pass;
  std::string fail;
  std::string failure_rate;
  std::string yield;
  std::string remaining;       // empty without a target
  bool remaining_red = false;  // the target is reached
};
// The texts of a status block as apply_statistics_packet leaves it (pass at 12,
// fail at 16, host order); target is the job's total quantity, 0 for none.
// Returns false (texts untouched) when the block shows no function.
bool make_job_statistics_texts(const uint8_t* status28, int32_t target, JobStatisticsTexts& texts);
