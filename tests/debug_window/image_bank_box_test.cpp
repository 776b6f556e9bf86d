// The "Source Image" box of an image-bank machine's window: its controls, the
// block it shows and the request its "Add Image" button raises.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "common/hooks.h"
#include "link/command_machine.h"
#include "machine_window/ui/form_machine.h"
#include "machine_window/ui/image_bank_box.h"
#include "machine_window/ui/machine_window_hooks.h"
#include "test_support.h"

namespace {

// The machine window writes its position file in the current folder.
class ScratchFolder {
 public:
  // The old folder is read before the switch so that the destructor can go back to it. The process
  // id in the name keeps test programs running at the same time apart, and DATABASE is made up
  // front because the form is given paths inside it.
  ScratchFolder() {
    previous_ = std::filesystem::current_path();
    path_ = std::filesystem::temp_directory_path() / ("pw_debugwin_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_ / "DATABASE");
    std::filesystem::current_path(path_);
  }
  // Steps out of the folder first, so the process is not left standing in a directory that has
  // been removed.
  ~ScratchFolder() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }

 private:
  std::filesystem::path previous_, path_;
};

// An eight-port machine whose image_bank flag decides whether the window gets the box: 1 builds
// it, 0 leaves it out.
MACHINE_INFO bank_machine(uint8_t image_bank) {
  MACHINE_INFO info = debug_machine("Bank", 8);
  info.set_u8(mi::machineType, 0);
  info.set_u8(mi::deviceType, 1);
  info.set_u8(mi::portQty_per_Row, 8);
  info.set_u32(mi::portQty_per_board, 8);
  info.set_text(mi::machineID, mi::machineID_width, std::string("MID-7"));
  info.set_u8(mi::flag_support_one_Tarvik_Device, image_bank);
  return info;
}

// Each test calls make() itself because the image-bank flag differs between them. The form works
// on raw pointers to engine and info, so both are declared before it and outlive it.
class ImageBankBoxTest : public ::testing::Test {
 protected:
  void make(uint8_t image_bank) {
    // Both hooks must be set before the form is constructed, as the box is looked up right after
    // that.
    hooks().build_image_bank_box.set(build_image_bank_box);
    hooks().show_image_bank_info.set(show_image_bank_info_in_box);
    info = bank_machine(image_bank);
    engine = std::make_unique<COMMAND_MACHINE>(&info);
    form = std::make_unique<TFormMachine>(nullptr, engine.get(), &info, "DATABASE", "DATABASE/x.QM24.LOGDATA",
                                          "Bank (DX version:1)", nullptr);
    // group and box are borrowed from the form and dangle once it is reset; group is null when the
    // window has no box.
    group = form->findChild<QGroupBox*>(QStringLiteral("sourceImageBox"));
    box = image_bank_box_of(group);
  }
  void TearDown() override {
    // The form goes while the engine, info and hooks it was built with still exist.
    form.reset();
    reset_hooks();
  }
  ScratchFolder folder;
  MACHINE_INFO info;
  std::unique_ptr<COMMAND_MACHINE> engine;
  std::unique_ptr<TFormMachine> form;
  QGroupBox* group = nullptr;
  TImageBankBox* box = nullptr;
};

TEST_F(ImageBankBoxTest, ControlsAsBuilt) {
  make(1);
  ASSERT_NE(group, nullptr);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(group->title(), QStringLiteral("Source Image"));
  EXPECT_EQ(box->Label_freeSpace->text(), QStringLiteral("Free Space:"));
  EXPECT_EQ(box->Label_freeSpace->pos(), QPoint(10, 20));
  EXPECT_EQ(box->Label_existImageQty->text(), QStringLiteral("Exist Image Qty:"));
  EXPECT_EQ(box->Label_existImageQty->pos(), QPoint(10, 40));
  EXPECT_EQ(box->StringGrid_image->geometry(), QRect(10, 60, 450, 130));
  EXPECT_EQ(box->grid_row_count(), 5);
  ASSERT_EQ(box->StringGrid_image->columnCount(), 4);
  const char* headings[] = {"Name", "Capacity", "Data Size", "Last Addr"};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(box->StringGrid_image->horizontalHeaderItem(c)->text(), QString::fromLatin1(headings[c]));
    EXPECT_EQ(box->StringGrid_image->columnWidth(c), 100);
  }
  // The buttons hang on the right edge: 160 is their width of 150 plus a margin of 10. Their tops
  // lie 45 apart, a height of 40 and a gap of 5.
  const int left = group->width() - 160;
  EXPECT_EQ(box->Button_addImage->geometry(), QRect(left, 20, 150, 40));
  EXPECT_EQ(box->Button_deleteImage->geometry(), QRect(left, 65, 150, 40));
  EXPECT_EQ(box->Button_renameImage->geometry(), QRect(left, 110, 150, 40));
  EXPECT_EQ(box->Button_addImage->text(), QStringLiteral("Add Image"));
  EXPECT_EQ(box->Button_deleteImage->text(), QStringLiteral("Delete Image"));
  EXPECT_EQ(box->Button_renameImage->text(), QStringLiteral("Rename Image"));
}

