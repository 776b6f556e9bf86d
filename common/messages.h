// Message boxes as the logic raises them. The program installs its platform
// presenter (a dialog, or the PORTWATCH_MESSAGE_LOG file); tests install a
// recorder. Codes follow the Windows message box so callers read the same.
#pragma once
#include <string>

enum MessageButtons : int { MB_OK = 0, MB_OKCANCEL = 1, MB_YESNOCANCEL = 3, MB_YESNO = 4 };
enum MessageIcon : int { MB_ICONNONE = 0, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
                         MB_ICONINFORMATION = 0x40 };
enum MessageAnswer : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// (context, caption, text, buttons | icon) returns the answer.
using MessagePresenter = int (*)(void* context, const char* caption, const char* text, int flags);

void install_message_presenter(MessagePresenter presenter, void* context);

// Shows one message through the installed presenter. With none installed the
// message goes to standard error and is answered OK (or Yes).
int show_message(const char* caption, const char* text, int flags = MB_OK);
inline int show_message(const std::string& caption, const std::string& text, int flags = MB_OK) {
  return show_message(caption.c_str(), text.c_str(), flags);
}
