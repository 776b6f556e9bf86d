// The controller-package window: the file dialogs, the memo, and the hand-over
// of a built package to the machine link.
#include "machine_window/ui/form_get_info.h"

#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "common/files.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "link/command_machine.h"

namespace {

// Saves the memo's text to a file, or packs the files the operator picks into one package and
// hands it to the machine link. A send click branches on the size of the choice, to send_single
// for one file or send_several for more. Both read through read_or_say, build into a fresh package
// and end in keep_or_drop. The link is given a raw pointer into the package, so packageBuffer has
// to own those bytes after the click returns. With command_machine null, packages are still built
// and kept but go nowhere.
QStringList run_file_dialog(QFileDialog* dialog) {
  if (hooks().run_file_dialog) return hooks().run_file_dialog(dialog);
  if (dialog->exec() != QDialog::Accepted) return {};
  return dialog->selectedFiles();
}

// Gives the path in the file system's own encoding; memo_line decodes the same way, so names
// outside ASCII survive the round trip.
std::string file_bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

QPushButton* top_button(QWidget* parent, const char* name, const char* text, int left) {
  auto* b = new QPushButton(QString::fromLatin1(text), parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setGeometry(left, 8, 160, 41);
  return b;
}

// False means the operator has already been told the path and the reason, so callers just return.
bool read_or_say(const std::string& path, PackageFile& file) {
  std::string why;
  if (read_package_file(path, file, why)) return true;
  show_message(PACKAGE_NO_MEMORY_CAPTION, "Can't read file !\n" + path + "\n" + why, MB_OK | MB_ICONERROR);
  return false;
}

}  // namespace

TForm_getInfo::TForm_getInfo(QWidget* owner) : QWidget(owner) {
  setObjectName(QStringLiteral("Form_getInfo"));
  setWindowTitle(QStringLiteral("Get Device Info"));
  setFont(QFont(QStringLiteral("Courier New")));
  resize(1223, 544);
  move(410, 271);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Splitter1 = new QSplitter(Qt::Vertical, this);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  layout->addWidget(Splitter1);

  top_area = new QWidget(Splitter1);
  top_area->setObjectName(QStringLiteral("top_area"));
  // 8 above the buttons, 41 for their height and 8 below make 57.
  top_area->setMinimumHeight(57);
  Button_saveFile = top_button(top_area, "Button_saveFile", "Save File", 8);
  Button_sendFileToController = top_button(top_area, "Button_sendFileToController", "Send Files", 176);

  Memo1 = new QPlainTextEdit(Splitter1);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The order fixes the indexes used below: 0 is the button area, 1 the memo.
  Splitter1->addWidget(top_area);
  Splitter1->addWidget(Memo1);
  Splitter1->setSizes({57, 544 - 57});
  Splitter1->setStretchFactor(1, 1);

  OpenDialog1 = new QFileDialog(this, QStringLiteral("Select File to Send:"));
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setFileMode(QFileDialog::ExistingFiles);
  SaveDialog1 = new QFileDialog(this, QStringLiteral("Save to File:"));
  SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
  SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog1->setFileMode(QFileDialog::AnyFile);

  connect(Button_saveFile, &QPushButton::clicked, this, [this] { Button_saveFileClick(); });
  connect(Button_sendFileToController, &QPushButton::clicked, this, [this] { Button_sendFileToControllerClick(); });
}

TForm_getInfo::~TForm_getInfo() = default;

// Runs FormActivate at every activation of the window, not just its first showing; QWidget still
// gets the event.
bool TForm_getInfo::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) FormActivate();
  return QWidget::event(e);
}

void TForm_getInfo::FormActivate() {
  Memo1->clear();
  memo_line("Get Device Info .....");
}

void TForm_getInfo::memo_line(const std::string& line) {
  Memo1->appendPlainText(QFile::decodeName(QByteArray::fromStdString(line)));
}

