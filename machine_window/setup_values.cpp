// The setup record's accessors and tables, and the moves between the record
// and the editor's controls.
#include "machine_window/setup_values.h"

#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "machine_window/c_locale.h"

// Moves a 256-byte setup record between raw bytes, typed fields and the values held by an editor's
// controls. On the way out a field becomes a choice index, a table row or a text; on the way back
// the number and speed texts are compared with what the record itself would show, so both
// directions must format a field alike. The tables supply the combo rows as well as the stored
// values, and the search relies on their ascending order. Texts pass the mask check before they
// are parsed, because the parsers themselves accept loose input.
void MACHINE_SETUP_VALUE::load(const uint8_t* from256) { std::memcpy(bytes.data(), from256, bytes.size()); }
void MACHINE_SETUP_VALUE::store(uint8_t* to256) const { std::memcpy(to256, bytes.data(), bytes.size()); }

uint8_t MACHINE_SETUP_VALUE::u8(uint32_t offset) const { return offset < bytes.size() ? bytes[offset] : 0; }
uint16_t MACHINE_SETUP_VALUE::u16(uint32_t offset) const {
  // The whole field must lie inside the record: offset 254 still reads two bytes, while 255 gives
  // 0 instead of half a field.
  return offset + 2 <= bytes.size() ? get_BE_u16(bytes.data() + offset) : 0;
}
uint32_t MACHINE_SETUP_VALUE::u32(uint32_t offset) const {
  return offset + 4 <= bytes.size() ? get_BE_u32(bytes.data() + offset) : 0;
}
void MACHINE_SETUP_VALUE::set_u8(uint32_t offset, uint8_t value) {
  if (offset < bytes.size()) bytes[offset] = value;
}
void MACHINE_SETUP_VALUE::set_u16(uint32_t offset, uint16_t value) {
  if (offset + 2 <= bytes.size()) put_BE_u16(bytes.data() + offset, value);
}
void MACHINE_SETUP_VALUE::set_u32(uint32_t offset, uint32_t value) {
  // The last offset that fits is 252. A field that would run past the end changes no byte, so
  // there is no partial write.
  if (offset + 4 <= bytes.size()) put_BE_u32(bytes.data() + offset, value);
}

namespace {
// Both arguments are long, so a pattern must use %ld or %lX. A pattern with one conversion ignores
// b, and the result is cut at 31 characters.
std::string format(const char* pattern, long a, long b = 0) {
  char text[32];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}
}  // namespace

const std::array<const char*, STARTUP_MENU_COUNT>& startup_menu_texts() {
  static const std::array<const char*, STARTUP_MENU_COUNT> texts = {
      "1.Copy", "2.Compare", "3.Copy+Compare", "4.Capacity Check", "5.Information",
      "6.Utility", "7.Setup", "8.Burn-In", "9.Log Manager"};
  return texts;
}

// The combo row and the stored byte are different numbers: row 1, "Slower Mode", stores 2. Code
// must go through value in both directions and not save the row index.
const std::array<SetupTableRow, WORKING_MODE_COUNT>& working_mode_list() {
  // positions 1 and 2 are stored crosswise
  static const std::array<SetupTableRow, WORKING_MODE_COUNT> list = {{{"Normal Mode", 0},
                                                                      {"Slower Mode", 2},
                                                                      {"Slowest Mode", 1},
                                                                      {"Faster Mode", 3},
                                                                      {"Fastest Mode", 4}}};
  return list;
}

const std::array<SetupTableRow, BURN_TIME_COUNT>& burn_time_table() {
  // Built once, on the first call. One half-hour row, 23 hour rows and 30 day rows make up the 54
  // of BURN_TIME_COUNT, so a changed loop bound needs a changed count.
  static const std::array<SetupTableRow, BURN_TIME_COUNT> table = [] {
    std::array<SetupTableRow, BURN_TIME_COUNT> t;
    t[0] = {"30 min", 30};
    for (long h = 1; h <= 23; ++h)
      t[size_t(h)] = {h == 1 ? std::string(" 1 hour ") : format("%2ld hours", h), uint32_t(60 * h)};
    // Days follow the 23 hours: row 23 holds 1380 minutes, row 24 holds 1440, and row 53 holds
    // 43200, which still fits the record's 16-bit field.
    for (long d = 1; d <= 30; ++d)
      t[size_t(23 + d)] = {d == 1 ? std::string(" 1 day") : format("%2ld days", d), uint32_t(1440 * d)};
    return t;
  }();
  return table;
}

