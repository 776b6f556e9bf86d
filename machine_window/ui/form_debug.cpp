// The diagnostic port window: draws what DebugView keeps, and the machine
// link's handle on it.
#include "machine_window/ui/form_debug.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "link/machine_windows.h"
#include "machine_window/ui/machine_texts.h"

namespace {

// A machine's messages reach the window through DebugWindowHandle, which forwards them to its
// TFormDebug. The form hands each message to its DebugView and then copies into the two edits and
// the table what the view reports as changed. Row 0 and column 0 of the view's grid live in the
// table's header views, so a grid index is one higher than the matching table index. A second kind
// of instance has no machine: start_instance() holds it from create_debug_window until the
// application is about to quit. Both holders use QPointer, so a window deleted elsewhere reads as
// null.
QString latin1(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

}  // namespace

// view_ is built from info before the body runs, because FormCreate takes the caption and the row
// count from it. The window has no parent and does not delete itself on close, so closing it by
// hand only hides it.
TFormDebug::TFormDebug(const MACHINE_INFO* info) : QWidget(nullptr), view_(info) {
  setObjectName(QStringLiteral("FormDebug"));
  setWindowTitle(QStringLiteral("FormDebug"));
  setFont(QFont(QStringLiteral("Courier New"), 12));
  resize(916, 675);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  Splitter1 = new QFrame(this);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setFixedHeight(121);
  layout->addWidget(Splitter1);

  Edit_CurrentJob = new QLineEdit(Splitter1);
  Edit_CurrentJob->setObjectName(QStringLiteral("Edit_CurrentJob"));
  Edit_CurrentJob->setGeometry(24, 24, 273, 26);
  Edit_CurrentStatus = new QLineEdit(Splitter1);
  Edit_CurrentStatus->setObjectName(QStringLiteral("Edit_CurrentStatus"));
  Edit_CurrentStatus->setGeometry(24, 64, 273, 26);

  ComboBox_Job = new QComboBox(Splitter1);
  ComboBox_Job->setObjectName(QStringLiteral("ComboBox_Job"));
  ComboBox_Job->setEditable(true);
  ComboBox_Job->setEditText(QStringLiteral("ComboBox_Job"));
  ComboBox_Job->setGeometry(344, 24, 177, ComboBox_Job->sizeHint().height());

  Button_Go = new QPushButton(QStringLiteral("Do Job"), Splitter1);
  Button_Go->setObjectName(QStringLiteral("Button_Go"));
  Button_Go->setGeometry(536, 24, 89, 49);

  StringGrid1 = new QTableWidget(this);
  StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(StringGrid1, 1);

  // Must come last: it writes into the edits and the grid made above, and replaces the provisional
  // title.
  FormCreate();
}

TFormDebug::~TFormDebug() = default;

void TFormDebug::FormCreate() {
  setWindowTitle(machine_text(view_.caption()));
  Edit_CurrentJob->clear();
  Edit_CurrentStatus->clear();
  // Row 0 and column 0 are the grid's fixed headings, so they stay in view.
  const int rows = int(view_.row_count());
  StringGrid1->setColumnCount(int(DEBUG_GRID_COLUMNS) - 1);
  // The heading row is not a table row: a view of 9 rows gives 8 here, and grid row 1 becomes
  // table row 0.
  StringGrid1->setRowCount(rows - 1);
  QStringList headings, numbers;
  for (uint32_t c = 1; c < DEBUG_GRID_COLUMNS; ++c) headings << QString::fromLatin1(debug_column_heading(c));
  for (int r = 1; r < rows; ++r) numbers << latin1(view_.cell(uint32_t(r), 0));
  StringGrid1->setHorizontalHeaderLabels(headings);
  StringGrid1->setVerticalHeaderLabels(numbers);
  StringGrid1->verticalHeader()->setFixedWidth(debug_column_width(0));
  for (uint32_t c = 1; c < DEBUG_GRID_COLUMNS; ++c) StringGrid1->setColumnWidth(int(c) - 1, debug_column_width(c));
}

void TFormDebug::on_machine_message(uint32_t kind, const uint8_t* data, const PORT_DATA* descriptor) {
  view_.on_machine_message(kind, data, descriptor);
  copy_view();
}

// Events change nothing in this window; only messages feed the view.
void TFormDebug::on_machine_event(uint32_t, uint32_t, const uint8_t*) {}

void TFormDebug::copy_view() {
  if (view_.take_edits_changed()) {
    Edit_CurrentJob->setText(latin1(view_.job_text()));
    Edit_CurrentStatus->setText(latin1(view_.status_text()));
  }
  for (uint32_t row : view_.take_changed_rows()) {
    for (uint32_t c = 1; c < DEBUG_GRID_COLUMNS; ++c) {
      const QString text = latin1(view_.cell(row, c));
      // Null for a cell that has never been given text, since the table starts without items.
      QTableWidgetItem* item = StringGrid1->item(int(row) - 1, int(c) - 1);
      if (!item) {
        // An empty cell needs no item, because cell_text reads a missing one as an empty string.
        if (text.isEmpty()) continue;
        StringGrid1->setItem(int(row) - 1, int(c) - 1, new QTableWidgetItem(text));
      } else if (item->text() != text) {
        // Reached only when the text differs, so unchanged cells cause no signal or repaint.
        item->setText(text);
      }
    }
  }
}

int TFormDebug::grid_row_count() const { return StringGrid1->rowCount() + 1; }
int TFormDebug::grid_column_count() const { return StringGrid1->columnCount() + 1; }

// Takes grid indices, headings included: (3, 2) reads table item (2, 1), (0, 2) the heading of
// table column 1. The corner and anything out of range give an empty string.
QString TFormDebug::cell_text(int row, int column) const {
  if (row < 0 || column < 0 || row >= grid_row_count() || column >= grid_column_count()) return QString();
  if (row == 0 && column == 0) return QString();
  if (row == 0) {
    const QTableWidgetItem* h = StringGrid1->horizontalHeaderItem(column - 1);
    return h ? h->text() : QString();
  }
  if (column == 0) {
    const QTableWidgetItem* h = StringGrid1->verticalHeaderItem(row - 1);
    return h ? h->text() : QString();
  }
  const QTableWidgetItem* item = StringGrid1->item(row - 1, column - 1);
  return item ? item->text() : QString();
}

int TFormDebug::column_width(int column) const {
  if (column == 0) return StringGrid1->verticalHeader()->width();
  return StringGrid1->columnWidth(column - 1);
}

// ---------------------------------------------------------------- installation

namespace {

// What the machine object owns; the window itself goes once the event loop is
// back, so no handler of it is left running on a deleted window.
class DebugWindowHandle : public DebugWindowLink {
 public:
  explicit DebugWindowHandle(TFormDebug* form) : form_(form) {}
  ~DebugWindowHandle() override {
    // Hiding takes the window off the screen at once, while deleteLater leaves the object alive
    // until control returns to the event loop. With no application object neither call is made.
    if (form_ && QCoreApplication::instance()) {
      form_->hide();
      form_->deleteLater();
    }
  }
  void on_machine_message(uint32_t kind, const uint8_t* data, const PORT_DATA* descriptor) override {
    if (form_) form_->on_machine_message(kind, data, descriptor);
  }
  void on_machine_event(uint32_t code, uint32_t argument, const uint8_t* data) override {
    if (form_) form_->on_machine_event(code, argument, data);
  }
  void show_window() override {
    if (!form_) return;
    form_->show();
    // show() does nothing for a window that is already visible, so raising and activating bring it
    // to the front.
    form_->raise();
    form_->activateWindow();
  }
  void close_window() override {
    // Hidden, not destroyed: messages still update it, and show_window brings it back with its
    // current contents.
    if (form_) form_->hide();
  }

 private:
  QPointer<TFormDebug> form_;
};

QPointer<TFormDebug>& start_instance() {
  static QPointer<TFormDebug> form;
  return form;
}

}  // namespace

// The caller owns the handle, and the handle's destructor disposes of the form. Without an
// application or a machine the result is null.
DebugWindowLink* make_form_debug(MACHINE_INFO* info) {
  if (!qApp || !info) return nullptr;
  return new DebugWindowHandle(new TFormDebug(info));
}

void create_debug_window() {
  if (!qApp || start_instance()) return;
  start_instance() = new TFormDebug(nullptr);
  // Widgets must go before QApplication does. If the window has already gone, the pointer is null
  // and the delete does nothing.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { delete start_instance().data(); });
}

TFormDebug* FormDebug() { return start_instance().data(); }
