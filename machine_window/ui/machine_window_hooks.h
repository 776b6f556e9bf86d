// What the machine window asks of the dialogs and tool windows that other parts
// of the program provide. Every hook may be empty: the command then does nothing.
#pragma once
#include <cstdint>
#include <string>

#include <QPointer>

#include "common/machine_info.h"
#include "link/port_data.h"
#include "log/machine_log_window.h"

class QDialog;
class QGroupBox;
class QWidget;
class COMMAND_MACHINE;
struct MACHINE_DISPLAY_ICON;

// One modal dialog run of a window command. The dialog provider stores the
// dialog here before it runs it; when the machine leaves meanwhile the window
// rejects that dialog and sets cancelled, and the provider returns false.
struct DialogRun {
  QPointer<QDialog> dialog;
  bool cancelled = false;
};

struct MachineWindowHooks {
  // "Change Nickname": fill the dialog with current, run it modally; true on OK
  // with the typed text (UTF-8) in typed.
  bool (*ask_nickname)(QWidget* parent, const std::string& current, std::string& typed, DialogRun& run) = nullptr;
  // "Change Machine Clock": both clocks as "YYYY-MM-DD hh:mm:ss"; true on OK.
  bool (*ask_machine_clock)(QWidget* parent, const std::string& machine_clock, const std::string& pc_clock,
                            DialogRun& run) = nullptr;
  // "Setup Machine Parameter": edit the 256 setup bytes in place; true on OK.
  bool (*edit_setup_values)(QWidget* parent, uint8_t* values256, DialogRun& run) = nullptr;
  // "Get Info" and "Download  Source Files": hand the engine over, run modally.
  void (*run_device_info_window)(QWidget* parent, COMMAND_MACHINE* command_machine, DialogRun& run) = nullptr;
  void (*run_download_source)(QWidget* parent, COMMAND_MACHINE* command_machine, DialogRun& run) = nullptr;
  // A device-information delivery of the machine whose engine delivered it:
  // build the listing and show it. descriptor->data_length bounds the block.
  void (*device_info_delivered)(COMMAND_MACHINE* machine, const MACHINE_INFO* info, const uint8_t* data,
                                const PORT_DATA* descriptor) = nullptr;

  // The one continue-or-finish dialog of the program: shown without waiting, it
  // writes 1 (continue) or 2 (finish) into *answer.
  void (*show_continue_or_exit)(const uint8_t* status28, uint32_t* answer) = nullptr;
  void (*close_continue_or_exit)() = nullptr;
  // A window goes: when the dialog still answers into answer, close it and forget the cell.
  void (*release_continue_or_exit)(uint32_t* answer) = nullptr;

  // The log viewer of one machine (owned by the window that made it).
  MachineLogWindow* (*make_log_window)(const MachineLogWindowArgs& args) = nullptr;

  // The image-bank box: fill the built "Source Image" box, and show a block in it.
  void (*build_image_bank_box)(QGroupBox* box, COMMAND_MACHINE* command_machine) = nullptr;
  void (*show_image_bank_info)(QGroupBox* box, const uint8_t* block256) = nullptr;

  // The main window's icon of the machine takes the new nickname.
  void (*set_icon_label)(MACHINE_DISPLAY_ICON* icon, const MACHINE_INFO* info) = nullptr;
};

// The hooks in use; providers fill their own fields at program start.
MachineWindowHooks& machine_window_hooks();
