// The controller-package window and the sibling machine window offscreen:
// captions, menus and controls, and Send Files / Save File with answered dialogs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "common/files.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "machine_window/ui/controller_package_windows.h"
#include "machine_window/ui/form_ashwren.h"
#include "machine_window/ui/form_get_info.h"
#include "package_support.h"
#include "rig.h"

namespace {

// Drives the windows by clicking their buttons while hooks give the replies a user would:
// answer_dialog for file dialogs and Messages for message boxes. The upload tests put paths in
// answer, click, and compare the window's packageBuffer and memo with a package built from the
// same files, then with what the simulated machine received. The dialog state is global because
// the hook is a plain function, so SetUp resets it before each test.
struct ShownMessage {
  std::string caption, text;
};

// The hook's lambda holds this, so the destructor must clear it before the list goes away. Each
// message is recorded and answered with IDOK, and no box opens.
class Messages {
 public:
  Messages() {
    hooks().message_presenter.set([this](const char* caption, const char* text, int) {
      shown.push_back({caption, text});
      return IDOK;
    });
  }
  ~Messages() { hooks().message_presenter.clear(); }
  std::vector<ShownMessage> shown;
};

// What the next file dialog answers, and which dialog asked.
QStringList answer;
QFileDialog* asked = nullptr;
int asked_count = 0;
// An empty answer acts as Cancel. SetUp leaves it empty, so a test that sets nothing cancels each
// dialog.
QStringList answer_dialog(QFileDialog* d) {
  asked = d;
  ++asked_count;
  return answer;
}

class GetInfoWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks().run_file_dialog.set(answer_dialog);
    answer.clear();
    asked = nullptr;
    asked_count = 0;
    // The test name and the process id keep the folders apart when tests run in parallel.
    dir_ = std::filesystem::temp_directory_path() /
           ("pw_getinfo_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    reset_hooks();
    std::filesystem::remove_all(dir_);
  }
  QString make(const std::string& name, const std::vector<uint8_t>& data) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return QString::fromStdString(path);
  }
  // An empty memo still gives one empty line, so back() is valid on the result.
  static QStringList memo(TForm_getInfo& w) { return w.Memo1->toPlainText().split(QLatin1Char('\n')); }
  std::filesystem::path dir_;
};

