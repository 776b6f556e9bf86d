// The invisible mark at the end of a saved report: blanks and backspaces that
// carry a CRC of the text and its length, then a visible closing notice.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr const char* WATERMARK_NOTICE =
    "\r\nThe content was protected by Veiled-Trace Technology ! Please check it by QM24Z.exe\r\n";
// Six lead bytes and the 64-byte ID code before the notice.
inline constexpr size_t WATERMARK_CODE_SIZE = 70;
size_t watermark_size();

// 32 characters, least significant bit first: 1 a backspace, 0 a blank. No
// terminating zero.
void convert_To_Text(uint32_t value, char out[32]);
// The inverse; any character but a backspace reads as 0.
void convert_From_Text(uint32_t& value, const char text[32]);

// Appends the mark after the first length bytes of buffer and returns the new
// length. buffer must have room for length + 16 + watermark_size() bytes.
uint32_t add_watermark_at_end(uint32_t length, uint8_t* buffer);
// The same over a string: the text followed by its mark.
std::string with_watermark(const std::string& text);

// Takes the mark's trace lines and drops them.
void watermark_debug_print(const char* line);
