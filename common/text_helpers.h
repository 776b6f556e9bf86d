// Trimming of NUL-terminated single-byte texts in place, the dated path of a
// window snapshot with its folders, and the reading of UTF-8 text.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Drops trailing CR and LF characters (a line read with its line end).
void cut_CRLF_at_end(char* text);
// Drops trailing blanks (32 only; tabs stay).
void cut_space_at_end(char* text);
// Drops trailing blanks, then leading blanks, moving the rest to the start.
void cut_space_at_both_ends(char* text);

void cut_CRLF_at_end(std::string& text);
void cut_space_at_end(std::string& text);
void cut_space_at_both_ends(std::string& text);

// Writes "<current folder>/<sub_folder>/YYYY/YYYY-MM/YYYYMMDD-hhmmss" (no
// extension) into out and creates the folders, all from one reading of the
// clock. False when the current folder cannot be read, the path does not fit
// (out then holds an empty text) or a folder cannot be created (out still
// holds the path).
bool make_picture_file_path(const char* sub_folder, char* out, size_t out_size);
// The same as a string; empty when the path could not be built or its
// folders could not be made.
std::string make_picture_file_path(std::string_view sub_folder);

// Room make_picture_file_path needs: the folder path and the file name.
inline constexpr size_t PICTURE_FOLDER_PATH_MAX = 1024;
inline constexpr size_t PICTURE_FILE_PATH_MAX = PICTURE_FOLDER_PATH_MAX + 16;

// Code points of UTF-8 text; nullopt when it is not valid UTF-8: a stray or
// missing continuation byte, a sequence cut at the end, an overlong form, a
// surrogate or a code point past U+10FFFF.
std::optional<std::u32string> decode_utf8(std::string_view text);
// Whether decode_utf8 would accept the text.
bool valid_utf8(std::string_view text);
