// The main window: the icon board of known machines, the timers and USB
// arrival and removal; the machines themselves are its registry's.
#pragma once
#include <QLabel>
#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "build_config.h"
#include "common/machine_info.h"
#include "link/machine.h"
#include "main/icon_board.h"
#include "main/machine_display_icon.h"
#include "main/machine_registry.h"
#include "platform/device_watch.h"

class QTableWidget;
inline constexpr const char* MODEL_TITLE = "QM24B(USB,SD,CF)";
inline constexpr const char* PROGRAM_VERSION = portwatch::kProgramVersion;
inline constexpr const char* PROGRAM_DATE = portwatch::kProgramDate;
inline constexpr const char* TITLE_WORDS = "Portwatch";

// What an offline icon asks of hooks().open_offline_log: the log viewer of a
// remembered machine (shown modally).
struct OfflineLogRequest {
  const MACHINE_INFO* record = nullptr;
  std::string title;              // "nickname(version)" or "model(version)"
  std::string log_database_path;  // DATABASE/<machine ID>.QM24.LOGDATA
  std::string database_folder;
};
// Called by the constructor and (through hooks().machine_window_closed) by a
// closing machine window; they do nothing.
void on_main_window_construct();
void on_machine_window_close();

// The picture of one icon; its click reports the icon index.
class IconImage : public QLabel {
  Q_OBJECT
 public:
  IconImage(int tag, QWidget* parent) : QLabel(parent), Tag(tag) {}
  const int Tag;
 signals:
  void clicked(int tag);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

class TForm1 : public QMainWindow, private MachineRegistryHost {
  Q_OBJECT
 public:
  // The folders and files go under current_folder (the process's current directory).
  explicit TForm1(const std::string& current_folder, QWidget* parent = nullptr);
  ~TForm1() override;

  void FormCreate();     // caption, folders, start-up sequencer
  void Timer3Timer();    // start-up sequencer, one step per tick
  void Timer1Timer();    // 10 ms: HID input of the slots that wait for a reply
  void Timer2Timer();    // 1 ms: one engine step per machine
  // Runs the polling timers as the registry's plan says, from start-up step 1
  // to the close; with no machine neither runs.
  void arm_polling_timers();
  bool load_window_parameter();
  void save_window_parameter();
  void Setting1Click();  // "System" > "Exit"
  void StringGrid1Click(int row, int column);

  void start_usb_detection();
  void attach_machine(int fm_no) { registry.attach_machine(fm_no); }
  void detach_machine(int fm_no) { registry.detach_machine(fm_no); }
  void close_all_usb();
  void device_arrived(const QString& path);
  void device_removed(const QString& path);

  static void on_machine_event(void* context, int32_t machine_index, uint32_t code, uint32_t argument,
                               uint8_t* data);
  void machine_event(int32_t machine_index, uint32_t code, uint32_t argument, uint8_t* data);
  int add_machine_icon(const MACHINE_INFO& record) override;
  void ImageClick(int tag);

  // The close sequence: machines stored and released, database saved, placement written.
  void close_machines();

  // ---- fields ----
  uint8_t placement_loaded = 0;
  // The slots, the machines, the system database and the icon of each record.
  MachineRegistry registry;
  std::unique_ptr<DeviceWatch> device_watch;
  std::string database_file;
  std::string current_folder;
  int32_t startup_step = 0;
  int32_t icon_count = 0;
  std::array<IconImage*, MACHINE_SLOTS> icon_images{};
  std::array<QLabel*, MACHINE_SLOTS> icon_labels{};
  std::array<std::unique_ptr<MACHINE_DISPLAY_ICON>, MACHINE_SLOTS> icons;
  IconPosition next_icon;
  QTimer Timer1;
  QTimer Timer2;
  QTimer Timer3;
  QTableWidget* StringGrid1 = nullptr;
  bool detection_started = false;
  bool engine_ticks_enabled = false;  // from start-up step 1 to the close

 signals:
  void closed();  // the close sequence ran

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  MACHINE_DISPLAY_ICON* display_icon(int icon) override;
  void show_icon(int icon, bool online, int32_t machine_index) override;
  void run_later(int delay_ms, std::function<void()> call) override;
  void machines_changed() override { arm_polling_timers(); }
  std::string placement_path() const;
  QWidget* board = nullptr;
  bool timer1_busy = false;
  bool timer2_busy = false;
  bool timer3_busy = false;
  uint32_t engine_wake_tick = 0;  // when the engine timer runs once as a wait
};

// The caption of machine windows: "Portwatch (QM24B(USB,SD,CF) version:2.03.3)".
std::string machine_window_caption();
// The main window's caption: "QM24B(USB,SD,CF) v2.03.3 2022-08-18".
std::string main_window_caption();
