// The platform pieces: message presenter and log file, single instance,
// termination signals, pictures as Qt images.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "common/hooks.h"
#include "common/messages.h"
#include "main/machine_picture_loader.h"
#include "platform/message_presenter.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"
#include "registry_test_support.h"

namespace {
// Runs the event loop until done() holds; the bound only stops a broken test.
template <typename F>
bool spin_until(F done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // The condition is asked once more after the loop, so one that came true during the last round
  // of events still counts when the time has run out.
  return done();
}

// The process id keeps two runs of this program on one machine apart, and the suffix keeps the
// tests of one run from meeting each other's instance.
QString test_name(const char* what) {
  return QStringLiteral("portwatch-test-%1-%2").arg(::getpid()).arg(QString::fromLatin1(what));
}
}  // namespace

TEST(MessageLog, OneLinePerMessageAnsweredAtOnce) {
  ScratchFolder scratch;
  std::string log = scratch.file("messages.txt");
  EXPECT_EQ(message_log_line("Message", "DATABASE_WRONG_TITLE"), "Message\tDATABASE_WRONG_TITLE\n");
  // A tab, a carriage return and a line feed each become one blank, so "\r\n" turns into two. That
  // keeps a message on one line with a single tab between caption and text.
  EXPECT_EQ(message_log_line("Cap\ttion", "two\r\nlines"), "Cap tion\ttwo  lines\n");
  // Null counts as empty text, which leaves just the separator and the line end.
  EXPECT_EQ(message_log_line(nullptr, nullptr), "\t\n");
  EXPECT_EQ(log_message_to_file(log, "Message", "Can't add machine !", MB_OK), IDOK);
  // The answer is the agreeing one of the buttons offered: OK for the OK sets, Yes for the Yes/No
  // sets. The icon bits combined into the flags do not disturb that choice.
  EXPECT_EQ(log_message_to_file(log, "Ask", "Go on?", int(MB_YESNO) | MB_ICONQUESTION), IDYES);
  EXPECT_EQ(log_message_to_file(log, "Ask", "Stop?", MB_OKCANCEL), IDOK);
  EXPECT_EQ(log_message_to_file(log, "Ask", "Keep?", MB_YESNOCANCEL), IDYES);
  std::vector<uint8_t> bytes = file_bytes(log);
  // All four calls went to the same path, so this also shows that a message is appended and does
  // not replace the earlier ones.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "Message\tCan't add machine !\nAsk\tGo on?\nAsk\tStop?\nAsk\tKeep?\n");
}

TEST(MessageLog, InstalledFromTheEnvironment) {
  ScratchFolder scratch;
  std::string log = scratch.file("run.log");
  ::setenv(MESSAGE_LOG_VARIABLE, log.c_str(), 1);
  // The variable is set before the presenter is made and stays set until both messages are out, so
  // the file is in force for the whole exchange.
  hooks().message_presenter.set(platform_message_presenter());
  EXPECT_EQ(show_message("Message", "DATABASE_CORRUPT"), IDOK);
  EXPECT_EQ(show_message("Q", "Sure?", MB_YESNO), IDYES);
  ::unsetenv(MESSAGE_LOG_VARIABLE);
  // The hooks outlive the test, so the presenter has to be taken out before another test raises a
  // message.
  hooks().message_presenter.clear();
  std::vector<uint8_t> bytes = file_bytes(log);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Message\tDATABASE_CORRUPT\nQ\tSure?\n");
}

TEST(MessageBox, ButtonsIconAndPlainTextFromTheFlags) {
  QString seen_title, seen_text;
  Qt::TextFormat format = Qt::AutoText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
  // show_message_box blocks in the box's own event loop, so the click must be queued beforehand.
  // The timer fires once that loop runs, while the locals captured by reference are still alive.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen_title = box->windowTitle();
    seen_text = box->text();
    format = box->textFormat();
    icon = box->icon();
    buttons = int(box->buttons().size());
    // The click ends the blocking call. No is neither the first nor the last of the three choices,
    // so IDNO below shows that the result follows the button pressed.
    box->button(QMessageBox::No)->click();
  });
  EXPECT_EQ(show_message_box("Caption", "<b>machine</b>", int(MB_YESNOCANCEL) | MB_ICONWARNING), IDNO);
  EXPECT_EQ(seen_title, "Caption");
  EXPECT_EQ(seen_text, "<b>machine</b>");
  // With automatic detection Qt would take the tags for rich text and show a bold word; plain text
  // shows them as written.
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(icon, QMessageBox::Warning);
  EXPECT_EQ(buttons, 3);

  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(show_message_box("Message", "Can't add machine !", MB_OK), IDOK);
}

