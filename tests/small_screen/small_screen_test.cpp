// A machine window on a 1366 x 768 screen: a computed or saved place and
// size never reach beyond the screen, and the port boxes scroll.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <cstring>
#include <memory>
#include <string>

#include "common/files.h"
#include "link/command_machine.h"
#include "log/ui/form_show_log.h"
#include "machine_window/ui/form_machine.h"
#include "tests/machine_window_ui/test_support.h"

namespace {

struct Window {
  explicit Window(const MachineShape& shape) : info(make_info(shape)), engine(&info) {
    form = std::make_unique<TFormMachine>(nullptr, &engine, &info, "DATABASE", "DATABASE/x.QM24.LOGDATA", "caption",
                                          nullptr);
  }
  MACHINE_INFO info;
  COMMAND_MACHINE engine;
  std::unique_ptr<TFormMachine> form;
};

MachineShape type1_with_121_ports() {
  MachineShape s;
  s.machine_type = 1;
  s.ports = 121;
  return s;
}

void expect_inside_the_screen(const TFormMachine& form) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_EQ(screen.size(), QSize(1366, 768));
  const QRect g = form.geometry();
  EXPECT_TRUE(screen.contains(g)) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
}

TEST(SmallScreen, AWideLayoutIsCutToTheScreenAndScrolls) {
  ScratchFolder folder;
  Window w(type1_with_121_ports());
  ASSERT_TRUE(w.form->ui_ready());
  EXPECT_FALSE(w.form->position_loaded());
  EXPECT_EQ(w.form->layout().window_width, 1718);  // what the layout asks for
  EXPECT_EQ(w.form->width(), 1366);
  EXPECT_EQ(w.form->height(), 610);
  EXPECT_EQ(w.form->x(), 0);
  EXPECT_EQ(w.form->y(), (768 - 610) / 2);
  expect_inside_the_screen(*w.form);
  w.form->show();
  auto* scroll = w.form->findChild<QScrollArea*>(QStringLiteral("machineScroll"));
  ASSERT_NE(scroll, nullptr);
  // the boxes beyond the right edge are reached by scrolling
  EXPECT_GE(scroll->horizontalScrollBar()->maximum(), 1698 - 1366);
  w.form->hide();
}

TEST(SmallScreen, APositionSavedOnABiggerScreenIsMovedInsideAndCut) {
  ScratchFolder folder;
  struct Case {
    const char* file;
    QRect expected;  // left, top, width, height
  } cases[] = {
      // from a 2560-pixel screen: the close box would lie off-screen
      {"MID-0042 \r\n100 1900 1718 610 \r\n", QRect(0, 100, 1366, 610)},
      {"MID-0042 \r\n500 200 700 400 \r\n", QRect(200, 368, 700, 400)},
      {"MID-0042 \r\n-50 -80 700 2000 \r\n", QRect(0, 0, 700, 768)},
      {"MID-0042 \r\n10 20 700 400 \r\n", QRect(20, 10, 700, 400)},  // inside: kept as saved
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(write_file_atomically("DATABASE/MID-0042.qm4.par", c.file, std::strlen(c.file)));
    Window w(type1_with_121_ports());
    EXPECT_TRUE(w.form->position_loaded());
    EXPECT_EQ(w.form->geometry(), c.expected);
    expect_inside_the_screen(*w.form);
  }
}

TEST(SmallScreen, ALogViewerSavedOnABiggerScreenIsMovedInside) {
  ScratchFolder folder;
  MACHINE_INFO info = make_info(MachineShape{});
  info.set_u8(mi::support_LogRecord, 0);  // no load, no message
  const char* file = "MID-0042 \r\n900 2000 550 564 \r\n";
  ASSERT_TRUE(write_file_atomically("DATABASE/MID-0042.qm4.log.par", file, std::strlen(file)));
  TForm_ShowLog viewer(&info, "Bench(1.2.3)", "DATABASE/MID-0042.QM24.LOGDATA", "DATABASE");
  EXPECT_EQ(viewer.geometry(), QRect(1366 - 550, 768 - 564, 550, 564));
}

}  // namespace
