// The machine window's layout: the worked sizes, every layout type, and no
// port box outside its machine box.
#include <gtest/gtest.h>

#include "helpers.h"
#include "machine_window/machine_layout.h"

using mwtest::machine;

// Feeds made-up machine descriptions to make_machine_layout and checks the pixel sizes and
// rectangles that come back, mostly against figures worked out by hand. The port count and layout
// type set the columns, rows and box sizes, and the panel, machine box and window sizes follow
// from those. Other cases walk whole ranges of ports to show that boxes stay inside the machine
// box and do not coincide. The last tests cover window centring and the menu rules, which read the
// same machine description. A change to a gap, margin or box size therefore shows up in several
// tests at once.
TEST(MachineLayout, Type1With121Ports) {
  MachineLayout L = make_machine_layout(machine(121, 1));
  ASSERT_TRUE(L.built);
  // Port 0 sits beside the title, which leaves 120 ports for columns of eight: 120 / 8 = 15.
  EXPECT_EQ(L.columns, 15);
  EXPECT_EQ(L.rows, 8);
  // Fifteen boxes of 108 and fourteen gaps of 4 make 1676. With 12 for the box margins and 10
  // around the machine box that gives 1698.
  EXPECT_EQ(L.panel_width, 1698);
  // Eight rows of 52 with seven gaps of 4, starting at 76, end at 520. The machine box closes 10
  // lower at 530 and the panel adds another 10.
  EXPECT_EQ(L.panel_height, 540);
  // The window is the panel plus 20 across and 70 down, here and in the default layout.
  EXPECT_EQ(L.window_width, 1718);
  EXPECT_EQ(L.window_height, 610);
  EXPECT_EQ(L.values.boxWidth, 108);
  EXPECT_EQ(L.values.boxHeight, 52);
  EXPECT_EQ(L.values.lineWidth, 107);
  EXPECT_EQ(L.values.gridTop, 76);
  EXPECT_EQ(L.values.boxFontSize, 10);
  EXPECT_EQ(L.job_title_font_size, 20);
  EXPECT_EQ(L.port_caption[0], "#00");
  EXPECT_EQ(L.port_caption[120], "#120");
  // The master port stands beside the title.
  EXPECT_EQ(L.port_box[0], (LayoutRect{570, 14, 108, 52}));
  // Columns of eight filled from the right.
  EXPECT_EQ(L.port_box[1], (LayoutRect{14 * 112 + 6, 76, 108, 52}));
  // Port 8 is the eighth below the title row, so it ends the first column, and port 9 starts the
  // next one to the left. One step is box plus gap: 112 across, 56 down.
  EXPECT_EQ(L.port_box[8], (LayoutRect{14 * 112 + 6, 76 + 7 * 56, 108, 52}));
  EXPECT_EQ(L.port_box[9], (LayoutRect{13 * 112 + 6, 76, 108, 52}));
  EXPECT_EQ(L.port_box[120], (LayoutRect{6, 76 + 7 * 56, 108, 52}));
  EXPECT_EQ(L.machine_box, (LayoutRect{5, 5, 1688, 530}));
  EXPECT_TRUE(L.has_save_screen_button);
  EXPECT_EQ(L.save_screen_button, (LayoutRect{730, 20, 160, 34}));
  EXPECT_EQ(L.job_title, (LayoutRect{10, 30, 400, 24}));
  EXPECT_EQ(L.second_title, (LayoutRect{10, 58, 400, 12}));
  EXPECT_EQ(L.port_line1, (LayoutRect{2, 16, 107, 18}));
  EXPECT_EQ(L.port_line2, (LayoutRect{2, 34, 107, 18}));
}

