// The diagnostic port window of one machine: its function and state in two
// edits and the raw numbers of every port in a grid.
#pragma once
#include <cstdint>

#include <QString>
#include <QWidget>

#include "common/machine_info.h"
#include "link/port_data.h"
#include "machine_window/debug_texts.h"

class DebugWindowLink;
class QComboBox;
class QFrame;
class QLineEdit;
class QPushButton;
class QTableWidget;

class TFormDebug : public QWidget {
  Q_OBJECT
 public:
  // info null: the instance made at start, without a machine.
  explicit TFormDebug(const MACHINE_INFO* info);
  ~TFormDebug() override;

  void on_machine_message(uint32_t kind, const uint8_t* data, const PORT_DATA* descriptor);
  void on_machine_event(uint32_t code, uint32_t argument, const uint8_t* data);

  // The grid as the machine shows it: row 0 the headings, column 0 the port numbers.
  int grid_row_count() const;
  int grid_column_count() const;
  QString cell_text(int row, int column) const;
  int column_width(int column) const;
  const DebugView& view() const { return view_; }

  QFrame* Splitter1 = nullptr;
  QTableWidget* StringGrid1 = nullptr;
  QLineEdit* Edit_CurrentJob = nullptr;
  QLineEdit* Edit_CurrentStatus = nullptr;
  QComboBox* ComboBox_Job = nullptr;
  QPushButton* Button_Go = nullptr;

 private:
  void FormCreate();
  void copy_view();

  DebugView view_;
};

// The diagnostic window of a machine (for hooks().debug_window_factory).
DebugWindowLink* make_form_debug(MACHINE_INFO* info);
// Makes the window without a machine (after QApplication); it goes at quit.
void create_debug_window();
// That window, or null before create_debug_window.
TFormDebug* FormDebug();
