// The "Source Image" box of an image-bank machine's window: its labels, grid
// and buttons, and the image-bank block it last showed.
#pragma once
#include <array>
#include <cstdint>

#include <QObject>

class QGroupBox;
class QLabel;
class QPushButton;
class QTableWidget;
class COMMAND_MACHINE;

class TImageBankBox : public QObject {
  Q_OBJECT
 public:
  TImageBankBox(QGroupBox* box, COMMAND_MACHINE* command_machine);

  void Button_addImageClick();
  void Button_deleteImageClick() {}
  void Button_renameImageClick() {}
  void show_image_bank_info(const uint8_t* block256);

  // The grid's rows with the heading row counted.
  int grid_row_count() const;

  QLabel* Label_freeSpace = nullptr;
  QLabel* Label_existImageQty = nullptr;
  QTableWidget* StringGrid_image = nullptr;
  QPushButton* Button_addImage = nullptr;
  QPushButton* Button_deleteImage = nullptr;
  QPushButton* Button_renameImage = nullptr;
  std::array<uint8_t, 256> imageBankInfo{};

 private:
  COMMAND_MACHINE* command_machine_ = nullptr;  // not owned; the machine object outlives its window
};

// For the machine-window hooks: fill a built box, and show a block in it (a
// box that was not filled is left alone).
void build_image_bank_box(QGroupBox* box, COMMAND_MACHINE* command_machine);
void show_image_bank_info_in_box(QGroupBox* box, const uint8_t* block256);
TImageBankBox* image_bank_box_of(QGroupBox* box);
