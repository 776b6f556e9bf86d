// The log viewer window: its model, its grid, the load from the file's end and
// the position file.
#include "log/ui/form_show_log.h"

#include <QFont>
#include <algorithm>
#include <QStyle>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QStringDecoder>
#include <QTableView>
#include <QVBoxLayout>
#include <utility>

#include "common/hooks.h"
#include "common/messages.h"
#include "log/log_reader.h"
#include "log/log_viewer_position.h"
#include "platform/screen_fit.h"

namespace {
// Counted in bytes, not characters, because cut_title compares it with the size of the string.
constexpr size_t TITLE_MAX_BYTES = 127;

// A longer title is cut at byte 127, and the cut then moves back while it stands on a UTF-8
// continuation byte. With a three-byte character at bytes 126 to 128 the cut goes from 127 to 126,
// so the result has 126 bytes and no broken character.
std::string cut_title(const std::string& text) {
  if (text.size() <= TITLE_MAX_BYTES) return text;
  size_t cut = TITLE_MAX_BYTES;
  // a UTF-8 character that does not fit whole goes altogether
  while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// A child widget does not fill its own background by default, so the palette color would not show
// without setAutoFillBackground.
void paint_silver(QWidget* w) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, QColor(192, 192, 192));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}
}  // namespace

// The choice is made for the whole text: one invalid sequence anywhere sends all its bytes through
// Latin-1, where each byte becomes one character and none is lost.
QString log_viewer_text(std::string_view bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
  if (!decoder.hasError()) return text;
  return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

// ---------------------------------------------------------------- model

LogRecordModel::LogRecordModel(size_t record_size, uint8_t deviceType, QObject* parent)
    : QAbstractTableModel(parent), record_size_(record_size), deviceType_(deviceType) {}

// A valid parent stands for a cell, and cells of a table have no children, so the count there must
// be 0.
int LogRecordModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_);
}

int LogRecordModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : LOG_GRID_COLUMNS;
}

// Keeps the texts of one row only. The returned reference is to that cache, so a call for another
// row overwrites what it refers to. The row is not checked here; data() checks it before asking.
const LogRowCells& LogRecordModel::cells(int row) const {
  if (row != cached_row_) {
    cached_cells_ = log_row_cells(stored(row), record_size_ == LOG_RECORD_256_SIZE);
    cached_row_ = row;
  }
  return cached_cells_;
}

QVariant LogRecordModel::data(const QModelIndex& index, int role) const {
  // The view asks for fonts, colors and more through the same call; an empty QVariant leaves those
  // to its defaults. The range check also protects cells(), which would read outside the stored
  // bytes.
  if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 || size_t(index.row()) >= rows_ ||
      index.column() < 0 || index.column() >= LOG_GRID_COLUMNS)
    return QVariant();
  return log_viewer_text(cells(index.row())[size_t(index.column())]);
}

QVariant LogRecordModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return QVariant();
  if (role == Qt::DisplayRole) return QString::fromLatin1(log_column_heading(section, deviceType_));
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  return QVariant();
}

// Takes over the buffer and drops an incomplete record at its end: 300 bytes of 128-byte records
// give 2 rows and are cut to 256 bytes. A record size of 0 gives no rows instead of a division by
// zero.
void LogRecordModel::set_records(std::vector<uint8_t>&& bytes) {
  beginResetModel();
  bytes_ = std::move(bytes);
  rows_ = record_size_ ? bytes_.size() / record_size_ : 0;
  bytes_.resize(rows_ * record_size_);
  // The same row number may now mean another record, so the cached texts must go before the view
  // asks again.
  cached_row_ = -1;
  endResetModel();
}

// Reads record_size() bytes from record, so the caller must have checked the length. Earlier rows
// keep their numbers, which is why the row cache stays valid, but the buffer may move and pointers
// taken from stored() before the call must not be used after it.
void LogRecordModel::append_record(const uint8_t* record) {
  const int row = int(rows_);
  beginInsertRows(QModelIndex(), row, row);
  bytes_.insert(bytes_.end(), record, record + record_size_);
  ++rows_;
  endInsertRows();
}

