// The small borderless window that shows how far the copy onto the master
// drive has come and lets the operator stop it.
#pragma once
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "master_drive/download_progress.h"

class TForm2 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm2(QWidget* parent = nullptr);
  // The master-drive window's figures this window reads and writes.
  void set_progress(MasterCopyProgress* progress) { copy = progress; }
  void prepare_controls();
  void Timer1Timer();
  void Button1Click();

  QProgressBar* DLPrpgress;
  QPushButton* Button1;
  QTimer* Timer1;
  QLabel* Label1;

 private:
  MasterCopyProgress* copy = nullptr;
};
