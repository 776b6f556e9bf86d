// Every hook of the program in one registry: the seams the logic calls out
// through (clock, messages, waiting, the HID layer) and the windows the lower
// folders reach without including them. The program fills it at start-up on
// the GUI thread (main/program_windows.cpp for the windows); tests fill the
// hooks they need and call reset_hooks() when done. An empty hook does what
// its comment says; a call of an empty hook gives nothing, false, null or 0.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// The hooks' types live in higher folders; here they are only named.
class Clock;
class HidBackend;
class COMMAND_MACHINE;
class DebugWindowLink;
class MachineLogWindow;
class MachineWindowLink;
class QFileDialog;
class QGroupBox;
class QString;
class QWidget;
template <typename T>
class QList;
struct DialogRun;
struct MACHINE_DISPLAY_ICON;
struct MACHINE_INFO;
struct MachineLogWindowArgs;
struct MachineWindowArgs;
struct OfflineLogRequest;
struct PORT_DATA;

// One hook: a function that may be set, cleared and called.
template <typename Signature>
class Hook;

template <typename R, typename... Args>
class Hook<R(Args...)> {
 public:
  using Function = std::function<R(Args...)>;

  void set(Function function) { function_ = std::move(function); }
  void clear() { function_ = nullptr; }
  bool empty() const { return !function_; }
  explicit operator bool() const { return bool(function_); }

  R operator()(Args... args) const {
    if (!function_) return R();
    return function_(std::forward<Args>(args)...);
  }

  // True when the hook holds exactly this function (for tests of the wiring).
  template <typename F>
  bool holds(F* function) const {
    const auto* held = function_.template target<F*>();
    return held && *held == function;
  }

 private:
  Function function_;
};

// A function that always gives value, for hooks that hand out one object.
template <typename T>
auto returning(T value) {
  return [value](auto&&...) { return value; };
}

struct Hooks {
  // ---- seams of the logic
  // The clock in use; empty: the system clock.
  Hook<Clock*()> clock;
  // (caption, text, buttons | icon) gives the answer; empty: the message goes
  // to standard error and is answered OK (or Yes).
  Hook<int(const char* caption, const char* text, int flags)> message_presenter;
  // What a waiting entry point runs in its loop; empty: nothing.
  Hook<void()> pending_events;
  // The HID layer (not owned); empty: nothing is found and nothing opens.
  Hook<HidBackend*()> hid_backend;
  // Told once per opened device that a read or write found it gone; the
  // receiver must not delete the transport object from inside the call.
  Hook<void(const char* device_path)> hid_gone;

  // ---- the machine object's windows (an owned window, or null: none)
  Hook<MachineWindowLink*(const MachineWindowArgs& args)> machine_window_factory;
  Hook<DebugWindowLink*(MACHINE_INFO* machine_info)> debug_window_factory;

  // ---- what the machine window asks of dialogs and tool windows; empty: the command does nothing
  // "Change Nickname": fill the dialog with current, run it modally; true on OK
  // with the typed text (UTF-8) in typed.
  Hook<bool(QWidget* parent, const std::string& current, std::string& typed, DialogRun& run)> ask_nickname;
  // "Change Machine Clock": both clocks as "YYYY-MM-DD hh:mm:ss"; true on OK.
  Hook<bool(QWidget* parent, const std::string& machine_clock, const std::string& pc_clock, DialogRun& run)>
      ask_machine_clock;
  // "Setup Machine Parameter": edit the 256 setup bytes in place; true on OK.
  Hook<bool(QWidget* parent, uint8_t* values256, DialogRun& run)> edit_setup_values;
  // "Get Info" and "Download  Source Files": hand the engine over, run modally.
  Hook<void(QWidget* parent, COMMAND_MACHINE* command_machine, DialogRun& run)> run_device_info_window;
  Hook<void(QWidget* parent, COMMAND_MACHINE* command_machine, DialogRun& run)> run_download_source;
  // A device-information delivery of the machine whose engine delivered it:
  // build the listing and show it. descriptor->data_length bounds the block.
  Hook<void(COMMAND_MACHINE* machine, const MACHINE_INFO* info, const uint8_t* data, const PORT_DATA* descriptor)>
      device_info_delivered;
  // The one continue-or-finish dialog of the program: shown without waiting, it
  // writes 1 (continue) or 2 (finish) into *answer.
  Hook<void(const uint8_t* status28, uint32_t* answer)> show_continue_or_exit;
  Hook<void()> close_continue_or_exit;
  // A window goes: when the dialog still answers into answer, close it and forget the cell.
  Hook<void(uint32_t* answer)> release_continue_or_exit;
  // The log viewer of one machine (owned by the window that made it).
  Hook<MachineLogWindow*(const MachineLogWindowArgs& args)> make_log_window;
  // The image-bank box: fill the built "Source Image" box, and show a block in it.
  Hook<void(QGroupBox* box, COMMAND_MACHINE* command_machine)> build_image_bank_box;
  Hook<void(QGroupBox* box, const uint8_t* block256)> show_image_bank_info;
  // The main window's icon of the machine takes the new nickname.
  Hook<void(MACHINE_DISPLAY_ICON* icon, const MACHINE_INFO* info)> set_icon_label;
  // A machine window was closed (hidden) by its user.
  Hook<void()> machine_window_closed;
  // The controller-package window's file dialogs: the chosen paths, empty when
  // cancelled; empty hook: the dialog runs modally.
  Hook<QList<QString>(QFileDialog* dialog)> run_file_dialog;

  // ---- the log viewer and the report window
  // "SaveToTextFile" of a log viewer; empty: nothing opens.
  Hook<void(QWidget* viewer, const std::string& log_database_path, const MACHINE_INFO* info)> open_report;
  // Where to save a report, empty when cancelled; empty hook: the save dialog asks.
  Hook<std::string(QWidget* parent)> choose_report_save_path;

  // ---- the main window
  // What an offline icon opens (the log viewer of a remembered machine, modally); empty: nothing.
  Hook<void(QWidget* parent, const OfflineLogRequest& request)> open_offline_log;
};

// The one registry of the program.
Hooks& hooks();
// Every hook back to empty.
void reset_hooks();