// ---------------------------------------------------------------- viewer

TForm_ShowLog::TForm_ShowLog(const MACHINE_INFO* info, const std::string& title_text,
                             const std::string& log_database_path, const std::string& database_folder)
    : QDialog(nullptr),
      machineInfo(info),
      logDatabasePath(log_database_path),
      databaseFolder(database_folder),
      title(cut_title(title_text)) {
  setObjectName(QStringLiteral("Form_ShowLog"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setFont(QFont(QStringLiteral("MS Sans Serif")));
  setWindowTitle(QStringLiteral("LOG Data"));
  // The default place and size; load_window_position below replaces them when a saved place is
  // found.
  move(626, 230);
  resize(550, 564);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* menu_bar = new QMenuBar(this);
  menu_bar->setObjectName(QStringLiteral("MainMenu1"));
  QMenu* file_menu = menu_bar->addMenu(QStringLiteral("File"));
  file_menu->setObjectName(QStringLiteral("File1"));
  SaveToTextFile1 = file_menu->addAction(QStringLiteral("SaveToTextFile"));
  SaveToTextFile1->setObjectName(QStringLiteral("SaveToTextFile1"));
  connect(SaveToTextFile1, &QAction::triggered, this, [this] { SaveToTextFile1Click(); });
  layout->setMenuBar(menu_bar);

  const bool record256 = machineInfo && machineInfo->flag_log_record_256();
  // The record size is settled here for the viewer's whole life, 128 bytes when there is no
  // machine info. The model must exist before create_log_grid gives it to the view.
  model_ = new LogRecordModel(record256 ? LOG_RECORD_256_SIZE : LOG_RECORD_128_SIZE,
                              machineInfo ? machineInfo->deviceType() : 0, this);
  // Without machine info the path stays empty and the position is neither loaded nor saved.
  if (machineInfo) positionFilePath = log_viewer_position_path(databaseFolder, *machineInfo);

  load_window_position();
  create_log_grid();
  layout->addWidget(LogPanel);

  // This comes after create_log_grid because a successful load scrolls the grid. A failed load
  // gives a message and leaves an empty grid that still takes live rows.
  if (machineInfo && machineInfo->support_LogRecord() == 1) {
    const DATABASE_RESULT result = load_log_database();
    if (result != DATABASE_PASS) show_message("Message", log_viewer_load_message(result), MB_OK);
  }
}

// The window's geometry can still be read here, since the QDialog part is destroyed after this
// body. The machine info must still be alive too, as its machineID goes into the save.
TForm_ShowLog::~TForm_ShowLog() { save_window_position(); }

void TForm_ShowLog::create_log_grid() {
  LogPanel = new QFrame(this);
  LogPanel->setObjectName(QStringLiteral("LogPanel"));
  LogPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  LogPanel->setMinimumHeight(0);
  paint_silver(LogPanel);
  auto* panel_layout = new QVBoxLayout(LogPanel);
  panel_layout->setContentsMargins(1, 1, 1, 1);

  LogGroupBox = new QGroupBox(log_viewer_text(title), LogPanel);
  LogGroupBox->setObjectName(QStringLiteral("LogGroupBox"));
  LogGroupBox->setFont(QFont(QStringLiteral("Courier New"), 12));
  paint_silver(LogGroupBox);
  panel_layout->addWidget(LogGroupBox);
  auto* box_layout = new QVBoxLayout(LogGroupBox);
  box_layout->setContentsMargins(2, 2, 2, 2);

  LogGrid = new QTableView(LogGroupBox);
  LogGrid->setObjectName(QStringLiteral("LogGrid"));
  LogGrid->setFont(QFont(QStringLiteral("Courier New"), 11));
  // Without focus, selection or edit triggers the grid is for display only.
  LogGrid->setFocusPolicy(Qt::NoFocus);
  LogGrid->setSelectionMode(QAbstractItemView::NoSelection);
  LogGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LogGrid->setWordWrap(false);
  LogGrid->setShowGrid(true);
  LogGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  LogGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  LogGrid->setModel(model_);
  LogGrid->verticalHeader()->hide();
  // every row one height, so the view never measures the rows it does not draw
  LogGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Measured from the grid's font, so it has to come after setFont.
  LogGrid->verticalHeader()->setDefaultSectionSize(LogGrid->fontMetrics().height() + 4);
  QHeaderView* header = LogGrid->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Interactive);
  // The columns keep their own widths, and the horizontal scroll bar appears when they do not fit
  // together.
  header->setStretchLastSection(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Each column as wide as its widest text needs in the font this desktop
  // has, never narrower than its design width: a cell draws its text inside
  // a focus margin on each side and the grid line.
  const bool record256 = machineInfo && machineInfo->flag_log_record_256();
  const QFontMetrics cell_metrics(LogGrid->font());
  // A style that reports a focus margin of 3 gives 2 * (3 + 1) + 2 = 10 pixels on top of the
  // text's width.
  const int margins = 2 * (LogGrid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, LogGrid) + 1) + 2;
  for (int column = 0; column < LOG_GRID_COLUMNS; ++column) {
    int width = log_column_width(column);
    for (const std::string& text : log_column_widest_texts(column, record256))
      width = std::max(width, cell_metrics.horizontalAdvance(QString::fromLatin1(text.data(), qsizetype(text.size()))) +
                                  margins);
    header->resizeSection(column, width);
  }
  box_layout->addWidget(LogGrid);
}

void TForm_ShowLog::set_title(const std::string& text) {
  title = cut_title(text);
  if (LogGroupBox) LogGroupBox->setTitle(log_viewer_text(title));
}

// A record of the wrong length would make append_record read past its end or store a row that is
// not one whole record.
void TForm_ShowLog::add_record_row(const uint8_t* record, size_t length) {
  if (!record || length != model_->record_size()) return;
  model_->append_record(record);
  scroll_to_newest();
}

// Can be called again: a success replaces all rows, live ones included, while a failure leaves the
// rows and first_loaded_position_ as they were. Later live rows go to the end, so the position of
// row 0 stays right.
DATABASE_RESULT TForm_ShowLog::load_log_database() {
  LogRecords records;
  const DATABASE_RESULT result =
      load_last_log_records(logDatabasePath, model_->record_size(), LOG_VIEWER_MAX_LOADED, records);
  if (result != DATABASE_PASS) return result;
  first_loaded_position_ = records.first_position;
  model_->set_records(std::move(records.bytes));
  scroll_to_newest();
  return DATABASE_PASS;
}

// Runs after a load and after each live row, so someone who has scrolled up is taken back to the
// bottom by the next record.
void TForm_ShowLog::scroll_to_newest() {
  if (model_->rowCount() > 0) LogGrid->scrollToBottom();
}

// Each early return keeps the geometry the window already has and leaves positionLoaded false.
void TForm_ShowLog::load_window_position() {
  if (!machineInfo || positionFilePath.empty()) return;
  LogViewerPlacement placement;
  if (!load_log_viewer_position(positionFilePath, machineInfo->machineID(), placement)) return;
  move(placement.left, placement.top);
  resize(placement.width, placement.height);
  // a place saved on a bigger screen is moved inside this one and cut to it
  keep_window_on_screen(this);
  positionLoaded = true;
}

void TForm_ShowLog::save_window_position() {
  if (!machineInfo || positionFilePath.empty()) return;
  // Filled by position, y before x, so it depends on the field order of LogViewerPlacement. x()
  // and y() include the window frame while width() and height() do not, which matches the move and
  // resize that restore them.
  LogViewerPlacement placement{y(), x(), width(), height()};
  save_log_viewer_position(positionFilePath, machineInfo->machineID(), placement);
}

// Passes on the path and the machine info, not the rows loaded in the grid.
void TForm_ShowLog::SaveToTextFile1Click() { hooks().open_report(this, logDatabasePath, machineInfo); }