TEST(MachineLayout, DefaultWith16Ports) {
  MachineLayout L = make_machine_layout(machine(16, 0));
  ASSERT_TRUE(L.built);
  EXPECT_EQ(L.layout_type, 0);
  // Without a separate master place all 16 ports share the grid, in two rows of eight, and the
  // captions start at #01 instead of #00.
  EXPECT_EQ(L.columns, 8);
  EXPECT_EQ(L.rows, 2);
  // 8 * 135 + 7 * 4 + 12 + 10 = 1130.
  EXPECT_EQ(L.panel_width, 1130);
  // 2 * 70 + 112 + 16 + 30 = 298, which is 20 more than the machine box. The type 1 panel exceeds
  // its machine box by 10.
  EXPECT_EQ(L.panel_height, 298);
  EXPECT_EQ(L.window_width, 1150);
  EXPECT_EQ(L.window_height, 368);
  EXPECT_EQ(L.values.gridTop, 112);
  EXPECT_EQ(L.values.boxGapY, 16);
  EXPECT_EQ(L.values.lineWidth, 131);
  EXPECT_EQ(L.port_caption[0], "#01");
  EXPECT_EQ(L.port_caption[15], "#16");
  EXPECT_EQ(L.port_box[0], (LayoutRect{6, 112, 135, 70}));
  // Index 9 is second row, second column. The row step is 70 + 16 = 86 and the column step 135 + 4
  // = 139.
  EXPECT_EQ(L.port_box[9], (LayoutRect{6 + 139, 112 + 86, 135, 70}));
  EXPECT_FALSE(L.has_save_screen_button);
  EXPECT_EQ(L.job_title, (LayoutRect{10, 30, 450, 30}));
  EXPECT_EQ(L.second_title, (LayoutRect{10, 64, 450, 12}));
  EXPECT_EQ(L.job_title_font_size, 24);
  EXPECT_EQ(L.log_label_top, 30);
  EXPECT_EQ(L.log_label_left, 470);
  // The count starts 40 to the right of the log label at 470. Its top and height are the two
  // arguments passed in.
  EXPECT_EQ(L.log_count_rect(30, 18), (LayoutRect{510, 30, 80, 18}));
  EXPECT_EQ(L.state_number_rect(30, 18), (LayoutRect{1000, 20, 80, 18}));
  EXPECT_EQ(L.box_caption, "QM24(2.9.1)");
  EXPECT_EQ(L.machine_box, (LayoutRect{5, 5, 1120, 2 * 70 + 112 + 16 + 10}));
}

TEST(MachineLayout, Type2With41And42Ports) {
  MachineLayout a = make_machine_layout(machine(41, 2));
  EXPECT_EQ(a.columns, 5);
  EXPECT_EQ(a.rows, 8);
  // Five columns would need only 5 * 122 + 4 * 4 + 22 = 648, so 800 acts as a minimum panel width.
  EXPECT_EQ(a.panel_width, 800);
  EXPECT_EQ(a.machine_box.width, 790);
  EXPECT_EQ(a.values.boxWidth, 122);
  EXPECT_EQ(a.values.lineWidth, 121);
  MachineLayout b = make_machine_layout(machine(42, 2));
  // One more port than 41 doubles the columns. The 41 ports beside the master would fit in six
  // columns, but type 2 goes from 5 to 10 and then to 15.
  EXPECT_EQ(b.columns, 10);
  EXPECT_EQ(b.rows, 8);  // columns of eight always need eight rows
  EXPECT_EQ(b.panel_width, 10 * 122 + 9 * 4 + 12 + 10);
  MachineLayout c = make_machine_layout(machine(82, 2));
  EXPECT_EQ(c.columns, 15);
  // Type 2 fills columns from the left.
  EXPECT_EQ(b.port_box[1].left, 6);
  EXPECT_EQ(b.port_box[9].left, 6 + 126);
  EXPECT_EQ(b.port_box[9].top, 76);
}

// Fifty ports is the last count with the roomy spacing. From 51 the grid starts 30 higher and the
// row gap shrinks from 16 to 4.
TEST(MachineLayout, DefaultWith51Against50Ports) {
  MachineLayout a = make_machine_layout(machine(51, 0));
  EXPECT_EQ(a.values.gridTop, 82);
  EXPECT_EQ(a.values.boxGapY, 4);
  MachineLayout b = make_machine_layout(machine(50, 0));
  EXPECT_EQ(b.values.gridTop, 112);
  EXPECT_EQ(b.values.boxGapY, 16);
}

TEST(MachineLayout, ImageBankMachineStartsItsGridAt240) {
  // All four layout types must give way to the image bank box, which ends at 220, so the grid
  // starts at 240 whatever the type's usual top is.
  for (uint8_t type : {0, 1, 2, 3}) {
    MACHINE_INFO info = machine(16, type);
    info.set_u8(mi::flag_support_one_Tarvik_Device, 1);
    MachineLayout L = make_machine_layout(info);
    EXPECT_EQ(L.values.gridTop, 240) << int(type);
    ASSERT_TRUE(L.has_image_bank_box);
    EXPECT_EQ(L.image_bank_box.top, 20);
    EXPECT_EQ(L.image_bank_box.height, 200);
    EXPECT_EQ(L.image_bank_box.left, L.job_title.width + 20);
    int32_t lowest = 0;
    // Port 0 is included, although types 1 and 3 place it beside the title. Taking the lowest
    // bottom edge makes the expectation independent of the fill order.
    for (uint32_t i = 0; i < 16; ++i) lowest = std::max(lowest, L.port_box[i].bottom());
    EXPECT_EQ(L.machine_box.height, lowest + 10) << int(type);
    // The margin is 16 here, unlike the 10 and 20 of the layouts without an image bank.
    EXPECT_EQ(L.panel_height, L.machine_box.height + 16);
    // The log label moves below the title, since the image bank box takes the space to the right
    // where it otherwise stands.
    EXPECT_EQ(L.log_label_top, L.job_title.top + L.job_title.height + 10);
    EXPECT_EQ(L.log_label_left, L.job_title.left);
  }
  MACHINE_INFO wide = machine(16, 0);
  wide.set_u8(mi::flag_support_one_Tarvik_Device, 1);
  MachineLayout L = make_machine_layout(wide);
  // The machine box (1120) is more than 500 wider than the title (450).
  EXPECT_EQ(L.image_bank_box.width, 1120 - 470 - 10);
  MACHINE_INFO narrow = machine(4, 0);
  narrow.set_u8(mi::portQty_per_Row, 4);
  narrow.set_u8(mi::flag_support_one_Tarvik_Device, 1);
  // Four boxes with gaps take 552 pixels, too little to leave 500 beside the 450 wide title, so
  // the width falls back to 500.
  EXPECT_EQ(make_machine_layout(narrow).image_bank_box.width, 500);
}

