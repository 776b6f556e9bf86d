// The master-drive window: the operator picks the source folder, the job, the
// format and the label, and Go turns the machine's master drive into a fresh
// copy of the folder, then hands it back with the job.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include <QDialog>
#include <QTimer>

#include "master_drive/download_settings.h"
#include "master_drive/machine_engine.h"
#include "master_drive/prepare_sequence.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;
class COMMAND_MACHINE;
class DiskLayer;
struct DialogRun;

class TForm_DownloadSource : public QDialog, private PrepareSink {
  Q_OBJECT

 public:
  explicit TForm_DownloadSource(QWidget* owner = nullptr);
  ~TForm_DownloadSource() override;

  // At program start: the lists, the start folder, the saved settings.
  void FormCreate();
  void Button_selectTargetDirectoryClick();
  bool select_source_directory();
  // The folder as the choice stores it; false (with a message) for a name
  // that is not valid UTF-8.
  bool take_source_directory(const std::string& path);
  void Button_Run_downloadSourceClick();
  void log_line(const std::string& text) override;
  void enable_controls(bool enabled) override;
  bool save_download_settings();
  bool load_download_settings();

  // One modal showing for the machine; returns when the window closes.
  void run_for(COMMAND_MACHINE* machine, DialogRun& run);
  // Sets command_machine (before each showing).
  void serve(COMMAND_MACHINE* machine);

  // The disk layer of the preparations; the program's own unless a test or
  // the test tool gives one.
  void set_disk_layer(DiskLayer* layer) { disk_override_ = layer; }
  // The operator's folder choice; empty when cancelled. Tests replace it.
  std::function<std::string()> choose_folder;

  COMMAND_MACHINE* command_machine = nullptr;
  std::string start_directory;
  std::string source_directory;
  MasterPreparation* preparation() { return sequence_.get(); }
  bool preparing() const { return sequence_ && sequence_->running(); }

  QWidget* Panel1 = nullptr;
  QPushButton* Button_selectTargetDirectory = nullptr;
  QLineEdit* Edit_targetDirectory = nullptr;
  QLabel* Label1 = nullptr;
  QComboBox* ComboBox_job = nullptr;
  QLabel* Label2 = nullptr;
  QComboBox* ComboBox_sourceFormat = nullptr;
  QLabel* Label3 = nullptr;
  QLineEdit* Edit_volumeLabel = nullptr;
  QPushButton* Button_Run_downloadSource = nullptr;
  QPlainTextEdit* Memo_DownloadSource = nullptr;

 public slots:
  void done(int result) override;

 private:
  void plain_line(const std::string& text) override;
  void clear_log() override;
  int message(const std::string& caption, const std::string& text, int flags) override;
  void show_progress() override;
  void stop_progress_timer() override;
  void close_progress() override;
  void close_window() override;
  void debug_line(const std::string& text) override;
  void pass_timer();
  DiskLayer* disk_layer();

  CommandMachineEngine engine_;
  std::unique_ptr<DiskLayer> own_disks_;
  DiskLayer* disk_override_ = nullptr;
  std::unique_ptr<MasterPreparation> sequence_;
  DiskLayer* sequence_disks_ = nullptr;
  QTimer pass_timer_;
  DialogRun* run_ = nullptr;
};

// The one master-drive window, made at start (null without a QApplication).
TForm_DownloadSource* Form_DownloadSource();
// Makes the window (and the directory worker it copies with).
void create_download_source_window();
// Deletes it and empties hooks().run_download_source.
void destroy_download_source_window();
// The machine window's "Download  Source Files" (for hooks().run_download_source).
void run_download_source(QWidget* parent, COMMAND_MACHINE* command_machine, DialogRun& run);
