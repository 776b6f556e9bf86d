// The frame of the sibling family's machine window: a main menu whose items
// do nothing yet.
#pragma once
#include <QMainWindow>

class QAction;
class QMenu;

class TForm_Ashwren : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm_Ashwren(QWidget* owner = nullptr);

  QMenuBar* MainMenu1 = nullptr;
  QMenu* System1 = nullptr;
  QMenu* Source1 = nullptr;
  QAction* SelectSourceFiles1 = nullptr;
  QMenu* Action1 = nullptr;
  QAction* CopyFile1 = nullptr;
  QAction* CopyAndCompareFile1 = nullptr;
};
