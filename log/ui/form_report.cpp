// The report window: pickers and buttons forward to the report document,
// the memo shows its text.
#include "log/ui/form_report.h"

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QDateEdit>
#include <QEvent>
#include <QFileDialog>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "common/clock.h"
#include "common/hooks.h"
#include "log/ui/form_show_log.h"

namespace {
// Runs the report dialog, a single instance shared by its callers. create_report_window() has to
// come before open_report_window(), which hands over the log path and machine and then runs the
// dialog modally. A picker's calendar closing reaches refresh_report() through eventFilter(); that
// copies the picker dates into the form's fields, has the report document rebuild its text and
// shows the result in the memo. Saving also goes through the document, which calls back for a
// path. The QPointer becomes null when the form is deleted, so FormReport() then returns null.
QPointer<TFormReport> g_form_report;

std::string ask_save_path(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);  // in a folder that exists
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.setNameFilter(QStringLiteral("Text files (*.txt)"));
  dialog.setSizeGripEnabled(true);
  // The dialog asks before an existing file is taken, because the save that follows replaces it.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::string();
  return dialog.selectedFiles().front().toStdString();
}

QString memo_text(const std::string& text) {
  // The memo breaks lines at CR LF and at the header's lone LFs alike.
  std::string shown;
  shown.reserve(text.size());
  // Only a CR directly before an LF is dropped; a CR elsewhere, or as the last byte, stays. The
  // header's "\r\n\n" after the end date thus becomes two LFs, shown as a line end and one blank
  // line.
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) shown += text[i];
  return log_viewer_text(shown);
}
}  // namespace

TFormReport::TFormReport(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormReport"));
  setWindowTitle(QStringLiteral("Report"));
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(16);
  setFont(font);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFixedHeight(89);
  layout->addWidget(Panel1);

  Label1 = new QLabel(QStringLiteral("Start Date"), Panel1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(16, 12, 120, 22);
  Label2 = new QLabel(QStringLiteral("End Date"), Panel1);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setGeometry(216, 12, 120, 22);
  auto make_picker = [this](const char* name, int left) {
    auto* picker = new QDateEdit(Panel1);
    picker->setObjectName(QString::fromLatin1(name));
    picker->setCalendarPopup(true);
    picker->setDisplayFormat(QLocale::system().dateFormat(QLocale::ShortFormat));
    picker->setGeometry(left, 40, 180, 28);
    // The calendar sits in a popup window of its own, and that window is what gets hidden, so the
    // filter goes there and not on the picker. calendarWidget() gives a calendar only with the
    // popup switched on, so setCalendarPopup(true) must come first.
    picker->calendarWidget()->window()->installEventFilter(this);
    return picker;
  };
  DateTimePicker_start = make_picker("DateTimePicker_start", 16);
  DateTimePicker_end = make_picker("DateTimePicker_end", 216);
  Button_saveToFile = new QPushButton(QStringLiteral("Save to File"), Panel1);
  Button_saveToFile->setObjectName(QStringLiteral("Button_saveToFile"));
  Button_saveToFile->setGeometry(440, 36, 150, 34);
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter pressed in a date
  // picker could then click one of them.
  Button_saveToFile->setAutoDefault(false);
  connect(Button_saveToFile, &QPushButton::clicked, this, [this] { Button_saveToFileClick(); });
  Button_exit = new QPushButton(QStringLiteral("Exit"), Panel1);
  Button_exit->setObjectName(QStringLiteral("Button_exit"));
  Button_exit->setGeometry(610, 36, 100, 34);
  Button_exit->setAutoDefault(false);
  connect(Button_exit, &QPushButton::clicked, this, [this] { done(1); });

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(Memo1, 1);

  // Runs last because it sets the dates of pickers that must exist by then.
  FormCreate();
}

TFormReport::~TFormReport() { FormDestroy(); }

void TFormReport::FormCreate() {
  int width = 800, height = 600;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect s = screen->geometry();
    if (width > s.width()) width = s.width();
    if (height > s.height()) height = s.height();
    resize(width, height);
    // Centres the window on the primary screen, whose origin need not be 0,0. On a 1024 x 768
    // screen the offsets are 112 and 84; on 640 x 480 the size is first cut to the screen and both
    // offsets are 0.
    move(s.x() + (s.width() - width) / 2, s.y() + (s.height() - height) / 2);
  } else {
    resize(width, height);
  }
  const LocalTime now = current_clock().local_time();
  const QDate today(now.year, now.month, now.day);
  // Setting a date here builds no report; that waits for a calendar to close.
  DateTimePicker_start->setDate(today);
  DateTimePicker_end->setDate(today);
  take_picker_dates();
}

