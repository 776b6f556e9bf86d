// The viewer's headings and cells.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/files.h"
#include "log/log_cells.h"
#include "log/log_viewer_position.h"
#include "record_builders.h"

// Columns 0 to 6 have fixed headings. Only column 7 depends on the target type, and types without
// a heading of their own, up to 255, get the general one.
TEST(LogCells, Headings) {
  const char* fixed[7] = {"  No.", "Date-Time", "Port", "Result", "Function", "RUN Time", "Capacity(Sector)"};
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(log_column_heading(i, 0), fixed[i]);
  for (int t : {3, 4, 6})
    EXPECT_STREQ(log_column_heading(7, uint8_t(t)), "MID OID Name Revision  YearMonth Serial No.");
  for (int t : {2, 7, 8, 9, 15, 16}) EXPECT_STREQ(log_column_heading(7, uint8_t(t)), "VID-PID-Serial No.");
  EXPECT_STREQ(log_column_heading(7, 5), "Model,Version,SerialNo.");
  for (int t : {0, 1, 10, 17, 255}) EXPECT_STREQ(log_column_heading(7, uint8_t(t)), "media info");
  const int widths[8] = {50, 180, 40, 130, 350, 70, 160, 540};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(log_column_width(i), widths[i]);
}

TEST(LogCells, Row128Usb) {
  Rec128 r;
  // The stored number counts from 0, so 41 is shown as 00042. Sizes are in sectors of 512 bytes:
  // 2048 make 1.0MB and 15728640 make 7680.0MB. The run time is the sum of the last two times, 100
  // + 200 = 300 s; the 9 is left out. Date, port and result come from the builder's defaults.
  r.no(41).fn(5).data(2048).times(9, 100, 200).capacity(15728640).target(1).usb(0x0951, 0x1666).text("ABC");
  LogRowCells c = log_row_cells(r.data(), false);
  EXPECT_EQ(c[0], "00042");
  EXPECT_EQ(c[1], "2022-08-18 10:20:30");
  EXPECT_EQ(c[2], "3");
  EXPECT_EQ(c[3], "PASS");
  EXPECT_EQ(c[4], "COPY+COMPARE(DATA,1.0MB)");
  EXPECT_EQ(c[5], "05:00");
  EXPECT_EQ(c[6], "7680.0MB(15728640)");
  EXPECT_EQ(c[7], "0951h 1666h [ABC]");
}

TEST(LogCells, NumbersBeyondFiveDigits) {
  Rec256 r;
  // Five digits are a minimum width, not a limit: 99999 becomes 100000 and nothing is cut off.
  r.no(99999);
  EXPECT_EQ(log_row_cells(r.data(), true)[0], "100000");
  Rec128 a;
  a.no(0);
  EXPECT_EQ(log_row_cells(a.data(), false)[0], "00001");
}

TEST(LogCells, SdWithoutCidBytes) {
  // The cell is decoded from these bytes: 0x80 is revision 8.0, 0x12345678 is serial number
  // 305419896, and in 0x016A the 0x16 is year 22 and the 0xA month 10.
  const uint8_t sd_cid[16] = {0x03, 'S', 'D', 'S', 'U', '1', '6', 'G', 0x80, 0x12, 0x34, 0x56, 0x78, 0x01, 0x6A, 0x01};
  Rec128 r;
  r.fn(0).target(2).text(std::string(reinterpret_cast<const char*>(sd_cid), 16));
  EXPECT_EQ(log_row_cells(r.data(), false)[7], "[003,SD,SU16G,8.0   ]  2022-10   305419896   ");
}

