// One offscreen QApplication with the program's dialogs for every dialog test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleFactory>

#include "machine_window/ui/machine_dialogs.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  destroy_machine_dialogs();
  return result;
}
