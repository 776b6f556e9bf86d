// The log viewer TForm_ShowLog: a grid of one machine's last log records (a
// table view over a model that holds only the records it shows), live rows,
// and the viewer's position file.
#pragma once
#include <QAbstractTableModel>
#include <QDialog>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/machine_info.h"
#include "log/database_result.h"
#include "log/log_cells.h"

class QAction;
class QFrame;
class QGroupBox;
class QTableView;

// At most this many records are loaded from the file's end.
inline constexpr size_t LOG_VIEWER_MAX_LOADED = 10000;

// Machine bytes as a window shows them: UTF-8 when valid, else Latin-1.
QString log_viewer_text(std::string_view bytes);

// The records as stored, one row each; cell texts are made when a row is drawn.
class LogRecordModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  LogRecordModel(size_t record_size, uint8_t deviceType, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  size_t record_size() const { return record_size_; }
  // Replaces every row with the records of bytes (whole records only).
  void set_records(std::vector<uint8_t>&& bytes);
  void append_record(const uint8_t* record);
  const uint8_t* stored(int row) const { return bytes_.data() + size_t(row) * record_size_; }
  const LogRowCells& cells(int row) const;

 private:
  size_t record_size_;
  uint8_t deviceType_;
  std::vector<uint8_t> bytes_;
  size_t rows_ = 0;
  mutable int cached_row_ = -1;  // painting asks a row's eight cells one after the other
  mutable LogRowCells cached_cells_;
};

class TForm_ShowLog : public QDialog {
  Q_OBJECT
 public:
  // info is not owned and must outlive the viewer: the machine's live record,
  // or its record in the system database for an offline machine.
  TForm_ShowLog(const MACHINE_INFO* info, const std::string& title, const std::string& log_database_path,
                const std::string& database_folder);
  ~TForm_ShowLog() override;  // saves the position file

  void set_title(const std::string& title);
  // One record as stored (a 256-byte record when the machine's records are
  // 256 bytes, else 128); a record of another length is not shown.
  void add_record_row(const uint8_t* record, size_t length);
  DATABASE_RESULT load_log_database();
  void load_window_position();
  void save_window_position();
  void SaveToTextFile1Click();

  bool position_loaded() const { return positionLoaded; }
  const std::string& position_file_path() const { return positionFilePath; }
  QTableView* grid() const { return LogGrid; }
  LogRecordModel* model() const { return model_; }
  QGroupBox* group_box() const { return LogGroupBox; }
  // The position of the file of row 0 among the file's records.
  uint64_t first_loaded_position() const { return first_loaded_position_; }

 private:
  void create_log_grid();
  void scroll_to_newest();

  const MACHINE_INFO* machineInfo;
  std::string logDatabasePath;
  std::string databaseFolder;
  std::string positionFilePath;
  std::string title;
  bool positionLoaded = false;
  uint64_t first_loaded_position_ = 0;
  QFrame* LogPanel = nullptr;
  QGroupBox* LogGroupBox = nullptr;
  QTableView* LogGrid = nullptr;
  LogRecordModel* model_ = nullptr;
  QAction* SaveToTextFile1 = nullptr;
};