// A new window has no machine and no package, so the upload tests have to set command_machine
// themselves.
TEST_F(GetInfoWindow, CaptionSizeFontAndControls) {
  TForm_getInfo w;
  EXPECT_EQ(w.objectName(), QStringLiteral("Form_getInfo"));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Get Device Info"));
  EXPECT_EQ(w.size(), QSize(1223, 544));
  EXPECT_EQ(w.pos(), QPoint(410, 271));
  EXPECT_EQ(w.font().family(), QStringLiteral("Courier New"));
  EXPECT_EQ(w.Button_saveFile->text(), QStringLiteral("Save File"));
  EXPECT_EQ(w.Button_saveFile->objectName(), QStringLiteral("Button_saveFile"));
  EXPECT_EQ(w.Button_sendFileToController->text(), QStringLiteral("Send Files"));
  EXPECT_EQ(w.Button_sendFileToController->objectName(), QStringLiteral("Button_sendFileToController"));
  EXPECT_EQ(w.Memo1->objectName(), QStringLiteral("Memo1"));
  EXPECT_EQ(w.top_area->minimumHeight(), 57);
  EXPECT_EQ(w.OpenDialog1->windowTitle(), QStringLiteral("Select File to Send:"));
  EXPECT_EQ(w.OpenDialog1->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(w.OpenDialog1->acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(w.SaveDialog1->windowTitle(), QStringLiteral("Save to File:"));
  EXPECT_EQ(w.SaveDialog1->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(w.command_machine, nullptr);
  EXPECT_EQ(w.packageBuffer, nullptr);
  EXPECT_FALSE(w.isVisible());
}

// The old lines are replaced, not added to, and one heading line is left.
TEST_F(GetInfoWindow, ActivationClearsTheMemo) {
  TForm_getInfo w;
  w.Memo1->setPlainText(QStringLiteral("old\nlines"));
  w.FormActivate();
  EXPECT_EQ(w.Memo1->toPlainText(), QStringLiteral("Get Device Info ....."));
}

// One file leaves fileQty at 0 and is found through fileNames alone. Its 77 bytes are filled to
// 80, which is the value the machine receives. The upload is finished when click returns, so no
// run_until is needed.
TEST_F(GetInfoWindow, OneFileIsUploadedWithTheGFormAndWaitedFor) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  TForm_getInfo w;
  w.command_machine = &rig.engine;
  const std::vector<uint8_t> data = counting(77, 9);
  answer = {make("one.bin", data)};
  w.Button_sendFileToController->click();
  ASSERT_EQ(asked, w.OpenDialog1);
  EXPECT_EQ(w.fileQty, 0u);
  ASSERT_EQ(w.fileNames.size(), 1u);
  EXPECT_EQ(QString::fromStdString(w.fileNames[0]), answer[0]);
  ASSERT_NE(w.packageBuffer, nullptr);
  PackageFile f;
  std::string why;
  // Reading the file again gives the same stamp and attributes as the window's own read, so the
  // two packages can match byte for byte.
  ASSERT_TRUE(read_package_file(w.fileNames[0], f, why));
  ControllerPackage expected;
  ASSERT_EQ(build_single_file_package(f, expected), PackageResult::OK);
  EXPECT_EQ(w.packageBuffer->bytes, expected.bytes);
  EXPECT_EQ(rig.engine.flag_upload_done, 1);  // the click waited for the end
  EXPECT_EQ(rig.sim.requests.upload_form, 'G');
  EXPECT_EQ(rig.sim.requests.upload_value, 80u);
  EXPECT_EQ(rig.sim.requests.uploaded, expected.bytes);
  EXPECT_EQ(memo(w).back().toStdString(), single_file_memo_line(f));
  EXPECT_TRUE(rig.messages.empty());
}

// The click only starts this upload. The engine works on it while run_until turns the cycles, so
// the window must keep packageBuffer until flag_upload_done is set.
TEST_F(GetInfoWindow, SeveralFilesAreUploadedWithTheHFormAndListed) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  TForm_getInfo w;
  w.command_machine = &rig.engine;
  answer = {make("a", {1, 2, 3}), make("bb", {}), make("ccc", counting(300, 1))};
  w.Button_sendFileToController->click();
  EXPECT_EQ(w.fileQty, 3u);
  ASSERT_NE(w.packageBuffer, nullptr);
  EXPECT_EQ(rig.engine.flag_request_upload, 1);  // returned at once
  ASSERT_TRUE(rig.run_until([&] { return rig.engine.flag_upload_done != 0; }));
  EXPECT_EQ(rig.sim.requests.upload_form, 'H');
  EXPECT_EQ(rig.sim.requests.uploaded, w.packageBuffer->bytes);

  std::vector<PackageFile> files(3);
  std::string why;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(read_package_file(w.fileNames[i], files[i], why));
  ControllerPackage expected;
  ASSERT_EQ(build_multi_file_package(files, expected), PackageResult::OK);
  EXPECT_EQ(w.packageBuffer->bytes, expected.bytes);
  const QStringList lines = memo(w);
  ASSERT_GE(lines.size(), 5);
  // The memo may hold earlier lines, so only the last five are checked: the count, the content
  // length and one line for each file.
  const qsizetype first = lines.size() - 5;
  EXPECT_EQ(lines[first], QStringLiteral("selectFileQty=3(3h)"));
  EXPECT_EQ(lines[first + 1].toStdString(), multi_file_length_line(expected.content_length));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(lines[first + 2 + i].toStdString(), multi_file_record_line(i + 1, expected.records[i], w.fileNames[i]));
  // the path's own form in the line
  EXPECT_TRUE(lines[first + 2].startsWith(QStringLiteral(" 01  02h  00000030h  00000003h [")));
}

// No cycles run between the two clicks, so the first upload cannot have finished. The refused send
// must leave the old buffer in place, as the engine still needs its bytes.
TEST_F(GetInfoWindow, APackageStillUploadingIsKeptWhenTheNextSendIsRefused) {
  Rig rig;
  rig.start();
  rig.run_cycles(1);
  rig.clear_records();
  TForm_getInfo w;
  w.command_machine = &rig.engine;
  answer = {make("a", counting(500, 1)), make("b", counting(500, 2))};
  w.Button_sendFileToController->click();
  const ControllerPackage* first = w.packageBuffer.get();
  ASSERT_NE(first, nullptr);
  // Copied, so that the comparison after the upload does not rest on the buffer itself.
  const std::vector<uint8_t> first_bytes = first->bytes;
  answer = {make("c", {7}), make("d", {8})};
  w.Button_sendFileToController->click();  // refused: the first is under way
  EXPECT_EQ(w.packageBuffer.get(), first);
  ASSERT_TRUE(rig.run_until([&] { return rig.engine.flag_upload_done != 0; }));
  EXPECT_EQ(rig.sim.requests.uploaded, first_bytes);
}

// The paths do not exist, so the count has to be checked before any file is read, or the message
// would be about an unreadable file. The same text goes to the message and the memo.
TEST_F(GetInfoWindow, MoreThan5000FilesAreRefusedNamingTheCount) {
  Messages m;
  TForm_getInfo w;
  answer.clear();
  for (int i = 0; i < 5001; ++i) answer.push_back(QStringLiteral("/nowhere/f%1").arg(i));
  w.Button_sendFileToController->click();
  ASSERT_EQ(m.shown.size(), 1u);
  EXPECT_EQ(m.shown[0].caption, "");
  EXPECT_EQ(m.shown[0].text, "File Count Over Limit ! [5001]");
  EXPECT_EQ(memo(w).back(), QStringLiteral("File Count Over Limit ! [5001]"));
  EXPECT_EQ(w.packageBuffer, nullptr);
  EXPECT_EQ(w.fileQty, 0u);
}

// Both buttons get an empty answer. Each asks its own dialog, and no package, memo text or message
// comes of it.
TEST_F(GetInfoWindow, CancelDoesNothing) {
  Messages m;
  TForm_getInfo w;
  w.Button_sendFileToController->click();
  EXPECT_EQ(asked_count, 1);
  EXPECT_EQ(w.packageBuffer, nullptr);
  EXPECT_TRUE(w.Memo1->toPlainText().isEmpty());
  w.Button_saveFile->click();
  EXPECT_EQ(asked, w.SaveDialog1);
  EXPECT_TRUE(m.shown.empty());
}

// One unreadable file stops the whole send, even though the file before it can be read.
TEST_F(GetInfoWindow, AnUnreadableFileIsSaidAndNothingIsBuilt) {
  Messages m;
  TForm_getInfo w;
  answer = {make("there", {1}), QString::fromStdString((dir_ / "gone").string())};
  w.Button_sendFileToController->click();
  ASSERT_EQ(m.shown.size(), 1u);
  EXPECT_EQ(m.shown[0].caption, "Can't Execute this function");
  // rfind limited to position 0 tests the start only, so more text may follow the path.
  EXPECT_EQ(m.shown[0].text.rfind("Can't read file !\n" + (dir_ / "gone").string(), 0), 0u);
  EXPECT_EQ(w.packageBuffer, nullptr);
}

// Each line is written with CR LF, the last one included, so two memo lines give two line ends.
TEST_F(GetInfoWindow, SaveFileWritesTheMemoLinesInTextMode) {
  TForm_getInfo w;
  w.FormActivate();
  w.Memo1->appendPlainText(QStringLiteral("second"));
  const std::string path = (dir_ / "memo.txt").string();
  answer = {QString::fromStdString(path)};
  w.Button_saveFile->click();
  EXPECT_EQ(asked, w.SaveDialog1);
  std::string text;
  ASSERT_TRUE(read_whole_file(path, text));
  EXPECT_EQ(text, "Get Device Info .....\r\nsecond\r\n");
}

// Compares the menu tree with the window's members: System is empty, Source has one item and
// Action two. The size checks are ASSERTs because the lists are indexed right after them.
TEST(AshwrenWindow, CaptionSizeFontAndMenus) {
  TForm_Ashwren w;
  EXPECT_EQ(w.objectName(), QStringLiteral("Form_Ashwren"));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Form_Ashwren"));
  EXPECT_EQ(w.size(), QSize(724, 448));
  EXPECT_EQ(w.pos(), QPoint(378, 405));
  EXPECT_EQ(w.font().family(), QStringLiteral("MS Sans Serif"));
  ASSERT_EQ(w.MainMenu1, w.menuBar());
  EXPECT_EQ(w.MainMenu1->objectName(), QStringLiteral("MainMenu1"));
  const QList<QAction*> top = w.MainMenu1->actions();
  ASSERT_EQ(top.size(), 3);
  EXPECT_EQ(top[0]->text(), QStringLiteral("System"));
  EXPECT_EQ(top[0]->menu(), w.System1);
  EXPECT_EQ(top[1]->text(), QStringLiteral("Source"));
  EXPECT_EQ(top[1]->menu(), w.Source1);
  EXPECT_EQ(top[2]->text(), QStringLiteral("Action"));
  EXPECT_EQ(top[2]->menu(), w.Action1);
  EXPECT_TRUE(w.System1->actions().isEmpty());
  ASSERT_EQ(w.Source1->actions().size(), 1);
  EXPECT_EQ(w.Source1->actions()[0], w.SelectSourceFiles1);
  EXPECT_EQ(w.SelectSourceFiles1->text(), QStringLiteral("Select Source Files"));
  ASSERT_EQ(w.Action1->actions().size(), 2);
  EXPECT_EQ(w.Action1->actions()[0], w.CopyFile1);
  EXPECT_EQ(w.CopyFile1->text(), QStringLiteral("Copy + File"));
  EXPECT_EQ(w.Action1->actions()[1], w.CopyAndCompareFile1);
  EXPECT_EQ(w.CopyAndCompareFile1->text(), QStringLiteral("CopyAndCompare + File"));
  EXPECT_EQ(w.System1->objectName(), QStringLiteral("System1"));
  EXPECT_EQ(w.Source1->objectName(), QStringLiteral("Source1"));
  EXPECT_EQ(w.Action1->objectName(), QStringLiteral("Action1"));
  EXPECT_EQ(w.SelectSourceFiles1->objectName(), QStringLiteral("SelectSourceFiles1"));
  EXPECT_EQ(w.CopyFile1->objectName(), QStringLiteral("CopyFile1"));
  EXPECT_EQ(w.CopyAndCompareFile1->objectName(), QStringLiteral("CopyAndCompareFile1"));
  // the items do nothing: triggering one changes no window
  w.CopyFile1->trigger();
  EXPECT_FALSE(w.isVisible());
}

// The second create call must keep the windows of the first, or pointers fetched earlier would no
// longer match. The windows outlive this test and are destroyed at the end of main.
TEST(ProgramWindows, OneHiddenInstanceEach) {
  create_controller_package_windows();
  TForm_getInfo* g = Form_getInfo();
  TForm_Ashwren* a = Form_Ashwren();
  ASSERT_NE(g, nullptr);
  ASSERT_NE(a, nullptr);
  create_controller_package_windows();
  EXPECT_EQ(Form_getInfo(), g);
  EXPECT_EQ(Form_Ashwren(), a);
  EXPECT_FALSE(g->isVisible());
  EXPECT_FALSE(a->isVisible());
  EXPECT_EQ(g->command_machine, nullptr);
}

}  // namespace
