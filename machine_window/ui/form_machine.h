// TFormMachine, the window of one machine: widgets at the positions of the
// machine layout, its menus and commands, and the copy of the port display
// into its edits.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "common/hooks.h"
#include "common/machine_info.h"
#include "link/machine_windows.h"
#include "log/machine_log_window.h"
#include "machine_window/machine_layout.h"
#include "machine_window/port_display.h"
#include "machine_window/ui/machine_window_hooks.h"

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class COMMAND_MACHINE;

// One line of a port box: its text, object name, font, palette (Base is its
// colour) and place are kept, but the line is never shown; its row paints
// it. A line edit laid out its text at every change, for nothing.
class PortLineWidget : public QWidget {
  Q_OBJECT

 public:
  explicit PortLineWidget(QWidget* parent) : QWidget(parent) {}
  const QString& text() const { return text_; }
  void setText(const QString& text) { text_ = text; }

 private:
  QString text_;
};

class TFormMachine : public QMainWindow, public MachineWindowLink, private PortDisplayHost {
  Q_OBJECT

 public:
  TFormMachine(QWidget* owner, COMMAND_MACHINE* command_machine, MACHINE_INFO* machine_info,
               const std::string& database_folder, const std::string& log_database_path,
               const std::string& caption, MACHINE_DISPLAY_ICON* display_icon);
  ~TFormMachine() override;

  // ---- MachineWindowLink ----
  void on_machine_message(uint32_t kind, const uint8_t* data, const PORT_DATA* descriptor) override;
  void show_log_count(uint32_t count) override;
  void show_image_bank_info(const uint8_t* block256) override;
  void show_window() override;
  void close_window() override;
  void add_log_record(const uint8_t* record, uint32_t length) override;

  // The machine left: close dialogs, stop touching the machine, and go once no
  // handler of this window is running (deleteLater).
  void release_window();
  bool leaving() const { return leaving_; }

  bool is_machine_standby() const;
  bool ui_ready() const { return ui_ready_; }
  const PortDisplay& display() const { return display_; }
  const MachineLayout& layout() const { return layout_; }
  bool position_loaded() const { return position_loaded_; }
  const std::string& position_file_path() const { return position_file_path_; }
  const std::string& box_caption() const { return box_caption_; }
  QFrame* panel() const { return panel_; }
  QLabel* preview() const { return preview_; }

  // Copies every changed line, title and menu state of the display into the widgets.
  void sync_widgets();

  // The panel of port boxes as it is drawn now (RGB888).
  QImage grab_panel();
  // Saves the snapshot under SavePicture and shows the preview; the path
  // written, or empty when it failed (the operator got a message).
  std::string save_screen_picture_file();

  bool load_window_parameter();
  void save_window_parameter();

  // ---- commands (menu items and buttons) ----
  void ChangeNickname1Click();
  void ChangeMachineClock1Click();
  void SetupMachineParameterClick();
  void OpenLogWindowClick();
  void GetInfo1Click();
  void Download_SourceFilesClick();
  void Run_Copy1Click();
  void Run_Compare1Click();
  void Run_CopyCompare1Click();
  void Run_CopyWriteProtect1Click();
  void Run_CopyCompareWriteProtect1Click();
  void SendFiles1Click() {}
  void NextJobClick() {}
  void Button_saveScreenClick();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // PortDisplayHost
  void save_screen_picture() override;
  void open_continue_dialog(const uint8_t* status28, uint32_t* answer) override;
  void close_continue_dialog() override;
  void request_continue() override;
  void request_finish() override;
  void device_info_delivered(const uint8_t* data, const PORT_DATA* descriptor) override;

  // Keeps the window alive while one of its handlers runs; the last one to
  // return lets a leaving window go.
  class BusyScope {
   public:
    explicit BusyScope(TFormMachine* form);
    ~BusyScope();
    bool alive() const { return form_ && !form_->leaving_; }

   private:
    QPointer<TFormMachine> form_;
  };