TEST(MachineLayout, ColumnCountFallsBackAndIsKeptInRange) {
  MACHINE_INFO info = machine(12, 0);
  // A zero row count hands over to the ports per board: 12 ports at 6 per row give two rows. It
  // stays zero for the rest of the test.
  info.set_u8(mi::portQty_per_Row, 0);
  info.set_u32(mi::portQty_per_board, 6);
  MachineLayout L = make_machine_layout(info);
  EXPECT_EQ(L.columns, 6);
  EXPECT_EQ(L.rows, 2);
  info.set_u32(mi::portQty_per_board, 0);
  L = make_machine_layout(info);
  // With both figures zero eight columns are used, and 12 ports round up to two rows.
  EXPECT_EQ(L.columns, 8);
  EXPECT_EQ(L.rows, 2);
  info.set_u32(mi::portQty_per_board, 100000);
  L = make_machine_layout(info);
  // An oversized board figure is cut to 256, the largest port count a machine may have.
  EXPECT_EQ(L.columns, 256);
  EXPECT_EQ(L.rows, 1);
}

// The limit is inclusive: 256 ports still build, while 257 leave built false, so a caller has to
// look at that flag before using any rectangle.
TEST(MachineLayout, MoreThan256PortsIsNotBuilt) {
  EXPECT_TRUE(make_machine_layout(machine(256, 0)).built);
  MachineLayout L = make_machine_layout(machine(257, 0));
  EXPECT_FALSE(L.built);
  EXPECT_STREQ(MachineLayout::too_many_ports_text, "Wrong (totalPortQty > MAX_PORT_PER_MACHINE)");
}

TEST(MachineLayout, Type3RowsOfEight) {
  MachineLayout L = make_machine_layout(machine(17, 3));
  EXPECT_EQ(L.columns, 8);
  // Rows are counted from all 17 ports, 17 / 8 rounded up, and the panel height follows that
  // count. Port 16 still lands at the end of the second row, because port 0 stands beside the
  // title.
  EXPECT_EQ(L.rows, 3);
  EXPECT_EQ(L.panel_width, 1130);
  EXPECT_EQ(L.panel_height, 3 * 70 + 112 + 2 * 16 + 30);
  EXPECT_EQ(L.port_caption[0], "#00");
  EXPECT_EQ(L.port_box[0], (LayoutRect{620, 14, 135, 70}));
  EXPECT_EQ(L.port_box[1], (LayoutRect{6, 112, 135, 70}));
  EXPECT_EQ(L.port_box[9], (LayoutRect{6, 112 + 86, 135, 70}));
  EXPECT_EQ(L.port_box[16], (LayoutRect{6 + 7 * 139, 112 + 86, 135, 70}));
  EXPECT_FALSE(L.has_save_screen_button);
}

