// The image-bank box: built inside the machine window's "Source Image" group
// box, it asks the machine for its image bank and shows the answer.
#include "machine_window/ui/image_bank_box.h"

#include <cstring>

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "link/command_machine.h"
#include "machine_window/image_bank.h"

namespace {

// Puts labels, a table and three buttons into a group box at fixed positions, and shows a 256-byte
// block there. A click on Add Image raises a request flag on COMMAND_MACHINE and returns; the
// answer arrives later through show_image_bank_info_in_box. The free functions keep no pointer of
// their own: they find the TImageBankBox among the group box's direct children. So
// build_image_bank_box must have run on a box before a block can be shown in it.
QLabel* make_label(QGroupBox* box, const char* name, const char* text, int top) {
  auto* label = new QLabel(QString::fromLatin1(text), box);
  label->setObjectName(QString::fromLatin1(name));
  label->setFont(QFont(QStringLiteral("Courier New"), 12));
  label->setGeometry(10, top, 200, 16);
  // Replaces the 200 by 16 size with the text's own; the position stays, and the caller places the
  // next widget from it.
  label->adjustSize();
  return label;
}

QPushButton* make_button(QGroupBox* box, const char* name, const char* text, int top) {
  auto* button = new QPushButton(QString::fromLatin1(text), box);
  button->setObjectName(QString::fromLatin1(name));
  QFont f = box->font();
  f.setPointSize(12);
  button->setFont(f);
  button->setFocusPolicy(Qt::StrongFocus);
  // Right-aligned with a 10 pixel margin, from the box's width at this moment: a width of 700
  // gives x = 540. The box needs its final size before, since no layout moves the button later.
  button->setGeometry(box->width() - 150 - 10, top, 150, 40);
  return button;
}

}  // namespace

// The group box is the QObject parent, so this object is deleted with it, as are the widgets.
TImageBankBox::TImageBankBox(QGroupBox* box, COMMAND_MACHINE* command_machine)
    : QObject(box), command_machine_(command_machine) {
  setObjectName(QStringLiteral("imageBankBox"));
  Label_freeSpace = make_label(box, "Label_freeSpace", "Free Space:", 20);
  Label_existImageQty = make_label(box, "Label_existImageQty", "Exist Image Qty:", Label_freeSpace->y() + 20);

  StringGrid_image = new QTableWidget(box);
  StringGrid_image->setObjectName(QStringLiteral("StringGrid_image"));
  // The labels stand at 20 and 40, so the grid starts at 60; in a box 300 high it gets 300 - 60 -
  // 10 = 230.
  const int grid_top = Label_existImageQty->y() + 20;
  StringGrid_image->setGeometry(Label_freeSpace->x(), grid_top, 450, box->height() - grid_top - 10);
  StringGrid_image->setFocusPolicy(Qt::ClickFocus);
  StringGrid_image->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGrid_image->setShowGrid(true);
  QFont grid_font = box->font();
  grid_font.setPointSize(12);
  StringGrid_image->setFont(grid_font);
  // No fixed column; the heading row is the grid's fixed row.
  StringGrid_image->verticalHeader()->hide();
  StringGrid_image->verticalHeader()->setDefaultSectionSize(20);
  // An unset minimum follows the style and font and could hold the rows above 20 pixels.
  StringGrid_image->verticalHeader()->setMinimumSectionSize(20);
  StringGrid_image->horizontalHeader()->setFixedHeight(20);
  StringGrid_image->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  StringGrid_image->setColumnCount(int(IMAGE_BANK_GRID_COLUMNS));
  // The constant counts the heading row, which QTableWidget keeps outside its row count.
  StringGrid_image->setRowCount(int(IMAGE_BANK_GRID_FIRST_ROWS) - 1);
  QStringList headings;
  for (uint32_t c = 0; c < IMAGE_BANK_GRID_COLUMNS; ++c) {
    headings << QString::fromLatin1(image_bank_column_heading(c));
    StringGrid_image->setColumnWidth(int(c), 100);
  }
  // Labels only columns that exist, so the column count has to be set first.
  StringGrid_image->setHorizontalHeaderLabels(headings);

  Button_addImage = make_button(box, "Button_addImage", "Add Image", 20);
  Button_deleteImage =
      make_button(box, "Button_deleteImage", "Delete Image", Button_addImage->y() + Button_addImage->height() + 5);
  Button_renameImage = make_button(box, "Button_renameImage", "Rename Image",
                                   Button_deleteImage->y() + Button_deleteImage->height() + 5);
  connect(Button_addImage, &QPushButton::clicked, this, [this] { Button_addImageClick(); });
  connect(Button_deleteImage, &QPushButton::clicked, this, [this] { Button_deleteImageClick(); });
  connect(Button_renameImage, &QPushButton::clicked, this, [this] { Button_renameImageClick(); });
}

// Without a machine the click does nothing.
void TImageBankBox::Button_addImageClick() {
  // the polling state machine takes it when the machine is idle
  if (command_machine_) command_machine_->flag_request_Tarvik_info = 1;
}

// The block must hold 256 bytes, the size of imageBankInfo; null leaves the last block and its
// texts in place.
void TImageBankBox::show_image_bank_info(const uint8_t* block256) {
  if (!block256) return;
  std::memcpy(imageBankInfo.data(), block256, imageBankInfo.size());
  const ImageBankTexts t = make_image_bank_texts(imageBankInfo.data());
  Label_freeSpace->setText(QString::fromLatin1(t.free_space.c_str()));
  Label_freeSpace->adjustSize();
  Label_existImageQty->setText(QString::fromLatin1(t.image_count.c_str()));
  Label_existImageQty->adjustSize();
  // grid_rows includes the heading: 5 gives 4 table rows, and grid_row_count adds the one back.
  StringGrid_image->setRowCount(int(t.grid_rows) - 1);
}

int TImageBankBox::grid_row_count() const { return StringGrid_image->rowCount() + 1; }

TImageBankBox* image_bank_box_of(QGroupBox* box) {
  return box ? box->findChild<TImageBankBox*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// A second call for the same box changes nothing, so widgets and connections are not doubled.
void build_image_bank_box(QGroupBox* box, COMMAND_MACHINE* command_machine) {
  if (!box || image_bank_box_of(box)) return;
  new TImageBankBox(box, command_machine);
}

void show_image_bank_info_in_box(QGroupBox* box, const uint8_t* block256) {
  if (TImageBankBox* b = image_bank_box_of(box)) b->show_image_bank_info(block256);
}
