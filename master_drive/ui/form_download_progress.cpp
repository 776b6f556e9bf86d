// The copy progress window: a gauge, a STOP button and a 50 ms timer that
// follows the master-drive window's copy figures.
#include "master_drive/ui/form_download_progress.h"

#include <QFont>
#include <QPalette>

// Builds a frameless window that stays on top and whose only moving part is Timer1. The timer is
// started from outside, and its ticks do nothing until set_progress() has supplied the figures;
// after that progress_tick() decides whether a tick moves the gauge or closes the window. STOP
// works in the other direction: it writes abort_request into the same shared figures and leaves
// ending the copy to their reader.
TForm2::TForm2(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      DLPrpgress(new QProgressBar(this)),
      Button1(new QPushButton(QStringLiteral("STOP"), this)),
      Timer1(new QTimer(this)),
      Label1(new QLabel(QStringLiteral("Label1"), this)) {
  setFixedSize(621, 115);
  QPalette back = palette();
  back.setColor(QPalette::Window, QColor(0xC0, 0xDC, 0xC0));
  setPalette(back);
  setAutoFillBackground(true);
  QFont body(QStringLiteral("Times New Roman"));
  body.setPixelSize(19);
  setFont(body);

  DLPrpgress->setOrientation(Qt::Horizontal);
  DLPrpgress->setRange(0, 100);
  DLPrpgress->setValue(0);
  DLPrpgress->setGeometry(16, 8, 585, 49);
  QPalette fore = DLPrpgress->palette();
  fore.setColor(QPalette::Highlight, Qt::blue);
  DLPrpgress->setPalette(fore);

  QFont button(QStringLiteral("Lucida Fax"));
  button.setPixelSize(19);
  button.setBold(true);
  Button1->setFont(button);
  Button1->setGeometry(504, 64, 97, 41);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  QFont label(QStringLiteral("Times New Roman"));
  label.setPixelSize(21);
  Label1->setFont(label);
  Label1->move(16, 70);

  Timer1->setInterval(50);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

void TForm2::prepare_controls() {
  DLPrpgress->setVisible(true);
  Button1->setVisible(true);
  Label1->setVisible(false);
}

void TForm2::Timer1Timer() {
  if (!copy) return;
  ProgressTick tick = progress_tick(*copy);
  if (!tick.acted) return;
  DLPrpgress->setValue(tick.percent);
  if (tick.close) close();
  // On the closing tick the window is already hidden here, so it is not raised again.
  if (isVisible()) raise();
}

void TForm2::Button1Click() {
  // Stopped first, so no later tick touches the gauge after STOP.
  Timer1->stop();
  if (copy) copy->abort_request = 1;
  close();
}
