// The one injectable clock: a monotonic millisecond tick and the local date and
// time with its milliseconds field. Nothing else reads the system clock, so
// tests can run a 6 s time-out or a month change without waiting.
#pragma once
#include <cstdint>

struct LocalTime {
  int year = 1970;   // four digits
  int month = 1;     // 1..12
  int day = 1;       // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int weekday = 4;   // 0 = Sunday
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint32_t tick_ms() = 0;        // wraps at 2^32, callers subtract unsigned
  virtual LocalTime local_time() = 0;
};

// The system clock (steady clock and the local time zone).
Clock& system_clock();

// The clock in use: hooks().clock, the system clock when that is empty (or gives null).
Clock& current_clock();

// A clock that moves only when told to; local time advances with the tick.
class FakeClock : public Clock {
 public:
  explicit FakeClock(LocalTime start = LocalTime{2024, 5, 17, 10, 20, 30, 0, 5});
  uint32_t tick_ms() override { return tick_; }
  LocalTime local_time() override;
  void advance_ms(uint32_t ms);
  void set_local_time(const LocalTime& t);  // keeps the tick
  void set_tick(uint32_t tick) { tick_ = tick; }

 private:
  uint32_t tick_ = 1000;
  LocalTime base_;
  uint64_t base_ms_since_tick_ = 0;  // ms elapsed since base_ was set
};

// Days since 1970-01-01 and back, for the fake clock and the date texts.
int64_t days_from_civil(int year, int month, int day);
void civil_from_days(int64_t days, int& year, int& month, int& day);
// The seconds since 1970-01-01 00:00:00 of a local date and time, as if it were UTC.
int64_t calendar_seconds(const LocalTime& t);
