// One offscreen QApplication for the window tests.
#include <gtest/gtest.h>

#include <QApplication>

#include "machine_window/ui/controller_package_windows.h"

// Chooses the offscreen platform before QApplication reads it, and destroys the program's windows
// while the application still exists.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  destroy_controller_package_windows();
  return result;
}
