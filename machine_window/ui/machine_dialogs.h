// The clock, nickname and continue-or-finish dialogs of the machine windows:
// one instance each for the whole program, and the functions main/ puts in
// the machine-window hooks to run them.
#pragma once
#include <cstdint>
#include <string>

class QWidget;
class TForm_changeMachineClock;
class TForm_nickname;
class TForm_continue_or_exit;
struct DialogRun;

// Makes the three dialogs (after QApplication); they go when the application
// is about to quit.
void create_machine_dialogs();
// Deletes the dialogs; the hook functions then do nothing until the next create.
void destroy_machine_dialogs();

// The instances, or null before create_machine_dialogs.
TForm_changeMachineClock* Form_changeMachineClock();
TForm_nickname* Form_nickname();
TForm_continue_or_exit* Form_continue_or_exit();

// The hook functions.
bool ask_nickname_dialog(QWidget* parent, const std::string& current, std::string& typed, DialogRun& run);
bool ask_machine_clock_dialog(QWidget* parent, const std::string& machine_clock, const std::string& pc_clock,
                              DialogRun& run);
void show_continue_or_exit_dialog(const uint8_t* status28, uint32_t* answer);
void close_continue_or_exit_dialog();
void release_continue_or_exit_dialog(uint32_t* answer);
