// The controller-package window: packs chosen files into one package and
// uploads it to the machine's controller; its memo tells what went in.
#pragma once
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine_window/controller_package.h"

class COMMAND_MACHINE;
class QFileDialog;
class QPlainTextEdit;
class QPushButton;
class QSplitter;

// Its file dialogs run through hooks().run_file_dialog when a test set one.
class TForm_getInfo : public QWidget {
  Q_OBJECT

 public:
  explicit TForm_getInfo(QWidget* owner = nullptr);
  ~TForm_getInfo() override;

  void FormActivate();
  void Button_saveFileClick();
  void Button_sendFileToControllerClick();

  COMMAND_MACHINE* command_machine = nullptr;  // not owned
  uint32_t fileQty = 0;
  std::vector<std::string> fileNames;  // at most PACKAGE_MAX_FILES
  // The last package built. It is replaced only once the machine link has
  // taken the new one, so an upload still running keeps reading valid bytes.
  std::unique_ptr<ControllerPackage> packageBuffer;

  QWidget* top_area = nullptr;
  QSplitter* Splitter1 = nullptr;
  QPushButton* Button_saveFile = nullptr;
  QPushButton* Button_sendFileToController = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QFileDialog* OpenDialog1 = nullptr;
  QFileDialog* SaveDialog1 = nullptr;

 protected:
  bool event(QEvent* e) override;

 private:
  void memo_line(const std::string& line);
  void send_single(const std::string& path);
  void send_several(const QStringList& paths);
  void keep_or_drop(std::unique_ptr<ControllerPackage> fresh);
};
