/*
 * Supplies the time through one interface, from the system or from a settable fake, and converts
 * between civil dates and day counts. current_clock asks the hook on each call and falls back to
 * the system clock. The fake keeps a base date plus elapsed milliseconds and rebuilds the date
 * through both conversions when asked.
 */
#include "common/clock.h"

#include <chrono>
#include <ctime>

#include "common/hooks.h"

namespace {
class SystemClock : public Clock {
 public:
  uint32_t tick_ms() override {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }
  LocalTime local_time() override {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t secs = std::time_t(ms / 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     int(ms % 1000), tm.tm_wday};
  }
};
}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

Clock& current_clock() {
  Clock* clock = hooks().clock();
  return clock ? *clock : system_clock();
}

int64_t calendar_seconds(const LocalTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + int64_t(t.hour) * 3600 + int64_t(t.minute) * 60 + t.second;
}

int64_t days_from_civil(int year, int month, int day) {
  // January and February count as the last months of the previous year, which puts the leap day at
  // the year's end: 2024-02-29 becomes year 2023 with doy 365.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = unsigned(year - era * 400);
  const unsigned doy = unsigned((153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1);
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void civil_from_days(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  // C++ division truncates toward zero, so negative values are shifted by 146096 first to round
  // down to the earlier 400-year era.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = int(doy - (153 * mp + 2) / 5 + 1);
  month = int(mp < 10 ? mp + 3 : mp - 9);
  year = int(y + (month <= 2));
}

FakeClock::FakeClock(LocalTime start) : base_(start) {}

void FakeClock::advance_ms(uint32_t ms) {
  tick_ += ms;
  base_ms_since_tick_ += ms;
}

void FakeClock::set_local_time(const LocalTime& t) {
  base_ = t;
  base_ms_since_tick_ = 0;
}

LocalTime FakeClock::local_time() {
  // Elapsed time is added to the time of day and whole days carry over: 23:59:59.500 plus 600 ms
  // gives the next day at 00:00:00.100.
  int64_t day_ms = ((int64_t(base_.hour) * 60 + base_.minute) * 60 + base_.second) * 1000 + base_.millisecond +
                   int64_t(base_ms_since_tick_);
  int64_t days = days_from_civil(base_.year, base_.month, base_.day) + day_ms / 86400000;
  day_ms %= 86400000;
  LocalTime t;
  civil_from_days(days, t.year, t.month, t.day);
  t.hour = int(day_ms / 3600000);
  t.minute = int(day_ms / 60000 % 60);
  t.second = int(day_ms / 1000 % 60);
  t.millisecond = int(day_ms % 1000);
  // Adding 11 keeps the value positive for days before 1970: day 0 gives 4, day -1 gives 3.
  t.weekday = int(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return t;
}
