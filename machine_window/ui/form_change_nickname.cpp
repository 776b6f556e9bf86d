// The nickname dialog, built at fixed pixel positions; the calling command
// fills the edit and takes its text on OK.
#include "machine_window/ui/form_change_nickname.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "machine_window/ui/machine_texts.h"

// Offers a name edit whose length is limited in UTF-8 bytes, not characters. The line edit passes
// changed text to its validator, which shortens it in place and moves the cursor along, so an
// overlong paste is trimmed instead of refused. The buttons just end the dialog with different
// results.
QValidator::State Utf8ByteLimitValidator::validate(QString& input, int& pos) const {
  auto bytes = [](const QString& s) { return s.toUtf8().size(); };
  if (bytes(input) <= max_bytes_) return Acceptable;
  while (pos > 0 && bytes(input) > max_bytes_) {
    // A surrogate pair goes in one step, because half of it has no valid UTF-8 form.
    const int n = (pos >= 2 && input[pos - 1].isLowSurrogate() && input[pos - 2].isHighSurrogate()) ? 2 : 1;
    input.remove(pos - n, n);
    pos -= n;
  }
  // Still too long with the cursor at the start means the excess lies behind it, and the change is
  // refused.
  return bytes(input) <= max_bytes_ ? Acceptable : Invalid;
}

TForm_nickname::TForm_nickname(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("Form_nickname"));
  setWindowTitle(QStringLiteral("Nickname"));
  setFont(QFont(QStringLiteral("Book Antiqua")));
  resize(560, 300);
  move(445, 295);

  Label1 = new QLabel(QStringLiteral("Change Machine Name"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(40, 30, 480, 28);

  Edit_nickname = new QLineEdit(this);
  Edit_nickname->setObjectName(QStringLiteral("Edit_nickname"));
  Edit_nickname->setGeometry(40, 72, 480, 36);
  // a byte limit, not QLineEdit's limit in UTF-16 units
  Edit_nickname->setValidator(new Utf8ByteLimitValidator(qsizetype(NICKNAME_MAX_BYTES), Edit_nickname));

  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(90, 190, 150, 50);
  connect(Button1, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });

  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(320, 190, 150, 50);
  // Differs from Rejected, which Escape or the close box gives.
  connect(Button2, &QPushButton::clicked, this, [this] { done(RESULT_ABORT); });

  setTabOrder(Edit_nickname, Button1);
  setTabOrder(Button1, Button2);
}