void TFormReport::FormDestroy() { report_ = ReportDocument{}; }

void TFormReport::set_log_source(const std::string& path, const MACHINE_INFO* info) {
  // A cut path could name another machine's file: a path too long is kept empty.
  logDatabasePath = path.size() <= REPORT_PATH_MAX ? path : std::string();
  // Only the pointer is kept, so the machine info must stay alive for as long as the form may
  // refresh. With an empty path or a null pointer the next refresh with valid dates ends in the
  // read failure message.
  machineInfo = info;
}

void TFormReport::DateTimePicker_startCloseUp() { refresh_report(); }
void TFormReport::DateTimePicker_endCloseUp() { refresh_report(); }
void TFormReport::Button1Click() { refresh_report(); }

// Reads both pickers, so a date typed in without opening a calendar is picked up by the next
// refresh, whichever picker sets it off.
void TFormReport::take_picker_dates() {
  const QDate s = DateTimePicker_start->date();
  const QDate e = DateTimePicker_end->date();
  start_year = uint16_t(s.year());
  start_month = uint16_t(s.month());
  start_day = uint16_t(s.day());
  end_year = uint16_t(e.year());
  end_month = uint16_t(e.month());
  end_day = uint16_t(e.day());
}

bool TFormReport::is_date_range_valid() const {
  // The leading :: is needed: inside the class the member of the same name hides the free
  // function.
  return ::is_date_range_valid(LogDate{start_year, start_month, start_day}, LogDate{end_year, end_month, end_day});
}

bool TFormReport::record128_in_range(const uint8_t* stored) const {
  return ::record128_in_range(stored, LogDate{start_year, start_month, start_day},
                              LogDate{end_year, end_month, end_day});
}

bool TFormReport::record256_in_range(const uint8_t* stored) const {
  return ::record256_in_range(stored, LogDate{start_year, start_month, start_day},
                              LogDate{end_year, end_month, end_day});
}

void TFormReport::refresh_report() {
  take_picker_dates();
  const ReportDocument::Refresh r =
      report_.refresh(logDatabasePath, machineInfo, LogDate{start_year, start_month, start_day},
                      LogDate{end_year, end_month, end_day});
  // An illegal date leaves the document's records alone, so the count stays too. A read failure
  // has emptied them, so the count becomes 0 while the memo keeps showing the earlier text.
  if (r == ReportDocument::Refresh::IllegalDate) return;
  recordCount = int32_t(report_.loaded_count());
  if (r == ReportDocument::Refresh::Built) show_report_text();
}

void TFormReport::show_report_text() { Memo1->setPlainText(memo_text(report_.text())); }

void TFormReport::Button_saveToFileClick() {
  // The document calls this only when it has text, and shows its own messages, so the result is
  // not needed here. A hook, when set, supplies the path in place of the file dialog.
  report_.save([this]() {
    return hooks().choose_report_save_path ? hooks().choose_report_save_path(this) : ask_save_path(this);
  });
}

bool TFormReport::eventFilter(QObject* watched, QEvent* event) {
  // A picker's calendar closing is its close-up.
  if (event->type() == QEvent::Hide) {
    // The null tests matter because make_picker installs the filter before its result is stored in
    // the field. A calendar closed without a new choice also hides, and so rebuilds the report as
    // well.
    if (DateTimePicker_start && watched == DateTimePicker_start->calendarWidget()->window())
      DateTimePicker_startCloseUp();
    else if (DateTimePicker_end && watched == DateTimePicker_end->calendarWidget()->window())
      DateTimePicker_endCloseUp();
  }
  // The event is passed on to the base class, so the popup still handles its own hiding.
  return QDialog::eventFilter(watched, event);
}

TFormReport* FormReport() { return g_form_report.data(); }

void open_report_window(QWidget*, const std::string& log_database_path, const MACHINE_INFO* info) {
  TFormReport* form = FormReport();
  if (!form) return;
  form->set_log_source(log_database_path, info);
  // Blocks until the dialog is closed, so the log source has to be set before it. Closing only
  // hides the form, which is used again next time.
  form->exec();
}

void create_report_window() {
  if (!g_form_report) {
    g_form_report = new TFormReport(nullptr);
    // The form has no parent to delete it, and a widget must not outlive the application object,
    // so it goes when the application is about to quit. If it is already gone, the pointer is null
    // and the delete does nothing.
    if (QCoreApplication* app = QCoreApplication::instance())
      QObject::connect(app, &QCoreApplication::aboutToQuit, [] { delete g_form_report.data(); });
  }
}
