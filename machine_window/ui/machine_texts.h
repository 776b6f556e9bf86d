// Machine texts as the window shows them, and the operator's nickname as the
// machine keeps it.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include <QString>

// The machines' texts are bytes: shown as UTF-8 when they are valid UTF-8,
// else as Latin-1, so every byte shows as something.
QString machine_text(std::string_view bytes);

// At most max_bytes of UTF-8, cut before a character that would not fit whole.
inline constexpr size_t NICKNAME_MAX_BYTES = 50;
std::string limit_utf8(std::string_view text, size_t max_bytes = NICKNAME_MAX_BYTES);