const std::array<SetupTableRow, ERROR_LIMIT_COUNT>& error_limit_table() {
  // The steps widen as the limit grows, yet the values keep rising across the loops, as
  // find_table_index needs. The rows add up as 1 + 9 + 9 + 21 + 8 + 6 = 54.
  static const std::array<SetupTableRow, ERROR_LIMIT_COUNT> table = [] {
    std::array<SetupTableRow, ERROR_LIMIT_COUNT> t;
    size_t row = 0;
    t[row++] = {"0", 0};
    for (long i = 1; i <= 9; ++i) t[row++] = {format("0.0%ld%%", i), uint32_t(i)};
    for (long i = 1; i <= 9; ++i) t[row++] = {format("0.%ld%%", i), uint32_t(10 * i)};
    // Splits hundredths into a whole part and one decimal: 250 gives 250 / 100 = 2 and 25 % 10 =
    // 5, so the text is "2.5%".
    for (long v = 100; v <= 300; v += 10) t[row++] = {format("%ld.%ld%%", v / 100, (v / 10) % 10), uint32_t(v)};
    for (long v : {350L, 400L, 450L, 500L, 600L, 700L, 800L, 900L})
      t[row++] = {format("%ld.%ld%%", v / 100, (v / 10) % 10), uint32_t(v)};
    for (long v : {1000L, 1500L, 2000L, 3000L, 4000L, 5000L}) t[row++] = {format("%ld%%", v / 100), uint32_t(v)};
    return t;
  }();
  return table;
}

namespace {
// Copies out the numbers alone, with the row positions unchanged, because find_table_index walks a
// plain array of uint32_t.
template <size_t N>
std::array<uint32_t, N> values_of(const std::array<SetupTableRow, N>& table) {
  std::array<uint32_t, N> v{};
  for (size_t i = 0; i < N; ++i) v[i] = table[i].value;
  return v;
}
}  // namespace

// The table is fetched inside the initializer, so it is complete before its values are copied,
// whichever of the two functions is called first.
const std::array<uint32_t, BURN_TIME_COUNT>& burn_time_values() {
  static const auto v = values_of(burn_time_table());
  return v;
}
const std::array<uint32_t, ERROR_LIMIT_COUNT>& error_limit_values() {
  static const auto v = values_of(error_limit_table());
  return v;
}

// With the error limits, 95 stops at row 19 (100) and returns row 18, "0.9%". With the burn times,
// 10 returns row 0, and 50000 passes the last row and returns count, which show_setup_values turns
// into -1.
uint8_t find_table_index(uint32_t value, uint8_t count, const uint32_t* table) {
  for (uint8_t i = 0; i < count; ++i) {
    if (table[i] == value) return i;
    if (table[i] > value) return i == 0 ? 0 : uint8_t(i - 1);
  }
  return count;
}

uint32_t decimal_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  uint32_t n = 0;
  // A blank between digits ends the number, so "1 2" gives 1.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) n = n * 10u + uint32_t(text[i] - '0');
  return n;
}

bool hex_number(std::string_view text, uint8_t& value) {
  // Two digits reach at most 255, so the cast to a byte below loses nothing. " A" gives 10 and "5
  // " gives 5.
  text = text.substr(0, 2);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // On failure value is left as it was.
  if (i >= text.size() || digit(text[i]) < 0) return false;
  uint32_t n = 0;
  for (; i < text.size() && digit(text[i]) >= 0; ++i) n = n * 16u + uint32_t(digit(text[i]));
  value = uint8_t(n);
  return true;
}

std::string speed_text(uint16_t tenths) {
  // snprintf takes its decimal point from the current locale, while speed_value and the speed mask
  // look for '.', so this scope is opened before the formatting.
  CLocaleScope c_locale;
  char text[32];
  // 123 becomes "12.3" and 55 becomes "5.5", padded below to " 5.5". 1000 becomes "100.0", one
  // place more than the speed mask has.
  std::snprintf(text, sizeof text, "%02.1f", tenths * 0.1);
  std::string s = text;
  // the edit's shape is two digits, a point and one digit, right-aligned
  if (s.size() < 4) s.insert(0, 4 - s.size(), ' ');
  return s;
}

// "12.3" gives 10 * 12 + 3 = 123. The part after the point is added as it stands, so it must be a
// single digit; the mask check ahead of the calls in read_setup_controls sees to that.
uint16_t speed_value(std::string_view text) {
  // whole MB/s before the point, tenths after it
  const size_t point = text.find('.');
  if (point == std::string_view::npos) return uint16_t(10u * decimal_number(text));
  return uint16_t(10u * decimal_number(text.substr(0, point)) + decimal_number(text.substr(point + 1)));
}

