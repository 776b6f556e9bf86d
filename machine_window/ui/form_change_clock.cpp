// The clock dialog, built at fixed pixel positions; the calling command fills
// the two edits and acts on the modal result.
#include "machine_window/ui/form_change_clock.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
QLineEdit* clock_edit(QWidget* parent, const char* name, int top) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setReadOnly(true);
  e->setFocusPolicy(Qt::NoFocus);  // no tab stop: the operator only reads these
  e->setGeometry(48, top, 490, 34);
  return e;
}
}  // namespace

TForm_changeMachineClock::TForm_changeMachineClock(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("Form_changeMachineClock"));
  setWindowTitle(QStringLiteral("Change Machine Clock"));
  setFont(QFont(QStringLiteral("Courier New")));
  resize(587, 413);
  move(415, 288);

  Label1 = new QLabel(QStringLiteral("Machine Clock:"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(48, 40, 490, 26);
  Edit_machineClock = clock_edit(this, "Edit_machineClock", 72);

  Label2 = new QLabel(QStringLiteral("Computer Clock:"), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setGeometry(48, 140, 490, 26);
  Edit_computerClock = clock_edit(this, "Edit_computerClock", 172);

  ButtonOK = new QPushButton(QStringLiteral("Synchronize Machine Clock"), this);
  ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
  ButtonOK->setGeometry(48, 280, 320, 64);
  connect(ButtonOK, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });

  Button1 = new QPushButton(QStringLiteral("Abort"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(398, 280, 140, 64);
  connect(Button1, &QPushButton::clicked, this, [this] { done(RESULT_ABORT); });

  // the edits take no focus, so the dialog opens on its first button
  setTabOrder(ButtonOK, Button1);
  ButtonOK->setFocus();
}
