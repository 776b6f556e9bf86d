// Time helpers read through the injectable clock.
#pragma once
#include <cstdint>
#include <string>

struct LocalTime;

// The seconds field 0..59 of the local time.
int32_t get_current_second();

// The local time as asctime writes it, English names whatever the locale,
// ending with a newline; the buffer is overwritten by the next call.
const char* get_current_time_text();
// One reading of the clock in the same form.
std::string asctime_text(const LocalTime& t);
