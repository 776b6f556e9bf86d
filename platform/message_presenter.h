// The program's message presenter: a message box, or, when
// PORTWATCH_MESSAGE_LOG names a file, one line per message in that file and
// an answer at once, so a run without a person never stops at a box.
#pragma once
#include <string>

#include "common/hooks.h"

inline constexpr const char* MESSAGE_LOG_VARIABLE = "PORTWATCH_MESSAGE_LOG";

// The answer a logged message gets: Yes for yes/no boxes (with or without
// Cancel), OK for the rest.
int automatic_answer(int flags);

// The line a message becomes: caption, a TAB, the text; CR, LF and TAB inside
// either become a blank so one message stays one line.
std::string message_log_line(const char* caption, const char* text);

// Appends the line (CR LF ended) to the file and answers at once.
int log_message_to_file(const std::string& path, const char* caption, const char* text, int flags);

// A QMessageBox without owner window; buttons and icon from the flags. Answered
// as automatic_answer when no application object exists.
int show_message_box(const char* caption, const char* text, int flags);

// The presenter for hooks().message_presenter: the log file when the variable
// names one at this moment, the message box otherwise.
using MessagePresenterFunction = Hook<int(const char* caption, const char* text, int flags)>::Function;
MessagePresenterFunction platform_message_presenter();