TEST(LogCells, RealSizeAndBurnIn) {
  Rec128 a;
  a.fn(16).data(2048).target(1).usb(1, 2).text("Q");
  EXPECT_EQ(log_row_cells(a.data(), false)[7], "0001h 0002h [Q],Real Size=1.0MB");
  // With this mark the same record loses its real size, while the USB part stays.
  a.mark(0x22);
  EXPECT_EQ(log_row_cells(a.data(), false)[7], "0001h 0002h [Q]");
  Rec256 b;
  b.fn(17).data(2048);
  EXPECT_EQ(log_row_cells(b.data(), true)[7], "");
  // For function 17 the real size appears only once the result is set to 2.
  b.result(2);
  EXPECT_EQ(log_row_cells(b.data(), true)[7], ",Real Size=1.0MB");
  Rec256 c;
  // The failing address needs more than 32 bits, so a cut to 32 would show 23456789h.
  c.fn(22).status(2).loops(0, 0, 9).fail(0x123456789ull).port(12);
  LogRowCells cells = log_row_cells(c.data(), true);
  EXPECT_EQ(cells[7], "Loop:1(Write), Err at 123456789h, Error Count 9, ");
  EXPECT_EQ(cells[2], "12");
  EXPECT_EQ(cells[3], "ERROR");
  EXPECT_EQ(cells[4], "BURN IN(100%)");
  Rec256 d;
  // 8589934592 sectors of 512 bytes are 4096 GB, a count beyond 32 bits. At 3600 s the time
  // changes from minutes and seconds to 1:00:00.
  d.capacity(8589934592ull).fn(1).times(0, 3600, 0);
  cells = log_row_cells(d.data(), true);
  EXPECT_EQ(cells[6], "4096.0GB(8589934592)");
  EXPECT_EQ(cells[5], "1:00:00");
}

TEST(LogViewerPosition, FileRoundTripAndRefusals) {
  char name[] = "log_pos_XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  std::string dir = name;
  MACHINE_INFO info;
  info.set_text(mi::machineID, mi::machineID_width, "QM24-0007");
  std::string path = log_viewer_position_path(dir, info);
  EXPECT_EQ(path, dir + "/QM24-0007.qm4.log.par");
  LogViewerPlacement p;
  EXPECT_FALSE(load_log_viewer_position(path, "QM24-0007", p));
  // A failed load leaves the structure's default values, so the caller can use it without looking
  // at the result.
  EXPECT_EQ(p.left, 626);
  ASSERT_TRUE(save_log_viewer_position(path, "QM24-0007", LogViewerPlacement{10, 20, 300, 400}));
  std::string text;
  ASSERT_TRUE(read_whole_file(path, text));
  // The file keeps top, left, width and height in this order, with a blank before each line end.
  EXPECT_EQ(text, "QM24-0007 \r\n10 20 300 400 \r\n");
  ASSERT_TRUE(load_log_viewer_position(path, "QM24-0007", p));
  EXPECT_EQ(p.top, 10);
  EXPECT_EQ(p.left, 20);
  EXPECT_EQ(p.width, 300);
  EXPECT_EQ(p.height, 400);
  LogViewerPlacement other;
  EXPECT_FALSE(load_log_viewer_position(path, "QM24-0008", other));  // another machine's file
  EXPECT_EQ(other.top, 230);
  // The id is right but the fourth number is absent. The load must refuse the whole line: the
  // width stays 550 and does not become 3.
  ASSERT_TRUE(write_text_file_atomically(path, "QM24-0007\n1 2 3\n"));
  EXPECT_FALSE(load_log_viewer_position(path, "QM24-0007", other));
  EXPECT_EQ(other.width, 550);
  ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(LogViewerPosition, LoadMessages) {
  // Codes without a message of their own, here 0 and 9, share one general text.
  EXPECT_EQ(log_viewer_load_message(1), "DATABASE_NOT_EXIST");
  EXPECT_EQ(log_viewer_load_message(7), "DATABASE_WRITE_FAIL");
  EXPECT_EQ(log_viewer_load_message(0), "DATABASE ERROR !");
  EXPECT_EQ(log_viewer_load_message(9), "DATABASE ERROR !");
}

TEST(LogCells, UsbTextWithoutZeroShowsItsFortyCharacters) {
  // The text fills all 40 characters and leaves no room for a closing zero, so the reader must
  // stop by length.
  const std::string k40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  Rec128 r;
  r.fn(1).target(7).usb(0x0951, 0x1666).text(k40);
  EXPECT_EQ(log_row_cells(r.data(), false)[7], "0951h 1666h [" + k40 + "]");
}