void TForm_getInfo::Button_saveFileClick() {
  const QStringList chosen = run_file_dialog(SaveDialog1);
  if (chosen.isEmpty()) return;
  const std::string path = file_bytes(chosen.front());
  // every line ends with CR LF, the last one too
  QString text = Memo1->toPlainText();
  // toPlainText puts line feeds between lines but none after the last: "A\nB" becomes "A\nB\n",
  // while an empty memo stays empty.
  if (!text.isEmpty()) text += QLatin1Char('\n');
  if (!write_text_file_atomically(path, text.toStdString()))
    show_message(PACKAGE_NO_MEMORY_CAPTION, "Can't save to file !\n" + path, MB_OK | MB_ICONERROR);
}

void TForm_getInfo::Button_sendFileToControllerClick() {
  const QStringList chosen = run_file_dialog(OpenDialog1);
  if (chosen.isEmpty()) return;
  // Stays 0 for a single file; only send_several sets a count, so five files give 5.
  fileQty = 0;
  if (chosen.size() == 1)
    send_single(file_bytes(chosen.front()));
  else
    send_several(chosen);
}

void TForm_getInfo::send_single(const std::string& path) {
  fileNames.assign(1, path);
  PackageFile file;
  if (!read_or_say(path, file)) return;
  memo_line(single_file_memo_line(file));
  auto fresh = std::make_unique<ControllerPackage>();
  // Building aside in fresh means a failure here leaves packageBuffer as it was.
  if (build_single_file_package(file, *fresh) != PackageResult::OK) {
    show_message(PACKAGE_NO_MEMORY_CAPTION, PACKAGE_NO_MEMORY_TEXT);
    return;
  }
  if (command_machine)
    command_machine->send_file_to_controller(fresh->upload_size(), fresh->bytes.data(), fresh->value);
  keep_or_drop(std::move(fresh));
}

void TForm_getInfo::send_several(const QStringList& paths) {
  const uint32_t count = uint32_t(paths.size());
  // Exactly PACKAGE_MAX_FILES still passes. A refused choice leaves fileNames unchanged and
  // fileQty at 0.
  if (count > PACKAGE_MAX_FILES) {
    const std::string text = file_count_over_limit_text(count);
    memo_line(text);
    show_message("", text);
    return;
  }
  fileQty = count;
  fileNames.clear();
  for (const QString& p : paths) fileNames.push_back(file_bytes(p));

  std::vector<PackageFile> files(count);
  // Everything is read before anything is built, so one unreadable file stops the whole send;
  // fileQty and fileNames already describe the new choice by then.
  for (uint32_t i = 0; i < count; ++i)
    if (!read_or_say(fileNames[i], files[i])) return;
  auto fresh = std::make_unique<ControllerPackage>();
  if (build_multi_file_package(files, *fresh) != PackageResult::OK) {
    show_message(PACKAGE_NO_MEMORY_CAPTION, PACKAGE_NO_MEMORY_TEXT);
    return;
  }
  // Frees the loaded files before the upload; the lines below need just fresh and fileNames.
  files.clear();
  memo_line(multi_file_count_line(count));
  memo_line(multi_file_length_line(fresh->content_length));
  // Records count from 0 but the memo from 1: records[0] is shown as file 1.
  for (uint32_t i = 0; i < count; ++i) memo_line(multi_file_record_line(i + 1, fresh->records[i], fileNames[i]));
  if (command_machine) command_machine->send_file_to_controller_async(fresh->upload_size(), fresh->bytes.data());
  keep_or_drop(std::move(fresh));
}

// Tells whether the link took the package by comparing addresses: upload_data equals fresh's data
// only then. Moving the unique_ptr doesn't move the bytes, so the link's pointer stays valid. The
// first package is kept even when refused, as there is no earlier one to protect.
void TForm_getInfo::keep_or_drop(std::unique_ptr<ControllerPackage> fresh) {
  // A refused send leaves the link on the earlier package, which may still be
  // uploading: that one stays.
  if (command_machine && packageBuffer && command_machine->upload_data != fresh->bytes.data()) return;
  packageBuffer = std::move(fresh);
}
