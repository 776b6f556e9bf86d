// The machine's 256-byte setup record with its field offsets, the tables the
// setup editor offers, and the rules that move the record to and from controls.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t MACHINE_SETUP_VALUE_SIZE = 256;

// Offsets into MACHINE_SETUP_VALUE; multi-byte fields are big-endian.
namespace sv {
inline constexpr uint32_t H3_range = 65;            // u8 percent
inline constexpr uint32_t button_beep = 102;        // u8 0 on
inline constexpr uint32_t copy_area = 104;          // u8 0 system and files
inline constexpr uint32_t startup_menu = 105;       // u8 0..8
inline constexpr uint32_t burn_range = 133;         // u8 percent
inline constexpr uint32_t check_before_copy = 146;  // u8 0 do not check
inline constexpr uint32_t tolerance = 149;          // u8 0 no limit, 1 same, 2 allow
inline constexpr uint32_t tolerance_plus = 150;     // u8 percent
inline constexpr uint32_t tolerance_minus = 151;    // u8 percent
inline constexpr uint32_t data_pattern = 153;       // u8 0 automatic
inline constexpr uint32_t user_pattern = 154;       // u8 the pattern byte
inline constexpr uint32_t power_off_burnin = 155;   // u8 seconds
inline constexpr uint32_t compare_count = 156;      // u16
inline constexpr uint32_t read_speed = 158;         // u16 tenths of MB/s
inline constexpr uint32_t write_speed = 160;        // u16 tenths of MB/s
inline constexpr uint32_t burnin_mode = 162;        // u8 0 by loop count
inline constexpr uint32_t error_limit = 196;        // u32 hundredths of a percent
inline constexpr uint32_t async_mode = 209;         // u8 0 enabled
inline constexpr uint32_t working_mode = 220;       // u8 0..4
inline constexpr uint32_t bad_limit = 222;          // u16
inline constexpr uint32_t power_off = 226;          // u8 seconds
inline constexpr uint32_t burn_time = 228;          // u16 minutes, then two bytes zeroed on write
inline constexpr uint32_t burn_loop = 236;          // u32 loops
}  // namespace sv

// Our copy of the whole record: bytes the editor does not know go back as they came.
struct MACHINE_SETUP_VALUE {
  std::array<uint8_t, MACHINE_SETUP_VALUE_SIZE> bytes{};

  void load(const uint8_t* from256);
  void store(uint8_t* to256) const;
  // Out-of-range offsets read 0 and write nothing.
  uint8_t u8(uint32_t offset) const;
  uint16_t u16(uint32_t offset) const;
  uint32_t u32(uint32_t offset) const;
  void set_u8(uint32_t offset, uint8_t value);
  void set_u16(uint32_t offset, uint16_t value);
  void set_u32(uint32_t offset, uint32_t value);
};

struct SetupTableRow {
  std::string text;
  uint32_t value = 0;
};

inline constexpr size_t STARTUP_MENU_COUNT = 9;
inline constexpr size_t WORKING_MODE_COUNT = 5;
inline constexpr size_t BURN_TIME_COUNT = 54;
inline constexpr size_t ERROR_LIMIT_COUNT = 54;

const std::array<const char*, STARTUP_MENU_COUNT>& startup_menu_texts();
// In the combo box's order; value is the stored byte.
const std::array<SetupTableRow, WORKING_MODE_COUNT>& working_mode_list();
const std::array<SetupTableRow, BURN_TIME_COUNT>& burn_time_table();    // minutes
const std::array<SetupTableRow, ERROR_LIMIT_COUNT>& error_limit_table();  // hundredths of a percent
const std::array<uint32_t, BURN_TIME_COUNT>& burn_time_values();
const std::array<uint32_t, ERROR_LIMIT_COUNT>& error_limit_values();

// The row of value in an ascending table: an equal row, else the row before
// the first greater one (0 when that is the first), else count (no row).
uint8_t find_table_index(uint32_t value, uint8_t count, const uint32_t* table);

// Leading blanks skipped, then the digits up to the first other character;
// no digits give 0. Wraps like the field it goes into.
uint32_t decimal_number(std::string_view text);
// The first two characters as hexadecimal (leading blanks skipped); false
// when they start with no hexadecimal digit.
bool hex_number(std::string_view text, uint8_t& value);
// A speed in tenths of MB/s as the edit shows it ("12.3", " 5.5"), and back.
std::string speed_text(uint16_t tenths);
uint16_t speed_value(std::string_view text);

// The edit masks of the editor, in the class library's notation without the
// save and blank parts: '9' an optional digit, 'a' an optional letter or
// digit, '!' blanks leading, anything else a fixed character.
namespace setup_mask {
inline constexpr const char* two_digits = "99";      // tolerances, power-off seconds
inline constexpr const char* three_digits = "999";   // test ranges
inline constexpr const char* five_digits = "99999";  // loops, bad limit, compare count
inline constexpr const char* pattern = "aa";         // the user data pattern
inline constexpr const char* speed = "!99.9";        // MB/s with one decimal
}  // namespace setup_mask

// Whether text has the shape a masked edit can hold: no more places than the
// mask, each a blank or what its mask character allows, every fixed
// character in its place (so a speed always has its point third).
bool fits_edit_mask(std::string_view mask, std::string_view text);

// What the editor's controls hold: a row or choice index (-1 none) or an edit's text.
struct SetupControls {
  int startup_menu = -1;
  int copy_area = -1;
  int button_beep = -1;
  int tolerance = -1;
  std::string tolerance_plus;
  std::string tolerance_minus;
  int async_mode = -1;
  int check_before_copy = -1;
  std::string power_off;
  int working_mode = -1;
  int burnin_mode = -1;
  std::string burn_loop;
  int burn_time = -1;
  std::string burn_range;
  std::string bad_limit;
  int data_pattern = -1;
  std::string user_pattern;
  std::string compare_count;
  std::string power_off_burnin;
  std::string h3_range;
  int error_limit = -1;
  std::string read_speed;
  std::string write_speed;
};

// Every field into its control. A working-mode byte outside 0..4 leaves that
// control as it was.
void show_setup_values(const MACHINE_SETUP_VALUE& record, SetupControls& controls);
// The controls into record; fields not written keep their bytes. An edit that
// still shows exactly the record's own text keeps the field's bytes, so a value
// that its text cannot carry back (a speed of 100 MB/s, a negative loop count)
// survives an OK; a text its mask would refuse is never stored.
void read_setup_controls(const SetupControls& controls, MACHINE_SETUP_VALUE& record);

struct SetupEnables {
  bool tolerance_edits = false;
  bool burn_loop = false;
  bool burn_time = false;
  bool user_pattern = false;
};
SetupEnables setup_enables(const SetupControls& controls);
