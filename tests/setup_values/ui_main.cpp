// One offscreen QApplication with the setup-value editor for every editor test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleFactory>

#include "machine_window/ui/form_change_setup_value.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  destroy_setup_value_editor();
  return result;
}
