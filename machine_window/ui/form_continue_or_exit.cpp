// The continue-or-finish dialog at its fixed size and place; shown without
// waiting by a machine window, closed by a button or by that window.
#include "machine_window/ui/form_continue_or_exit.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTimer>

namespace {
const QColor APP_WORKSPACE(171, 171, 171);  // clAppWorkSpace
}

TForm_continue_or_exit::TForm_continue_or_exit(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("Form_continue_or_exit"));
  setWindowTitle(QStringLiteral("Waiting"));
  setFont(QFont(QStringLiteral("Courier New")));
  move(588, 448);
  setFixedSize(481, 251);  // a single border, not sizeable
  QPalette p = palette();
  p.setColor(QPalette::Window, APP_WORKSPACE);
  setPalette(p);
  setAutoFillBackground(true);

  Button_continue = new QPushButton(QStringLiteral("Continue"), this);
  Button_continue->setObjectName(QStringLiteral("Button_continue"));
  Button_continue->setGeometry(48, 88, 170, 72);
  connect(Button_continue, &QPushButton::clicked, this, &TForm_continue_or_exit::Button_continueClick);

  Button_finish = new QPushButton(QStringLiteral("Finish"), this);
  Button_finish->setObjectName(QStringLiteral("Button_finish"));
  Button_finish->setGeometry(263, 88, 170, 72);
  connect(Button_finish, &QPushButton::clicked, this, &TForm_continue_or_exit::Button_finishClick);

  Label1 = new QLabel(QStringLiteral("0"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(8, 8, 60, 20);
  Label1->hide();

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(500);
  connect(Timer1, &QTimer::timeout, this, &TForm_continue_or_exit::Timer1Timer);
}

void TForm_continue_or_exit::answer(uint32_t value) {
  // a window that went meanwhile has taken its cell back: nothing to answer
  if (answer_ptr) *answer_ptr = value;
  close();
}

void TForm_continue_or_exit::Button_continueClick() { answer(1); }
void TForm_continue_or_exit::Button_finishClick() { answer(2); }

// Timer1 does nothing; it runs only while the dialog shows, so it never wakes an idle program.
void TForm_continue_or_exit::showEvent(QShowEvent* event) {
  Timer1->start();
  QDialog::showEvent(event);
}

void TForm_continue_or_exit::hideEvent(QHideEvent* event) {
  Timer1->stop();
  QDialog::hideEvent(event);
}
