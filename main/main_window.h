// The main window: the machine slots and their timers, USB arrival and
// removal, the system database and the icon board of known machines.
#pragma once
#include <QLabel>
#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/machine_info.h"
#include "link/machine.h"
#include "link/usbhidioc.h"
#include "main/icon_board.h"
#include "main/machine_display_icon.h"
#include "platform/device_watch.h"

class QTableWidget;
class SYSTEM_DATABASE;

inline constexpr int MACHINE_SLOTS = 10;
inline constexpr const char* MODEL_TITLE = "QM24B(USB,SD,CF)";
inline constexpr const char* PROGRAM_VERSION = "2.03.3";
inline constexpr const char* PROGRAM_DATE = "2022-08-18";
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

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  // The folders and files go under current_folder (the process's current directory).
  explicit TForm1(const std::string& current_folder, QWidget* parent = nullptr);
  ~TForm1() override;

  void FormCreate();     // caption, folders, start-up sequencer
  void Timer3Timer();    // start-up sequencer, one step per tick
  void Timer1Timer();    // 10 ms: HID input of the slots that wait for a reply
  void Timer2Timer();    // 1 ms: one engine step per machine
  // Runs the polling timers only while something is due: the input poll while
  // a command is outstanding, the engine tick while an engine has a step to
  // run, and otherwise the engine timer once, at the earliest time an engine
  // waits for; with no machine neither runs.
  void arm_polling_timers();
  bool load_window_parameter();
  void save_window_parameter();
  void Setting1Click();  // "System" > "Exit"
  void StringGrid1Click(int row, int column);

  void start_usb_detection();
  void attach_machine(int fm_no);
  void detach_machine(int fm_no);
  void close_all_usb();
  void device_arrived(const QString& path);
  int find_slot_by_path(const char* path) const;
  void device_removed(const QString& path);
  // The message for a device node of the family that refuses us; once per node and run.
  void device_refused(const std::string& path, int error);

  static void on_machine_event(void* context, int32_t machine_index, uint32_t code, uint32_t argument,
                               uint8_t* data);
  void machine_event(int32_t machine_index, uint32_t code, uint32_t argument, uint8_t* data);
  int add_machine_icon(const MACHINE_INFO& record);
  MACHINE_DISPLAY_ICON* icon_of_machine(const MACHINE* machine) const;
  void ImageClick(int tag);

  // The close sequence: machines stored and released, database saved, placement written.
  void close_machines();

  // ---- fields ----
  uint8_t placement_loaded = 0;
  std::array<std::unique_ptr<CUsbhidioc>, MACHINE_SLOTS> hid_slots;
  std::array<uint8_t, MACHINE_SLOTS> slot_active{};
  int32_t slot_count = 0;
  std::unique_ptr<DeviceWatch> device_watch;
  std::string database_folder;
  std::string database_file;
  std::string debug_folder;
  std::string current_folder;
  int32_t startup_step = 0;
  std::unique_ptr<SYSTEM_DATABASE> system_database;
  std::array<MACHINE*, MACHINE_SLOTS> machines{};  // never deleted: they live as long as the process
  int32_t icon_count = 0;
  std::array<IconImage*, MACHINE_SLOTS> icon_images{};
  std::array<QLabel*, MACHINE_SLOTS> icon_labels{};
  std::array<std::unique_ptr<MACHINE_DISPLAY_ICON>, MACHINE_SLOTS> icons;
  IconPosition next_icon;
  // Icons are made in record order, so these are the same number unless the
  // file left a used record after a free one.
  std::array<int, MACHINE_SLOTS> record_of_icon{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::array<int, 8> icon_of_record{-1, -1, -1, -1, -1, -1, -1, -1};
  QTimer Timer1;
  QTimer Timer2;
  QTimer Timer3;
  QTableWidget* StringGrid1 = nullptr;
  // Arrived devices that would not open yet, by path: the generation of their
  // pending retry (a new arrival or a removal makes an older one void).
  std::map<std::string, unsigned> open_retries;
  std::set<std::string> refusal_told;
  bool machines_closed = false;
  bool detection_started = false;
  bool engine_ticks_enabled = false;  // from start-up step 1 to the close

 signals:
  void closed();  // the close sequence ran

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  enum class ArrivalOpen { opened, ignored, failed };
  ArrivalOpen open_arrived(const std::string& path, int& error);
  void schedule_open_retry(const std::string& path, size_t attempt, int error);
  std::string placement_path() const;
  unsigned open_retry_generation = 0;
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