TEST(MachineLayout, ColumnsOfEightNeverHideAPort) {
  for (uint8_t type : {1, 2}) {
    // The counts sit on both sides of the points where a column fills or type 2 adds five columns,
    // such as 9 and 10, 41 and 42, or 81 and 82.
    for (uint32_t n : {1u, 2u, 5u, 9u, 10u, 20u, 41u, 42u, 81u, 82u, 121u, 122u, 200u, 256u}) {
      MachineLayout L = make_machine_layout(machine(n, type));
      ASSERT_TRUE(L.built);
      const LayoutRect& box = L.machine_box;
      // Port 0 is left out because it stands beside the title, outside the grid.
      for (uint32_t i = 1; i < n; ++i) {
        const LayoutRect& p = L.port_box[i];
        EXPECT_GE(p.left, 0) << int(type) << " " << n << " " << i;
        EXPECT_LE(p.right(), box.width) << int(type) << " " << n << " " << i;
        EXPECT_LE(p.bottom(), box.height) << int(type) << " " << n << " " << i;
      }
      // Each pair is compared once. ASSERT ends the test at the first match, which avoids
      // thousands of repeated messages at 256 ports.
      for (uint32_t i = 1; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
          ASSERT_FALSE(L.port_box[i] == L.port_box[j]) << int(type) << " " << n << " " << i << " " << j;
    }
  }
  MachineLayout big = make_machine_layout(machine(200, 1));
  // 199 ports beside the master need 24.9 columns, so 25, and port 1 lies in the rightmost one.
  EXPECT_EQ(big.columns, 25);
  EXPECT_EQ(big.port_box[1].left, 24 * 112 + 6);
}

TEST(MachineLayout, CentredWhenThereIsRoom) {
  // Starting from -1 shows that both results are really written.
  int32_t left = -1, top = -1;
  centre_window(1920, 1080, 1150, 368, left, top);
  // (1920 - 1150) / 2 = 385 and (1080 - 368) / 2 = 356.
  EXPECT_EQ(left, 385);
  EXPECT_EQ(top, 356);
  centre_window(1024, 768, 1718, 610, left, top);
  // The window is wider than the screen, so left is held at 0 while top is still centred: (768 -
  // 610) / 2 = 79.
  EXPECT_EQ(left, 0);
  EXPECT_EQ(top, 79);
}

TEST(MachineMenus, VisibilityAndEnabling) {
  MACHINE_INFO info = machine(16, 0);
  info.set_u32(mi::controller_version_MAJOR, 2);
  info.set_u32(mi::controller_version_SUB, 8);
  info.set_u32(mi::controller_version_MINOR, 8);
  // 2.8.8 is the lowest accepted version. The parts are compared in the order MAJOR, SUB, MINOR,
  // so 2.9.0 and 3.0.0 pass although their later parts are smaller.
  EXPECT_TRUE(actions_supported(info));
  info.set_u32(mi::controller_version_MINOR, 7);
  EXPECT_FALSE(actions_supported(info));
  info.set_u32(mi::controller_version_SUB, 9);
  info.set_u32(mi::controller_version_MINOR, 0);
  EXPECT_TRUE(actions_supported(info));
  info.set_u32(mi::controller_version_MAJOR, 3);
  info.set_u32(mi::controller_version_SUB, 0);
  EXPECT_TRUE(actions_supported(info));
  info.set_u8(mi::deviceType, 16);
  // Device type 16 is refused even with version 3, so a sufficient version is not enough by
  // itself.
  EXPECT_FALSE(actions_supported(info));
  info.set_u8(mi::deviceType, 2);

  MachineMenuVisibility v = make_menu_visibility(info);
  EXPECT_TRUE(v.Action1);
  EXPECT_TRUE(v.GetInfo1);
  EXPECT_FALSE(v.Run_Copy1);
  EXPECT_TRUE(v.LogData);
  EXPECT_FALSE(v.System1);
  EXPECT_FALSE(v.NextJob);
  // PC job support swaps GetInfo1 for the download and run items. The write-protect variants wait
  // for a second flag.
  info.set_u8(mi::flag_support_PC_job, 1);
  v = make_menu_visibility(info);
  EXPECT_FALSE(v.GetInfo1);
  EXPECT_TRUE(v.Download_SourceFiles && v.Run_Copy1 && v.Run_Compare1 && v.Run_CopyCompare1);
  EXPECT_FALSE(v.Run_CopyWriteProtect1 || v.Run_CopyCompareWriteProtect1);
  info.set_u8(mi::flag_support_WP_job, 1);
  v = make_menu_visibility(info);
  EXPECT_TRUE(v.Run_CopyWriteProtect1 && v.Run_CopyCompareWriteProtect1);
  info.set_u8(mi::flag_support_PC_job, 0);
  info.set_u8(mi::deviceType, 15);
  v = make_menu_visibility(info);
  // Device type 15 hides GetInfo1 although PC job support is off again, which would otherwise show
  // it.
  EXPECT_FALSE(v.Action1);
  EXPECT_FALSE(v.GetInfo1);
  info.set_u8(mi::support_LogRecord, 0);
  EXPECT_FALSE(make_menu_visibility(info).LogData);
  // The same flag governs the menu item and the log area of the layout, so the two stay in step.
  EXPECT_FALSE(make_machine_layout(info).log_visible);

  MachineMenuEnabling e = initial_menu_enabling(info);
  EXPECT_FALSE(e.MENU_Machine);
  EXPECT_FALSE(e.Action1);
}
