// Message boxes as the logic raises them. The program sets its platform
// presenter in hooks().message_presenter (a dialog, or the
// PORTWATCH_MESSAGE_LOG file); tests set a recorder. Codes follow the Windows message box so callers read the same.
#pragma once
#include <string>

// Plain int constants, so buttons and icon combine with '|'.
inline constexpr int MB_OK = 0;
inline constexpr int MB_OKCANCEL = 1;
inline constexpr int MB_YESNOCANCEL = 3;
inline constexpr int MB_YESNO = 4;
inline constexpr int MB_ICONNONE = 0;
inline constexpr int MB_ICONERROR = 0x10;
inline constexpr int MB_ICONQUESTION = 0x20;
inline constexpr int MB_ICONWARNING = 0x30;
inline constexpr int MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows one message through the presenter in hooks(). With none installed the
// message goes to standard error and is answered OK (or Yes).
int show_message(const char* caption, const char* text, int flags = MB_OK);
inline int show_message(const std::string& caption, const std::string& text, int flags = MB_OK) {
  return show_message(caption.c_str(), text.c_str(), flags);
}
