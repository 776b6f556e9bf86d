// The sibling machine window, built from its description alone.
#include "machine_window/ui/form_ashwren.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

// Builds a main window with the menus System, Source and Action, of which System has no entries.
// The actions are created and named but not connected to a slot here. The public pointers and the
// object names give other code two ways to reach the same items.
TForm_Ashwren::TForm_Ashwren(QWidget* owner) : QMainWindow(owner) {
  setObjectName(QStringLiteral("Form_Ashwren"));
  setWindowTitle(QStringLiteral("Form_Ashwren"));
  setFont(QFont(QStringLiteral("MS Sans Serif")));
  resize(724, 448);
  move(378, 405);

  // menuBar() creates the bar on its first call. The window owns it, and Qt's parent links own the
  // menus and actions, so the pointers need no delete.
  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  System1 = MainMenu1->addMenu(QStringLiteral("System"));
  System1->setObjectName(QStringLiteral("System1"));
  Source1 = MainMenu1->addMenu(QStringLiteral("Source"));
  Source1->setObjectName(QStringLiteral("Source1"));
  SelectSourceFiles1 = Source1->addAction(QStringLiteral("Select Source Files"));
  SelectSourceFiles1->setObjectName(QStringLiteral("SelectSourceFiles1"));
  Action1 = MainMenu1->addMenu(QStringLiteral("Action"));
  Action1->setObjectName(QStringLiteral("Action1"));
  CopyFile1 = Action1->addAction(QStringLiteral("Copy + File"));
  CopyFile1->setObjectName(QStringLiteral("CopyFile1"));
  CopyAndCompareFile1 = Action1->addAction(QStringLiteral("CopyAndCompare + File"));
  CopyAndCompareFile1->setObjectName(QStringLiteral("CopyAndCompareFile1"));
}
