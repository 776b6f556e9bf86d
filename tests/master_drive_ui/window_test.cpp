// The master-drive window offscreen: its controls and texts, the settings
// file, the folder choice, and whole preparations on the scripted disks with
// a simulated machine, Go pressed on the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>
#include <cctype>

#include "common/files.h"
#include "common/hooks.h"
#include "machine_window/ui/machine_window_hooks.h"
#include "main/program_windows.h"
#include "master_drive/disk/scripted_disks.h"
#include "master_drive/ui/form_download_progress.h"
#include "master_drive/ui/form_download_source.h"
#include "master_drive/ui/master_drive_worker.h"
#include "rig.h"
#include "tests/scratch_folder.h"

namespace {

// Drives a real download-source window through its controls, with scripted disks and a simulated
// machine behind it. The constructor makes the source and volume folders, gives the window its
// disks and serves it the engine. A timer then moves the machine from Qt's event loop, so a
// preparation advances while press_go_and_wait processes events. For runs that need a drive,
// plug_master_after_hand_over must be called before Go. Results are read from the memo, the
// recorded frames, the scripted drive and the files in the volume folder.
class Window : public ::testing::Test {
 protected:
  Window() : root(make_scratch_folder("window_")) {
    create_master_drive_worker();
    std::filesystem::create_directories(root + "/source/sub");
    std::filesystem::create_directories(root + "/volume");
    write_file_atomically(root + "/source/sub/a.txt", "hello", 5);
    w.FormCreate();
    w.start_directory = root;
    w.set_disk_layer(&disks);
    rig.start();
    rig.run_cycles(1);
    // Start-up frames are dropped so that tests can expect an exact number of requests, or none.
    rig.clear_records();
    w.serve(&rig.engine);
    // the program's timers: every event turn polls the machine
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [this] {
      if (rig.engine.connected) rig.run(10);
    });
  }
  ~Window() override {
    // The error code keeps remove_all from throwing on a file system error; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // Sets a hook that plugs the drive at the second scan, so the first scan passes without it. The
  // drive's content is the volume folder, where a test can look for the copied files.
  void plug_master_after_hand_over() {
    disks.before_scan = [this](int n, ScriptedDisks& d) {
      if (n != 2) return;
      ScriptedDrive m;
      m.entry.kernel_name = "sdc";
      m.entry.size_bytes = uint64_t(4000) << 20;
      m.root_folder = root + "/volume";
      // The id is read when the hook runs, not when it is set: by the second scan the machine has
      // received the id that the drive's mark has to carry.
      for (size_t i = 0; i < 4; ++i) m.mark[i] = rig.sim.requests.master_id[i];
      d.plug(m);
    };
  }
  void press_go_and_wait() {
    poll.start();
    w.Button_Run_downloadSource->click();
    // The turn limit ends the wait if a preparation hangs, and the test's own checks then fail. A
    // choice refused during the click leaves preparing() false, and the loop is passed over.
    for (int i = 0; i < 2000000 && w.preparing(); ++i) QApplication::processEvents();
    for (int i = 0; i < 200; ++i) QApplication::processEvents();
    poll.stop();
  }
  // Gives one string per memo line. An empty memo still gives one empty string, because split
  // returns at least one part, so back() is valid.
  std::vector<std::string> memo() const {
    std::vector<std::string> out;
    for (const QString& l : w.Memo_DownloadSource->toPlainText().split('\n')) out.push_back(l.toStdString());
    return out;
  }

  std::string root;
  Rig rig{"pcjob"};
  ScriptedDisks disks;
  // Members are destroyed in reverse order: first the timer, then the window, and after it the
  // disks and the rig whose addresses the window was given.
  TForm_DownloadSource w;
  QTimer poll;
};

TEST_F(Window, ControlsAndTexts) {
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Download Source Files"));
  EXPECT_EQ(w.Button_selectTargetDirectory->text(), QStringLiteral("Select Target Directory"));
  EXPECT_EQ(w.Label1->text(), QStringLiteral("Select JOB:"));
  EXPECT_EQ(w.Label2->text(), QStringLiteral("Source Format:"));
  EXPECT_EQ(w.Label3->text(), QStringLiteral("Volume Label:"));
  EXPECT_EQ(w.Button_Run_downloadSource->text(), QStringLiteral("Go"));
  EXPECT_TRUE(w.Edit_targetDirectory->isReadOnly());
  EXPECT_TRUE(w.Memo_DownloadSource->isReadOnly());
  QStringList jobs, formats;
  for (int i = 0; i < w.ComboBox_job->count(); ++i) jobs << w.ComboBox_job->itemText(i);
  for (int i = 0; i < w.ComboBox_sourceFormat->count(); ++i) formats << w.ComboBox_sourceFormat->itemText(i);
  // The order counts as much as the texts, since tests pick entries by index: job 2 is
  // Copy+Compare and format 3 is FORMAT EXFAT.
  EXPECT_EQ(jobs, (QStringList{"No Job", "Copy", "Copy+Compare", "Copy+SetWriteProtect",
                               "Copy+Compare+SetWriteProtect"}));
  EXPECT_EQ(formats, (QStringList{"FORMAT AUTO", "FORMAT FAT", "FORMAT FAT32", "FORMAT EXFAT", "FORMAT NTFS",
                                  "APPEND FILES"}));
  w.enable_controls(false);
  for (QWidget* c : std::initializer_list<QWidget*>{w.Edit_targetDirectory, w.Label1, w.Label2, w.Label3,
                                                   w.Edit_volumeLabel, w.Button_selectTargetDirectory, w.ComboBox_job,
                                                   w.Button_Run_downloadSource, w.ComboBox_sourceFormat})
    EXPECT_FALSE(c->isEnabled());
  // The memo stays usable while the other controls are locked, so the log can still be scrolled
  // during a preparation.
  EXPECT_TRUE(w.Memo_DownloadSource->isEnabled());
  w.enable_controls(true);
  EXPECT_TRUE(w.Button_Run_downloadSource->isEnabled());
  w.log_line("Checking Master USB ...");
  // "HH:MM:SS text"
  const std::string line = w.Memo_DownloadSource->toPlainText().toStdString();
  // Eight characters of time and one space make the 9, and the text adds 23, so the line has 32.
  // This is asserted first because the checks below index into the line.
  ASSERT_EQ(line.size(), 9 + std::string("Checking Master USB ...").size());
  for (size_t i : {0, 1, 3, 4, 6, 7}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
  EXPECT_EQ(line[2], ':');
  EXPECT_EQ(line[5], ':');
  EXPECT_EQ(line.substr(8), " Checking Master USB ...");
}

// A trailing slash is cut, except from "/" itself, which would become empty. A refused or empty
// choice returns false; after the refused name the earlier folder is still "/".
TEST_F(Window, FolderChoiceCutsTheSlashAndRefusesANameThatIsNotUtf8) {
  w.choose_folder = [] { return std::string("/media/src/"); };
  EXPECT_TRUE(w.select_source_directory());
  EXPECT_EQ(w.source_directory, "/media/src");
  EXPECT_EQ(w.Edit_targetDirectory->text(), QStringLiteral("/media/src"));
  w.choose_folder = [] { return std::string("/"); };
  EXPECT_TRUE(w.select_source_directory());
  EXPECT_EQ(w.source_directory, "/");
  // The byte 0xFF cannot occur in UTF-8, so this name has no valid text form.
  w.choose_folder = [] { return std::string("/bad\xFF"); };
  EXPECT_FALSE(w.select_source_directory());
  EXPECT_EQ(w.source_directory, "/");
  // One message in total: the two accepted choices before it raised none.
  ASSERT_EQ(rig.messages.size(), 1u);
  EXPECT_EQ(rig.messages[0].caption, "Warning");
  w.choose_folder = [] { return std::string(); };
  EXPECT_FALSE(w.select_source_directory());
}

// The folder does not exist, so the preparation is refused without a request to the machine, yet
// the settings have been written by then.
TEST_F(Window, GoSavesTheSettingsAndStartLoadsThem) {
  w.setGeometry(30, 50, 707, 432);
  w.ComboBox_job->setCurrentIndex(3);
  w.ComboBox_sourceFormat->setCurrentIndex(4);
  w.Edit_volumeLabel->setText("LBL");
  w.take_source_directory("/nothing/here");
  press_go_and_wait();
  std::string text;
  ASSERT_TRUE(read_whole_file(root + "/varo_dor_QM24B_window_parameter.par", text));
  // The first line puts top before left: the window at x 30, y 50 is stored as "50 30 707 432".
  // Job and format index, label and the folder as UTF-16LE hex follow, each ended by CR LF.
  EXPECT_EQ(text, "50 30 707 432 \r\n3\r\n4\r\nLBL\r\n" + utf16le_hex("/nothing/here") + "\r\n");
  EXPECT_EQ(memo(), std::vector<std::string>{"DIRECTORY NOT FOUND"});
  EXPECT_TRUE(rig.request_frames().empty());

  TForm_DownloadSource again;
  again.FormCreate();
  again.start_directory = root;
  ASSERT_TRUE(again.load_download_settings());
  EXPECT_EQ(again.geometry(), QRect(30, 50, 707, 432));
  EXPECT_EQ(again.ComboBox_job->currentIndex(), 3);
  EXPECT_EQ(again.ComboBox_sourceFormat->currentIndex(), 4);
  EXPECT_EQ(again.Edit_volumeLabel->text(), QStringLiteral("LBL"));
  EXPECT_EQ(again.source_directory, "/nothing/here");
  // Eight bytes of a damaged file: three numbers instead of four for the geometry, job index 9 and
  // no further lines. Loading still succeeds; the job has no selection and the format falls back
  // to index 0.
  write_file_atomically(root + "/varo_dor_QM24B_window_parameter.par", "1 2 3\n9\n", 8);
  ASSERT_TRUE(again.load_download_settings());
  EXPECT_EQ(again.ComboBox_job->currentIndex(), -1);  // an index the list does not hold
  EXPECT_EQ(again.ComboBox_sourceFormat->currentIndex(), 0);
}

TEST_F(Window, CleanPreparationClosesTheWindowAndStartsTheJob) {
  plug_master_after_hand_over();
  w.take_source_directory(root + "/source");
  w.ComboBox_job->setCurrentIndex(2);
  w.ComboBox_sourceFormat->setCurrentIndex(3);
  w.Edit_volumeLabel->setText("MASTER");
  w.show();
  press_go_and_wait();
  ASSERT_NE(w.preparation(), nullptr);
  EXPECT_TRUE(w.preparation()->succeeded());
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.result(), QDialog::Accepted);
  std::vector<std::string> lines = memo();
  ASSERT_FALSE(lines.empty());
  // Memo lines start with the time, so the end of the line is compared.
  EXPECT_TRUE(lines.back().ends_with(" Finish !"));
  EXPECT_EQ(count_of(rig.request_frames(), W({0x2C})), 1u);
  // The drive is taken back once, and the job is asked for once as well.
  EXPECT_EQ(count_of(rig.request_frames(), X({0x1c})), 1u);
  std::string copied;
  EXPECT_TRUE(read_whole_file(root + "/volume/sub/a.txt", copied));
  EXPECT_EQ(copied, "hello");
  EXPECT_TRUE(w.Button_Run_downloadSource->isEnabled());
  EXPECT_FALSE(Form2()->isVisible());
}

TEST_F(Window, MachineLeavingDuringAPreparationEndsItAndTheWindowStays) {
  plug_master_after_hand_over();
  w.take_source_directory(root + "/source");
  w.ComboBox_sourceFormat->setCurrentIndex(2);
  DialogRun run;
  run.dialog = &w;
  w.show();
  // the machine window, on the machine's leaving, cancels the showing
  disks.on_step = [&](DiskStep s) {
    // The flag lets the cancelling happen once, at the format step. After disconnect the timer no
    // longer runs the rig, so the preparation has to end without answers from the machine.
    if (s != DiskStep::format || run.cancelled) return;
    run.cancelled = true;
    w.reject();
    rig.engine.disconnect();
  };
  w.serve(&rig.engine);
  press_go_and_wait();
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(memo().back().ends_with(" Machine disconnected !"));
  // With the machine gone no take-back can be asked for, but the drive must still be unmounted.
  EXPECT_EQ(count_of(rig.request_frames(), X({0x1c})), 0u);
  EXPECT_FALSE(disks.drive("sdc")->mounted);
  EXPECT_TRUE(w.Button_Run_downloadSource->isEnabled());
  w.hide();
}

TEST_F(Window, ClosingIsRefusedWhileAPreparationRuns) {
  plug_master_after_hand_over();
  w.take_source_directory(root + "/source");
  w.show();
  bool tried = false;
  disks.on_step = [&](DiskStep s) {
    // reject is called in the middle of a running step, once. The flag is checked after the run as
    // well, since the visibility check would otherwise be missed unnoticed if the hook did not
    // fire.
    if (s == DiskStep::format && !tried) {
      tried = true;
      w.reject();
      EXPECT_TRUE(w.isVisible());
    }
  };
  press_go_and_wait();
  EXPECT_TRUE(tried);
  EXPECT_TRUE(w.preparation()->succeeded());
}

// The window is created before it is wired to the hook. Destroying it must empty the hook again,
// or the machine window's command would call into a window that is gone.
TEST_F(Window, InstalledForTheMachineWindowsCommand) {
  create_download_source_window();
  wire_download_source_window();
  EXPECT_NE(Form_DownloadSource(), nullptr);
  EXPECT_FALSE(hooks().run_download_source.empty());
  destroy_download_source_window();
  EXPECT_TRUE(hooks().run_download_source.empty());
}

}  // namespace
