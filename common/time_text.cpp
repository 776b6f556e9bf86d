/*
 * Formats a clock reading as fixed English text. get_current_time_text keeps its result in one
 * static string shared by its callers, while asctime_text returns a string of its own.
 */
#include "common/time_text.h"

#include <cstdio>

#include "common/clock.h"

int32_t get_current_second() { return current_clock().local_time().second; }

std::string asctime_text(const LocalTime& t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  // An out-of-range weekday or month falls back to Sun or Jan, which keeps the table lookups in
  // bounds.
  int wd = (t.weekday >= 0 && t.weekday < 7) ? t.weekday : 0;
  int mo = (t.month >= 1 && t.month <= 12) ? t.month - 1 : 0;
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[wd], kMonths[mo], t.day, t.hour,
                t.minute, t.second, t.year);
  return text;
}

const char* get_current_time_text() {
  static std::string text;
  text = asctime_text(current_clock().local_time());
  return text.c_str();
}