bool fits_edit_mask(std::string_view mask, std::string_view text) {
  // '!' takes up no place, so "!99.9" counts as four.
  std::string places;
  for (char m : mask)
    if (m != '!') places += m;
  if (text.size() > places.size()) return false;
  for (size_t i = 0; i < places.size(); ++i) {
    const char m = places[i];
    if (i >= text.size()) {
      // A short text may lack optional places at its end: "12." fits the speed mask, but "12" does
      // not, because the point is missing.
      if (m != '9' && m != 'a') return false;  // a fixed character missing
      continue;
    }
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (m == '9') {
      if (!digit && c != ' ') return false;
    } else if (m == 'a') {
      if (!digit && !letter && c != ' ') return false;
    } else if (c != m) {
      return false;
    }
  }
  return true;
}

namespace {
// A byte above 1 selects the second choice too, and is written back as 1.
int choice_of(uint8_t byte) { return byte != 0 ? 1 : 0; }
std::string number_text(uint32_t n) { return std::to_string(n); }
std::string pattern_text(uint8_t b) { return format("%02lX", long(b)); }
}  // namespace

void show_setup_values(const MACHINE_SETUP_VALUE& r, SetupControls& c) {
  const uint8_t menu = r.u8(sv::startup_menu);
  c.startup_menu = menu < STARTUP_MENU_COUNT ? int(menu) : -1;
  c.copy_area = choice_of(r.u8(sv::copy_area));
  c.button_beep = choice_of(r.u8(sv::button_beep));
  c.async_mode = choice_of(r.u8(sv::async_mode));
  c.check_before_copy = choice_of(r.u8(sv::check_before_copy));
  c.burnin_mode = choice_of(r.u8(sv::burnin_mode));
  c.data_pattern = choice_of(r.u8(sv::data_pattern));
  c.tolerance = r.u8(sv::tolerance) > 2 ? 2 : int(r.u8(sv::tolerance));

  c.tolerance_plus = number_text(r.u8(sv::tolerance_plus));
  c.tolerance_minus = number_text(r.u8(sv::tolerance_minus));
  c.power_off = number_text(r.u8(sv::power_off));
  c.burn_range = number_text(r.u8(sv::burn_range));
  c.bad_limit = number_text(r.u16(sv::bad_limit));
  c.compare_count = number_text(r.u16(sv::compare_count));
  c.power_off_burnin = number_text(r.u8(sv::power_off_burnin));
  c.h3_range = number_text(r.u8(sv::H3_range));
  // Shown as signed, so 0xFFFFFFFF reads "-1". read_setup_controls must build the same signed text
  // to recognise an untouched edit.
  c.burn_loop = std::to_string(int32_t(r.u32(sv::burn_loop)));
  c.user_pattern = pattern_text(r.u8(sv::user_pattern));
  c.read_speed = speed_text(r.u16(sv::read_speed));
  c.write_speed = speed_text(r.u16(sv::write_speed));

  // The combo row is found by its stored value: byte 2 selects row 1.
  const uint8_t mode = r.u8(sv::working_mode);
  for (size_t i = 0; i < WORKING_MODE_COUNT; ++i)
    if (working_mode_list()[i].value == mode) c.working_mode = int(i);

  // A time between two rows shows the lower one: 45 minutes selects "30 min". Above 43200 the
  // combo has no choice.
  const uint8_t time_row = find_table_index(r.u16(sv::burn_time), uint8_t(BURN_TIME_COUNT), burn_time_values().data());
  c.burn_time = time_row < BURN_TIME_COUNT ? int(time_row) : -1;
  const uint8_t limit_row =
      find_table_index(r.u32(sv::error_limit), uint8_t(ERROR_LIMIT_COUNT), error_limit_values().data());
  c.error_limit = limit_row < ERROR_LIMIT_COUNT ? int(limit_row) : -1;
}

