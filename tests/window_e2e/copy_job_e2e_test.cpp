// The program's main window in this process with a portwatch-sim machine on a
// bus folder: the online icon opens the machine window, "Copy" in standby puts
// W 0x2A on the wire and is refused while the job runs, and the port boxes go
// from reading the master to PASS and FAIL.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPalette>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../program/child_process.h"
#include "../program/program_test_support.h"
#include "../program/qt_wait.h"
#include "common/files.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "common/pending_events.h"
#include "link/hid_device.h"
#include "machine_window/port_colours.h"
#include "machine_window/ui/form_machine.h"
#include "main/main_window.h"
#include "main/program_windows.h"
#include "platform/hid_layer.h"

#ifndef PORTWATCH_SIM_EXE
// Runs one copy job from end to end: a simulator child process and the window under test meet
// through a bus folder, and the simulator's frame log shows what crossed the wire. While the test
// pumps Qt events, it records each change of text and colour it finds in the port lines, so states
// that pass quickly can still be checked after the job. The hooks must be set before the form is
// created, and the form and the backend leave their scope before the hooks are reset.
#define PORTWATCH_SIM_EXE ""
#endif

namespace {

using namespace std::chrono_literals;

// With no event queued this call blocks until one arrives, so a loop that pumps through the hook
// sleeps instead of spinning and depends on a timer or another event to wake it.
void run_qt_events() { QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); }

QColor colour(PortColour c) { return QColor(colour_red(c), colour_green(c), colour_blue(c)); }

// findChild() gives null for a box that does not exist; the marker text then makes a comparison
// fail with a readable value.
std::string text_of(PortLineWidget* e) { return e ? e->text().toStdString() : std::string("<no edit>"); }
QColor base_of(PortLineWidget* e) { return e ? e->palette().color(QPalette::Base) : QColor(); }

// Every (text, colour) a port line showed while we watched.
struct LineWatch {
  // Borrowed from the machine window, which must outlive the sampling; null records nothing.
  PortLineWidget* edit = nullptr;
  std::vector<std::pair<std::string, QRgb>> seen;
  // Stores changes only: samples A, A, B, A leave the three entries A, B, A. A new colour under
  // the same text also counts as a change.
  void sample() {
    if (!edit) return;
    std::pair<std::string, QRgb> now{text_of(edit), base_of(edit).rgb()};
    if (seen.empty() || seen.back() != now) seen.push_back(now);
  }
  // Text and colour must match in the same entry, so PASS seen in one colour and green seen under
  // another text do not add up to a hit.
  bool saw(const std::function<bool(const std::string&)>& text, PortColour c) const {
    for (const auto& [t, rgb] : seen)
      if (text(t) && rgb == colour(c).rgb()) return true;
    return false;
  }
  std::string history() const {
    std::string out;
    for (const auto& [t, rgb] : seen) out += "[" + t + "|" + QColor(rgb).name().toStdString() + "] ";
    return out;
  }
};

// Reads the file afresh on each call because the simulator is still adding to it. Whole lines are
// compared, so a half-written line is no match yet and is found by a later poll.
bool has_line(const std::string& file, const std::string& wanted) {
  std::string text;
  read_whole_file(file, text);
  for (const std::string& line : split_text_lines(text))
    if (line == wanted) return true;
  return false;
}

TFormMachine* find_machine_window() {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == QLatin1String("FormMachine")) return qobject_cast<TFormMachine*>(w);
  return nullptr;
}