TEST_F(ImageBankBoxTest, BlockShowsFreeSpaceCountAndSlotRows) {
  make(1);
  ASSERT_NE(box, nullptr);
  // One bank is 2097152 sectors of 512 bytes, which is 1GB, so 10 free banks give 10.00GB. Of 8
  // slots 3 are free, so 5 images exist, and the grid counts 8 slot rows plus the heading row, 9
  // in all.
  auto block = bank_block(512, 8, 2097152, 3, 10);
  form->show_image_bank_info(block.data());
  EXPECT_EQ(box->Label_freeSpace->text(), QStringLiteral("Free Space: 10.00GB"));
  EXPECT_EQ(box->Label_existImageQty->text(), QStringLiteral("Exist Image Qty: 5"));
  EXPECT_EQ(box->grid_row_count(), 9);
  // The box keeps the whole block byte for byte, not just the numbers it shows.
  EXPECT_EQ(box->imageBankInfo, block);
  // A block sets the number of rows but fills none of them, so the cells have no items.
  for (int r = 0; r < box->StringGrid_image->rowCount(); ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(box->StringGrid_image->item(r, c), nullptr);
  // With no slots the grid must shrink from 9 rows to the heading row alone.
  auto none = bank_block(512, 0, 2097152, 0, 0);
  form->show_image_bank_info(none.data());
  EXPECT_EQ(box->grid_row_count(), 1);
  EXPECT_EQ(box->Label_existImageQty->text(), QStringLiteral("Exist Image Qty: 0"));
}

TEST_F(ImageBankBoxTest, AddImageRaisesTheRequestOtherButtonsNothing) {
  make(1);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(engine->flag_request_Tarvik_info, 0);
  box->Button_deleteImage->click();
  box->Button_renameImage->click();
  EXPECT_EQ(engine->flag_request_Tarvik_info, 0);
  // The label still has no value, so the clicks brought no block to the box either.
  EXPECT_EQ(box->Label_freeSpace->text(), QStringLiteral("Free Space:"));
  box->Button_addImage->click();
  EXPECT_EQ(engine->flag_request_Tarvik_info, 1);
  // The request is a flag and not a counter: a second click before it is taken leaves it at 1.
  box->Button_addImage->click();
  EXPECT_EQ(engine->flag_request_Tarvik_info, 1);
  engine->flag_request_Tarvik_info = 0;  // the polling state machine took it
  box->Button_addImage->click();
  EXPECT_EQ(engine->flag_request_Tarvik_info, 1);
}

TEST_F(ImageBankBoxTest, WindowWithoutTheBoxIgnoresABlock) {
  make(0);
  EXPECT_EQ(group, nullptr);
  auto block = bank_block(512, 8, 2097152, 3, 10);
  // The show hook is still set although this window has no box, so the call has to pass without
  // effect and without creating one.
  form->show_image_bank_info(block.data());
  EXPECT_EQ(form->findChild<TImageBankBox*>(), nullptr);
  // a group box the hook never filled is left alone
  QGroupBox bare;
  show_image_bank_info_in_box(&bare, block.data());
  EXPECT_TRUE(bare.children().isEmpty());
}

}  // namespace