  void build_menus();
  LayoutRect log_count_rect(const QFont& count_font) const;
  void apply_menu_visibility();
  void apply_menu_enabling(const MachineMenuEnabling& e);
  void build_machine_window();
  void set_initial_colours();
  void run_request(uint8_t COMMAND_MACHINE::*flag);
  // True when the machine stands by; otherwise tells the operator so under
  // caption and returns false.
  bool standby_or_say(const char* caption);
  // One modal dialog of a window command: open_run_ names it while it runs
  // (a machine that leaves meanwhile rejects it) and is cleared on every way
  // out. True when show returned true, the run was not cancelled and the
  // window stays.
  template <class Show>
  bool run_dialog(const BusyScope& scope, Show&& show);
  // "Get Info" and "Download  Source Files": a window that takes the engine
  // over, run modally while the machine stands by.
  using EngineWindowHook = Hook<void(QWidget* parent, COMMAND_MACHINE* command_machine, DialogRun& run)>;
  void run_engine_window(const EngineWindowHook& hook);
  void update_content_size();
  QAction* add_item(QMenu* menu, const char* name, const char* caption, void (TFormMachine::*handler)());

  COMMAND_MACHINE* command_machine_ = nullptr;
  MACHINE_INFO* machine_info_ = nullptr;
  MACHINE_DISPLAY_ICON* display_icon_ = nullptr;
  std::string database_folder_;
  std::string log_database_path_;
  std::string position_file_path_;
  std::string box_caption_;
  MachineLayout layout_;
  PortDisplay display_;
  bool ui_ready_ = false;
  bool position_loaded_ = false;
  bool actions_supported_ = false;
  bool leaving_ = false;
  int busy_depth_ = 0;
  DialogRun* open_run_ = nullptr;  // the modal dialog a command of this window runs
  std::unique_ptr<MachineLogWindow> log_window_;

  // menus
  QAction* System1 = nullptr;
  QMenu* MENU_Machine = nullptr;
  QAction* ChangeNickname1 = nullptr;
  QAction* ChangeMachineClock1 = nullptr;
  QAction* SetupMachineParameter = nullptr;
  QMenu* LogData = nullptr;
  QAction* OpenLogWindow = nullptr;
  QAction* ShowDetailReport1 = nullptr;
  QAction* ShowDailyReport1 = nullptr;
  QAction* ShowPerformancebyPORT1 = nullptr;
  QMenu* Action1 = nullptr;
  QAction* GetInfo1 = nullptr;
  QAction* Download_SourceFiles = nullptr;
  QAction* N1 = nullptr;
  QAction* Run_Copy1 = nullptr;
  QAction* Run_Compare1 = nullptr;
  QAction* Run_CopyCompare1 = nullptr;
  QAction* N2 = nullptr;
  QAction* Run_CopyWriteProtect1 = nullptr;
  QAction* Run_CopyCompareWriteProtect1 = nullptr;
  QAction* CapacityCheck1 = nullptr;
  QAction* SendFiles1 = nullptr;
  QAction* NextJob = nullptr;

  // controls
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QFrame* panel_ = nullptr;
  QGroupBox* GroupBox_machine = nullptr;
  QLineEdit* Edit_jobTitle = nullptr;
  QLineEdit* Edit_secondTitle = nullptr;
  QLabel* Label_log = nullptr;
  QLineEdit* Edit_log = nullptr;
  QLineEdit* Edit_state = nullptr;
  QGroupBox* GroupBox_sourceImage = nullptr;
  QPushButton* Button_saveScreen = nullptr;
  QLabel* preview_ = nullptr;
  std::array<QGroupBox*, MAX_PORT_PER_MACHINE> GroupBox_port{};
  std::array<PortLineWidget*, MAX_PORT_PER_MACHINE> Edit_portLine1{};
  std::array<PortLineWidget*, MAX_PORT_PER_MACHINE> Edit_portLine2{};
  std::array<QWidget*, MAX_PORT_PER_MACHINE> port_rows_{};  // the strip that draws each port's box
  std::array<uint32_t, MAX_PORT_PER_MACHINE> port_row_index_{};  // the port's place in its strip
};

// The machine windows of the program: the factory MACHINE uses (for
// hooks().machine_window_factory), and the Fusion style the port colours need
// (call once after QApplication).
MachineWindowLink* make_form_machine(const MachineWindowArgs& args);
void use_machine_window_style();
