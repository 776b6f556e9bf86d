// Message boxes, or the message log file of unattended runs.
#include "platform/message_presenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "common/files.h"
#include "common/messages.h"

int automatic_answer(int flags) {
  // The low four bits of flags hold the button set and the next four the icon, so an icon flag
  // does not disturb this comparison.
  int buttons = flags & 0x0F;
  return (buttons == MB_YESNO || buttons == MB_YESNOCANCEL) ? IDYES : IDOK;
}

std::string message_log_line(const char* caption, const char* text) {
  // A null pointer counts as an empty text. Each control character becomes its own blank, so
  // "a\r\nb" turns into "a", two blanks and "b".
  auto flat = [](const char* s) {
    std::string out(s ? s : "");
    for (char& c : out)
      if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    return out;
  };
  // The tab added here is the only one in the line, so a reader can split caption from text at it.
  return flat(caption) + '\t' + flat(text) + '\n';
}

int log_message_to_file(const std::string& path, const char* caption, const char* text, int flags) {
  // A log that cannot be written sends the message to stderr instead. The answer does not depend
  // on the write, so the caller continues either way.
  if (!append_file(path, message_log_line(caption, text)))
    std::fprintf(stderr, "message log %s not written: [%s] %s\n", path.c_str(), caption ? caption : "",
                 text ? text : "");
  return automatic_answer(flags);
}

int show_message_box(const char* caption, const char* text, int flags) {
  // Qt widgets cannot be created without a QApplication, so the message goes to stderr and gets
  // the automatic answer.
  if (!QApplication::instance()) {
    std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
    return automatic_answer(flags);
  }
  QMessageBox box;
  box.setWindowTitle(QString::fromLocal8Bit(caption ? caption : ""));
  // Machine texts reach messages; they are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromLocal8Bit(text ? text : ""));
  switch (flags & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  // Each set names its Escape button, so dismissing the box gives the most cautious answer it
  // offers: Cancel where there is one, else No, else OK. An unlisted set shows a lone OK button.
  switch (flags & 0x0F) {
    case MB_OKCANCEL:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
    case MB_YESNOCANCEL:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
    case MB_YESNO:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setEscapeButton(QMessageBox::No);
      break;
    default:
      box.setStandardButtons(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Ok);
      break;
  }
  // exec runs its own event loop until the box closes, so other events of the program are handled
  // while the caller waits here.
  switch (box.exec()) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Cancel: return IDCANCEL;
    default: break;
  }
  // Closed by the window manager: what Escape would have chosen.
  int buttons = flags & 0x0F;
  if (buttons == MB_YESNO) return IDNO;
  if (buttons == MB_OKCANCEL || buttons == MB_YESNOCANCEL) return IDCANCEL;
  return IDOK;
}

MessagePresenterFunction platform_message_presenter() {
  const char* log = std::getenv(MESSAGE_LOG_VARIABLE);
  if (log && *log) {
    // The path is copied into the function, because the pointer from getenv may not survive later
    // changes to the environment. A presenter already handed out keeps its file; an empty variable
    // counts as unset.
    return [path = std::string(log)](const char* caption, const char* text, int flags) {
      return log_message_to_file(path, caption, text, flags);
    };
  }
  return show_message_box;
}