TEST(SingleInstanceTest, SecondStartRaisesTheFirst) {
  QString name = test_name("raise");
  SingleInstance first(name);
  int raises = 0;
  // The count changes while events are processed, which is why the checks on it go through
  // spin_until.
  QObject::connect(&first, &SingleInstance::raise_requested, [&] { ++raises; });
  ASSERT_TRUE(first.try_become_primary());
  EXPECT_TRUE(first.is_primary());
  {
    // The second instance is destroyed before the first gets to process events, so its request has
    // to survive the sender.
    SingleInstance second(name);
    EXPECT_FALSE(second.try_become_primary());
    EXPECT_FALSE(second.is_primary());
  }
  EXPECT_TRUE(spin_until([&] { return raises == 1; }));
  {
    // A third start shows that the first keeps its role, and keeps listening, after it has
    // answered one request.
    SingleInstance third(name);
    EXPECT_FALSE(third.try_become_primary());
  }
  EXPECT_TRUE(spin_until([&] { return raises == 2; }));
}

TEST(SingleInstanceTest, TheRuleEndsWithTheFirstInstance) {
  QString name = test_name("release");
  {
    // Leaving this block runs the destructor, which must give the name back for the next instance
    // to take it.
    SingleInstance first(name);
    ASSERT_TRUE(first.try_become_primary());
  }
  SingleInstance next(name);
  EXPECT_TRUE(next.try_become_primary());
  EXPECT_FALSE(std::filesystem::exists(test_name("other").toStdString()));
}

TEST(SingleInstanceTest, ALockLeftByADeadInstanceDoesNotBlock) {
  QString name = test_name("dead");
  // The child leaves through _exit, which runs no destructors, so its lock stays behind as after a
  // crash.
  pid_t child = ::fork();
  if (child == 0) {
    // Takes the rule and dies without giving it back.
    SingleInstance held(name);
    ::_exit(held.try_become_primary() ? 0 : 1);
  }
  // The wait does more than fetch the status: an ended child keeps its process id until it is
  // collected, and the holder must be truly gone before the next try.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // This temporary instance is asked for the path and never tries to become primary. Without the
  // check the test could pass with no lock left at all.
  ASSERT_TRUE(std::filesystem::exists(SingleInstance(name).lock_file_path().toStdString()));
  SingleInstance next(name);
  EXPECT_TRUE(next.try_become_primary());
}

TEST(SingleInstanceTest, DefaultNameIsPerUser) {
  EXPECT_EQ(SingleInstance::default_name(), QStringLiteral("portwatch-%1").arg(::getuid()));
}

TEST(TerminationSignalsTest, TermAndIntArriveAsSignals) {
  TerminationSignals stop;
  // This must hold before the signals are raised, since SIGTERM with no handler would end the test
  // program. While one object holds the signals, a second one reports that it is not installed.
  ASSERT_TRUE(stop.installed());
  TerminationSignals second;
  EXPECT_FALSE(second.installed());
  std::vector<int> got;
  QObject::connect(&stop, &TerminationSignals::termination_requested, [&](int s) { got.push_back(s); });
  ::raise(SIGTERM);
  ::raise(SIGINT);
  EXPECT_TRUE(spin_until([&] { return got.size() == 2; }));
  // The order of arrival counts too: SIGTERM was raised first and must be delivered first.
  EXPECT_EQ(got, (std::vector<int>{SIGTERM, SIGINT}));
}

TEST(MachinePictureImage, SamePixelsAndTransparentColour) {
  BitmapImage b(3, 2, 0xFF102030u);
  // The marked pixels lie in different rows and columns, so a picture turned upside down or
  // mirrored would fail the comparisons below.
  b.set_pixel(1, 1, 0xFFABCDEFu);
  b.set_pixel(2, 0, 0xFF000001u);
  QImage img = machine_picture_image(b);
  ASSERT_EQ(img.width(), 3);
  ASSERT_EQ(img.height(), 2);
  EXPECT_EQ(img.pixel(1, 1), 0xFFABCDEFu);
  EXPECT_EQ(img.pixel(2, 0), 0xFF000001u);
  EXPECT_EQ(img.pixel(0, 0), 0xFF102030u);
  // The expected colour is that of pixel (1, 1), not of the corner (0, 0), which holds the
  // background 0xFF102030.
  EXPECT_EQ(machine_picture_transparent_colour(b), 0xFFABCDEFu);
  EXPECT_TRUE(machine_picture_image(BitmapImage()).isNull());
  EXPECT_EQ(machine_picture_pixmap(b).size(), QSize(3, 2));
}

int main(int argc, char** argv) {
  // Test discovery runs without the test's environment.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Widgets and pixmaps need a living application object, so it is made before any test runs. The
  // platform variable has to be set before this line, and a value already in the environment is
  // kept.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
