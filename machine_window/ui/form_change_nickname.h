// The nickname dialog: one edit that holds at most 50 bytes of UTF-8, so the
// name always fits the machine's nickname field with its terminating zero.
#pragma once
#include <QDialog>
#include <QValidator>

class QLabel;
class QLineEdit;
class QPushButton;

// Keeps an edit within max_bytes of UTF-8: whatever was just typed or pasted
// (the text before the cursor) is cut back, whole characters at a time.
class Utf8ByteLimitValidator : public QValidator {
 public:
  Utf8ByteLimitValidator(qsizetype max_bytes, QObject* parent) : QValidator(parent), max_bytes_(max_bytes) {}
  State validate(QString& input, int& pos) const override;

 private:
  qsizetype max_bytes_;
};

class TForm_nickname : public QDialog {
  Q_OBJECT

 public:
  static constexpr int RESULT_ABORT = 3;  // "Cancel"; OK is QDialog::Accepted

  explicit TForm_nickname(QWidget* owner = nullptr);

  QLabel* Label1 = nullptr;
  QLineEdit* Edit_nickname = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
};
