// The device-information window: asks one machine for its ports' devices,
// shows and appends the listing, and keeps the ID list of SD card serials.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <QDialog>

#include "machine_window/device_info.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class COMMAND_MACHINE;
struct DialogRun;
struct MACHINE_INFO;
struct PORT_DATA;

class TFormAction_GetDeviceInfo : public QDialog, public SerialChecker {
  Q_OBJECT

 public:
  explicit TFormAction_GetDeviceInfo(QWidget* owner = nullptr);

  // At program start: takes the current folder and loads the parameter file.
  void FormCreate();
  // Each showing, after command_machine is set.
  void FormActivate();
  // At program end: writes the parameter file.
  void FormDestroy();

  void Button_doGetDeviceInfoClick();
  void Button_selectFileClick();
  void Button_select_check_ID_FileClick();
  void Button_ExitClick();
  void show_device_info(const std::string& text);
  bool check_and_add_ID(uint32_t serial) override;
  bool find_ID(uint32_t serial) const { return ids_.find_ID(serial); }
  void append_to_file(const std::string& text);
  void load_parameter_file();
  void save_parameter_file();
  void load_ID_file();

  // Sets command_machine (before each showing).
  void serve(COMMAND_MACHINE* machine);
  // One modal showing for the machine; returns when the window closes.
  void run_for(COMMAND_MACHINE* machine, DialogRun& run);

  COMMAND_MACHINE* command_machine = nullptr;
  std::string appendFilePath;
  std::string parameterFilePath;
  std::string startDirectory;
  const std::string& checkIdFilePath() const { return ids_.path(); }
  bool idCheckOn() const { return ids_.on(); }
  uint32_t idQty() const { return ids_.quantity(); }

  // The operator's file choice; empty when cancelled. Tests replace it.
  std::function<std::string()> choose_file;

  QWidget* top_area = nullptr;
  QSplitter* splitter = nullptr;
  QPushButton* Button_selectFile = nullptr;
  QLineEdit* Edit_TargetFilename = nullptr;
  QPushButton* Button_setCheck_ID_file = nullptr;
  QLineEdit* Edit_check_ID_filename = nullptr;
  QLineEdit* Edit_ID_Qty = nullptr;
  QPushButton* Button_doGetDeviceInfo = nullptr;
  QPushButton* Button_Exit = nullptr;
  QPlainTextEdit* Memo1 = nullptr;

 public slots:
  void done(int result) override;

 private:
  std::string choose_with_dialog();
  void set_buttons_enabled(bool on);

  IdList ids_;
  DialogRun* run_ = nullptr;
};

// Makes the one window (after QApplication) and loads its parameters; at quit
// it saves and goes.
void create_device_info_window();
void destroy_device_info_window();
TFormAction_GetDeviceInfo* FormAction_GetDeviceInfo();

// The functions for the machine window's device-information hooks.
void run_device_info_window(QWidget* parent, COMMAND_MACHINE* command_machine, DialogRun& run);
void device_info_delivered(COMMAND_MACHINE* machine, const MACHINE_INFO* info, const uint8_t* data,
                           const PORT_DATA* descriptor);