void read_setup_controls(const SetupControls& c, MACHINE_SETUP_VALUE& r) {
  // an edit still showing the record's text keeps the bytes; one its mask
  // would refuse stores nothing
  auto taken = [](const std::string& text, const std::string& own, const char* mask) {
    // own must come from the formatter that filled the edit, or an untouched edit would look
    // changed. An emptied edit differs from own and fits the number masks, so it stores 0.
    return text != own && fits_edit_mask(mask, text);
  };
  auto put_u8_number = [&](uint32_t offset, const std::string& text, const char* mask) {
    if (taken(text, number_text(r.u8(offset)), mask)) r.set_u8(offset, uint8_t(decimal_number(text)));
  };
  auto put16 = [&](uint32_t offset, const std::string& text) {
    if (taken(text, number_text(r.u16(offset)), setup_mask::five_digits))
      r.set_u16(offset, uint16_t(decimal_number(text)));
  };

  r.set_u8(sv::startup_menu, uint8_t(c.startup_menu));
  r.set_u8(sv::copy_area, uint8_t(c.copy_area));
  r.set_u8(sv::button_beep, uint8_t(c.button_beep));
  r.set_u8(sv::tolerance, uint8_t(c.tolerance));
  // Tests the byte written just above. Under the other two choices the percentages in the record
  // stay as they are.
  if (r.u8(sv::tolerance) == 2) {
    put_u8_number(sv::tolerance_plus, c.tolerance_plus, setup_mask::two_digits);
    put_u8_number(sv::tolerance_minus, c.tolerance_minus, setup_mask::two_digits);
  }
  r.set_u8(sv::async_mode, uint8_t(c.async_mode));
  r.set_u8(sv::check_before_copy, uint8_t(c.check_before_copy));
  put_u8_number(sv::power_off, c.power_off, setup_mask::two_digits);

  if (c.working_mode >= 0 && size_t(c.working_mode) < WORKING_MODE_COUNT)
    r.set_u8(sv::working_mode, uint8_t(working_mode_list()[size_t(c.working_mode)].value));

  r.set_u8(sv::burnin_mode, uint8_t(c.burnin_mode));
  // The mode just stored decides which of the two fields is written; the other keeps its bytes.
  if (r.u8(sv::burnin_mode) == 0) {
    if (taken(c.burn_loop, std::to_string(int32_t(r.u32(sv::burn_loop))), setup_mask::five_digits))
      r.set_u32(sv::burn_loop, decimal_number(c.burn_loop));
  } else if (c.burn_time >= 0 && size_t(c.burn_time) < BURN_TIME_COUNT) {
    // without a chosen row nothing outside the table is written
    r.set_u16(sv::burn_time, uint16_t(burn_time_table()[size_t(c.burn_time)].value));
    // Offsets 230 and 231 are cleared along with a new time; show_setup_values reads just the two
    // bytes before them.
    r.set_u16(sv::burn_time + 2, 0);
  }

  put_u8_number(sv::burn_range, c.burn_range, setup_mask::three_digits);
  put16(sv::bad_limit, c.bad_limit);

  r.set_u8(sv::data_pattern, uint8_t(c.data_pattern));
  if (r.u8(sv::data_pattern) == 1) {
    uint8_t pattern = 0;
    // The mask lets through letters such as "G1", so hex_number has the last word. No comparison
    // with the old text is needed, since two hexadecimal digits carry a byte exactly.
    if (fits_edit_mask(setup_mask::pattern, c.user_pattern) && hex_number(c.user_pattern, pattern))
      r.set_u8(sv::user_pattern, pattern);
  }

  put16(sv::compare_count, c.compare_count);
  put_u8_number(sv::power_off_burnin, c.power_off_burnin, setup_mask::two_digits);

  if (c.error_limit >= 0 && size_t(c.error_limit) < ERROR_LIMIT_COUNT)
    r.set_u32(sv::error_limit, error_limit_table()[size_t(c.error_limit)].value);

  put_u8_number(sv::H3_range, c.h3_range, setup_mask::three_digits);

  // by position: the two places before the point and the one after it
  if (taken(c.read_speed, speed_text(r.u16(sv::read_speed)), setup_mask::speed))
    r.set_u16(sv::read_speed, speed_value(c.read_speed));
  if (taken(c.write_speed, speed_text(r.u16(sv::write_speed)), setup_mask::speed))
    r.set_u16(sv::write_speed, speed_value(c.write_speed));
}

// With no choice made (-1) the time combo and the pattern edit come out enabled, the loop and
// tolerance edits disabled.
SetupEnables setup_enables(const SetupControls& c) {
  SetupEnables e;
  e.tolerance_edits = c.tolerance == 2;
  e.burn_loop = c.burnin_mode == 0;
  e.burn_time = !e.burn_loop;
  e.user_pattern = c.data_pattern != 0;
  return e;
}
