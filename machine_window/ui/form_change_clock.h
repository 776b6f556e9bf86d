// The clock dialog: the machine's clock beside the PC's, and the button that
// sets the machine's clock from the PC.
#pragma once
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TForm_changeMachineClock : public QDialog {
  Q_OBJECT

 public:
  // The modal result of "Abort"; OK is QDialog::Accepted, the close box Rejected.
  static constexpr int RESULT_ABORT = 3;

  explicit TForm_changeMachineClock(QWidget* owner = nullptr);

  QLabel* Label1 = nullptr;
  QLineEdit* Edit_machineClock = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* Edit_computerClock = nullptr;
  QPushButton* ButtonOK = nullptr;
  QPushButton* Button1 = nullptr;
};