TEST(CopyJobWindow, CopyFromTheMenuRunsAJobThatEndsInPassAndFail) {
  if (std::string(PORTWATCH_SIM_EXE).empty() || !file_exists(PORTWATCH_SIM_EXE))
    GTEST_SKIP() << "portwatch-sim is not built: the window run is skipped";
  TempFolder folder;
  const std::string bus = join_path(folder.path, "bus");
  const std::string work = join_path(folder.path, "work");
  const std::string frame_log = join_path(folder.path, "frames.txt");
  make_folder(bus);
  make_folder(work);

  ChildProcess sim;
  ASSERT_TRUE(sim.start(PORTWATCH_SIM_EXE,
                        {"--bus", bus, "--name", "pcjob", "--profile", "pcjob", "--job-seconds", "3", "--frame-log",
                         frame_log},
                        folder.path, {}));
  // start() does not tell when the device is on the bus, so the test waits for the folder to hold
  // exactly one entry, a .hid one.
  ASSERT_TRUE(wait_until([&] {
    const std::vector<std::string> names = list_folder(bus);
    return names.size() == 1 && names[0].find(".hid") != std::string::npos;
  }, 10s));

  ::setenv("PORTWATCH_HID_BUS", bus.c_str(), 1);
  // The form is given the current folder, so the test moves into its own work folder and keeps the
  // old path for the way back.
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(work.c_str()), 0);
  MessageRecorder messages;
  hooks().message_presenter.set(
      [&messages](const char* caption, const char* text, int flags) { return messages.present(caption, text, flags); });
  hooks().pending_events.set(run_qt_events);
  {
    // The hook refers to this local object, so it is cleared before the block ends.
    PlatformHidBackend hid;
    hooks().hid_backend.set(returning(&hid));
    install_program_windows();
    TForm1 form(QDir::currentPath().toStdString());
    form.FormCreate();
    form.show();

    int icon = -1;
    ASSERT_TRUE(process_until([&] {
      for (int i = 0; i < MACHINE_SLOTS; ++i)
        if (form.icons[size_t(i)] && form.icons[size_t(i)]->online) icon = i;
      return icon >= 0;
    }, 30000)) << "the machine's icon never came online";
    form.ImageClick(icon);
    TFormMachine* window = find_machine_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->ui_ready());
    ASSERT_TRUE(window->is_machine_standby());

    std::vector<LineWatch> watch(32);
    for (int p = 0; p < 32; ++p) {
      watch[size_t(p)].edit = window->findChild<PortLineWidget*>(QStringLiteral("portLine2_%1").arg(p));
    }
    LineWatch master_line1;
    master_line1.edit = window->findChild<PortLineWidget*>(QStringLiteral("portLine1_0"));
    LineWatch target_line1;
    target_line1.edit = window->findChild<PortLineWidget*>(QStringLiteral("portLine1_1"));
    auto sample = [&] {
      for (LineWatch& w : watch) w.sample();
      master_line1.sample();
      target_line1.sample();
    };

    QAction* copy = window->findChild<QAction*>(QStringLiteral("Run_Copy1"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
    // The accepted copy must leave this count unchanged, and the refused one must raise it by
    // exactly one.
    const size_t before = messages.lines.size();
    copy->trigger();
    EXPECT_EQ(messages.lines.size(), before) << messages.lines.back();
    // In this frame 57 is the letter W, and C4 is the sum of the five bytes before it.
    EXPECT_TRUE(process_until([&] { return has_line(frame_log, "40 00 03 57 2A C4"); }, 10000))
        << "W 0x2A never reached the machine";

    // The second trigger has to wait until the window itself has seen the machine leave standby;
    // sent earlier, it would not test the refusal.
    ASSERT_TRUE(process_until([&] {
      sample();
      return !window->is_machine_standby();
    }, 10000));
    copy->trigger();  // while the job runs
    ASSERT_EQ(messages.lines.size(), before + 1);
    EXPECT_EQ(messages.lines.back(), "Can't Execute this function\tMachine Doesn't in Standby !");

    // Through the job to its results, then back to standby.
    EXPECT_TRUE(process_until([&] {
      sample();
      return window->display().state() == 6 && text_of(watch[1].edit).rfind("PASS", 0) == 0;
    }, 20000)) << watch[1].history();
    EXPECT_TRUE(process_until([&] {
      sample();
      return window->is_machine_standby();
    }, 20000));

    // The inner lambdas copy only the pointer, which is enough because string literals live as
    // long as the program.
    auto equals = [](const char* t) { return [t](const std::string& s) { return s == t; }; };
    auto starts = [](const char* t) { return [t](const std::string& s) { return s.rfind(t, 0) == 0; }; };
    // These checks use the recorded history, since the boxes no longer show the job's texts by
    // now. Port 0 is the master, port 1 a target that passes, ports 7 and 12 targets that fail in
    // different colours.
    EXPECT_TRUE(watch[0].saw(equals("Reading..."), clSkyBlue)) << watch[0].history();
    EXPECT_TRUE(master_line1.saw(equals("Source 2048M"), clSkyBlue)) << master_line1.history();
    EXPECT_TRUE(watch[1].saw(equals("Ready  7632M"), clWindow)) << watch[1].history();
    EXPECT_TRUE(watch[1].saw(starts("Write"), clSkyBlue)) << watch[1].history();
    EXPECT_TRUE(target_line1.saw(equals("       7632M"), clGreen)) << target_line1.history();
    EXPECT_TRUE(watch[1].saw(equals("PASS   2048M"), clGreen)) << watch[1].history();
    EXPECT_TRUE(watch[7].saw(starts("FAIL("), clRed)) << watch[7].history();
    EXPECT_TRUE(watch[12].saw(equals("FAIL(400000h)"), clYellow)) << watch[12].history();
    // Back in standby every box is blanked.
    EXPECT_EQ(text_of(watch[1].edit), " ");
    EXPECT_EQ(base_of(watch[1].edit), colour(clWindowFrame));
    EXPECT_EQ(messages.lines.size(), before + 1);
    for (const std::string& m : messages.lines) std::printf("message: %s\n", m.c_str());

    form.close();
    // The condition is never true, so this just pumps events for 100 ms and lets the close finish
    // while the backend is still hooked.
    process_until([] { return false; }, 100);
    hooks().hid_backend.clear();
  }
  reset_hooks();
  ::unsetenv("PORTWATCH_HID_BUS");
  EXPECT_EQ(::chdir(previous), 0);
  sim.signal(SIGTERM);
  EXPECT_TRUE(sim.wait_for_exit(10s));
}

}  // namespace

int main(int argc, char** argv) {
  // Qt reads both variables while the application object is built, so they are set before it; a
  // value from outside is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
