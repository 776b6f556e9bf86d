// The report window TFormReport: two date pickers, the report of one machine's
// log between them in a memo, and its save with the watermark.
#pragma once
#include <QDialog>
#include <cstdint>
#include <string>

#include "common/machine_info.h"
#include "log/report.h"

class QDateEdit;
class QFileDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// Its save asks hooks().choose_report_save_path where to save (tests set an
// answer); when that is empty the save dialog asks.
class TFormReport : public QDialog {
  Q_OBJECT
 public:
  explicit TFormReport(QWidget* parent = nullptr);
  ~TFormReport() override;

  void FormCreate();
  void FormDestroy();
  // Keeps the pointer, not a copy; a path longer than the report takes is refused.
  void set_log_source(const std::string& log_database_path, const MACHINE_INFO* info);
  void DateTimePicker_startCloseUp();
  void DateTimePicker_endCloseUp();
  void Button1Click();
  void refresh_report();
  void Button_saveToFileClick();
  bool is_date_range_valid() const;
  bool record128_in_range(const uint8_t* stored) const;
  bool record256_in_range(const uint8_t* stored) const;

  QDateEdit* start_picker() const { return DateTimePicker_start; }
  QDateEdit* end_picker() const { return DateTimePicker_end; }
  QPlainTextEdit* memo() const { return Memo1; }
  QPushButton* save_button() const { return Button_saveToFile; }
  QPushButton* exit_button() const { return Button_exit; }
  // The memo's text as it is saved (CR LF line ends, the header's lone LFs).
  const std::string& report_text() const { return report_.text(); }
  const std::string& log_database_path() const { return logDatabasePath; }
  int32_t loaded_count() const { return recordCount; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void take_picker_dates();
  void show_report_text();

  const MACHINE_INFO* machineInfo = nullptr;
  uint16_t start_year = 0, start_month = 0, start_day = 0;
  uint16_t end_year = 0, end_month = 0, end_day = 0;
  int32_t recordCount = 0;
  ReportDocument report_;
  std::string logDatabasePath;

  QWidget* Panel1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QDateEdit* DateTimePicker_start = nullptr;
  QDateEdit* DateTimePicker_end = nullptr;
  QPushButton* Button_saveToFile = nullptr;
  QPushButton* Button_exit = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
};

// The one report window of the program (null before create_report_window).
TFormReport* FormReport();
void create_report_window();
// What the log viewer's "SaveToTextFile" does (for hooks().open_report): hands
// the window its source and shows it modally.
void open_report_window(QWidget* viewer, const std::string& log_database_path, const MACHINE_INFO* info);
