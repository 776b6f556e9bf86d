// The continue-or-finish dialog: one window for the whole program that a
// machine waiting after a job's result asks through; it writes 1 (continue)
// or 2 (finish) into the answer cell of the window that showed it last.
#pragma once
#include <cstdint>

#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;

class TForm_continue_or_exit : public QDialog {
  Q_OBJECT

 public:
  explicit TForm_continue_or_exit(QWidget* owner = nullptr);

  void Button_continueClick();
  void Button_finishClick();
  void Timer1Timer() {}

  const uint8_t* status_ptr = nullptr;  // the showing window's status; not read here
  uint32_t* answer_ptr = nullptr;       // the showing window's answer cell

  QPushButton* Button_continue = nullptr;
  QPushButton* Button_finish = nullptr;
  QLabel* Label1 = nullptr;
  QTimer* Timer1 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void answer(uint32_t value);
};
