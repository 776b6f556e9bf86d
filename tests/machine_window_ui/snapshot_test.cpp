// The snapshot of the panel of port boxes: one baseline JPEG of the panel's
// size under SavePicture, the preview under the panel, the sensor edge, and the
// JPEG writer failing cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "common/clock.h"
#include "common/files.h"
#include "common/hooks.h"
#include "link/command_machine.h"
#include "machine_window/ui/form_machine.h"
#include "platform/jpeg_writer.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// What djpeg says of a file: its frame line (width, height, marker).
std::string djpeg_frame(const std::string& path) {
  // The decoded image is thrown away; stderr is folded into stdout because djpeg prints its trace
  // there and popen reads only stdout.
  const std::string command = "djpeg -verbose -verbose -outfile /dev/null '" + path + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int rc = pclose(p);
  // Failures come back as text holding djpeg's own output, so a failed EXPECT_EQ shows the reason.
  if (rc != 0) return "djpeg failed: " + out;
  const size_t at = out.find("Start Of Frame 0x");
  unsigned marker = 0, width = 0, height = 0;
  if (at == std::string::npos ||
      std::sscanf(out.c_str() + at, "Start Of Frame 0x%x: width=%u, height=%u", &marker, &width, &height) != 3)
    return "no frame: " + out;
  char text[64];
  // The marker tells the kind of JPEG: 0xc0 is baseline and prints as "sofc0", while a progressive
  // file would give "sofc2".
  std::snprintf(text, sizeof text, "sof%02x %ux%u", marker, width, height);
  return text;
}

std::vector<fs::path> pictures() {
  std::vector<fs::path> found;
  // A folder that was never created counts as no pictures; the iterator below would throw on it.
  if (!fs::exists("SavePicture")) return found;
  for (const auto& e : fs::recursive_directory_iterator("SavePicture"))
    if (e.is_regular_file()) found.push_back(e.path());
  return found;
}

// Pins the clock for one test, so file names made from the time are known in advance. The member
// is initialised before the constructor body runs, so the hook gets a pointer to a finished clock.
struct FakeClockScope {
  FakeClockScope() { hooks().clock.set(returning(&clock)); }
  ~FakeClockScope() { hooks().clock.clear(); }
  FakeClock clock{LocalTime{2024, 5, 17, 10, 20, 30, 0, 5}};
};

}  // namespace

TEST(MachineWindowSnapshot, SaveScreenButtonWritesOneBaselineJpegOfThePanel) {
  ScratchFolder folder;
  MessageRecorder messages;
  FakeClockScope clock;
  MachineShape s;
  s.machine_type = 1;
  s.ports = 121;
  MACHINE_INFO info = make_info(s);
  COMMAND_MACHINE engine(&info);
  TFormMachine form(nullptr, &engine, &info, "DATABASE", "DATABASE/l", "c", nullptr);
  auto* button = form.findChild<QPushButton*>("saveScreenButton");
  ASSERT_NE(button, nullptr);
  button->click();
  EXPECT_TRUE(messages.messages.empty());
  const std::vector<fs::path> files = pictures();
  ASSERT_EQ(files.size(), 1u);
  // The name comes from the pinned time 2024-05-17 10:20:30: a year folder, a year-month folder,
  // then date and time to the second.
  EXPECT_EQ(fs::relative(files[0], "SavePicture").generic_string(), "2024/2024-05/20240517-102030.jpg");
  EXPECT_EQ(djpeg_frame(files[0].string()), "sofc0 1698x540");

  // the preview: the panel less its top 80 pixels, 15 pixels under it
  QLabel* preview = form.preview();
  ASSERT_NE(preview, nullptr);
  // The form is never shown, so isVisible would be false here; isVisibleTo asks whether the
  // preview would appear along with the form.
  EXPECT_TRUE(preview->isVisibleTo(&form));
  EXPECT_EQ(preview->geometry(), QRect(0, 540 + 15, 1698, 460));

  // a second one in the same second replaces the file and the preview picture
  button->click();
  // The fake clock has not moved, so the second click produces the same file name and the count
  // stays at one.
  EXPECT_EQ(pictures().size(), 1u);
  EXPECT_EQ(preview->geometry(), QRect(0, 540 + 15, 1698, 460));
}

TEST(MachineWindowSnapshot, PictureIsOfThePanelEvenWhenTheWindowIsHidden) {
  ScratchFolder folder;
  MachineShape s;
  MACHINE_INFO info = make_info(s);
  COMMAND_MACHINE engine(&info);
  TFormMachine form(nullptr, &engine, &info, "DATABASE", "DATABASE/l", "c", nullptr);
  const QImage image = form.grab_panel();
  ASSERT_EQ(image.size(), QSize(1130, 298));
  // a port line in the window colour and the silver of the machine box
  const QPoint in_line = form.findChild<QWidget*>("portLine1_0")->mapTo(form.panel(), QPoint(60, 12));
  EXPECT_EQ(QColor(image.pixel(in_line)), QColor(255, 255, 255));
  EXPECT_EQ(QColor(image.pixel(QPoint(600, 200))), QColor(192, 192, 192));  // between two rows of boxes
  EXPECT_EQ(QColor(image.pixel(QPoint(600, 100))), QColor(192, 192, 192));  // under the title
  // Setting PW_KEEP_SNAPSHOT to a file path keeps the picture for looking at; it has no effect on
  // the checks.
  if (const char* keep = std::getenv("PW_KEEP_SNAPSHOT")) image.save(QString::fromLocal8Bit(keep));
}

TEST(MachineWindowSnapshot, SensorEdgeSavesExactlyOnePictureBeforeBlanking) {
  ScratchFolder folder;
  MessageRecorder messages;
  FakeClockScope clock;
  MachineShape s;
  s.sensor = 1;
  MACHINE_INFO info = make_info(s);
  COMMAND_MACHINE engine(&info);
  TFormMachine form(nullptr, &engine, &info, "DATABASE", "DATABASE/l", "c", nullptr);
  // Each sensor level is delivered twice, so a picture taken per message instead of per change
  // would show up as extra files.
  for (uint8_t bit : {0x08, 0x08, 0x00, 0x00}) {
    std::vector<uint8_t> st = make_status(0, 0, bit);
    form.on_machine_message(PORT_DATA_STATUS, st.data(), nullptr);
    // One second per delivery gives every possible picture its own name; with a still clock a
    // second one would overwrite the first and go uncounted.
    clock.clock.advance_ms(1000);
  }
  const std::vector<fs::path> files = pictures();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(djpeg_frame(files[0].string()), "sofc0 1130x298");
  // With the sensor set the form has no save button, so the picture can only have come from the
  // status messages.
  EXPECT_EQ(form.findChild<QPushButton*>("saveScreenButton"), nullptr);
  EXPECT_TRUE(messages.messages.empty());
}

TEST(MachineWindowSnapshot, UnwritableFolderGivesAMessageAndKeepsThePreview) {
  ScratchFolder folder;
  MessageRecorder messages;
  FakeClockScope clock;
  MachineShape s;
  s.machine_type = 2;
  s.ports = 17;
  MACHINE_INFO info = make_info(s);
  COMMAND_MACHINE engine(&info);
  TFormMachine form(nullptr, &engine, &info, "DATABASE", "DATABASE/l", "c", nullptr);
  // a file where the folder should be
  ASSERT_TRUE(write_file_atomically("SavePicture", "x", 1));
  form.findChild<QPushButton*>("saveScreenButton")->click();
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].caption, "SavePicture");
  // No preview existed before the click, and the failed save must not create one.
  EXPECT_EQ(form.preview(), nullptr);
}

// ---------------------------------------------------------------- the writer

TEST(JpegWriter, WritesABaselineFileThatDjpegReads) {
  ScratchFolder folder;
  // Neither 37 nor 21 is a multiple of the 8-pixel JPEG block, so the partly filled blocks at the
  // right and bottom edges are exercised too.
  std::vector<uint8_t> rgb(37 * 21 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7);
  const JpegWriteResult r = write_jpeg_file("out.jpg", 37, 21, rgb.data());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(djpeg_frame("out.jpg"), "sofc0 37x21");
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(read_whole_file("out.jpg", bytes));
  ASSERT_GT(bytes.size(), 4u);
  // FF D8 is the start-of-image marker that opens every JPEG file.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
}

TEST(JpegWriter, UnwritablePathIsAnErrorNotAnExit) {
  ScratchFolder folder;
  ASSERT_TRUE(write_file_atomically("plain", "x", 1));
  std::vector<uint8_t> rgb(8 * 8 * 3, 200);
  // "plain" is a regular file, so nothing can be created beneath it and opening the output fails.
  const JpegWriteResult r = write_jpeg_file("plain/out.jpg", 8, 8, rgb.data());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("plain/out.jpg"), std::string::npos);
  EXPECT_FALSE(fs::exists("plain/out.jpg"));
}

TEST(JpegWriter, LibraryErrorComesBackAsAResult) {
  ScratchFolder folder;
  // 70000 pixels is more than the 16-bit width field of a JPEG can hold (65535), so the error
  // comes from the library itself and not from opening the file.
  std::vector<uint8_t> rgb(70000 * 3, 0);
  const JpegWriteResult r = write_jpeg_file("wide.jpg", 70000, 1, rgb.data());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("JPEG error"), std::string::npos);
  // The failed write must leave no partial file behind.
  EXPECT_FALSE(fs::exists("wide.jpg"));
  // and the writer still works afterwards
  EXPECT_TRUE(write_jpeg_file("ok.jpg", 4, 4, rgb.data()).ok);
}

TEST(JpegWriter, EmptyPictureIsRefused) {
  EXPECT_FALSE(write_jpeg_file("x.jpg", 0, 4, nullptr).ok);
}

// Only the lines that changed are repainted: what the window shows after many
// deliveries is what a fresh drawing of the panel gives.
TEST(MachineWindowSnapshot, RepaintedLinesMatchAFreshDrawing) {
  ScratchFolder folder;
  MachineShape s;
  s.machine_type = 3;
  s.per_row = 16;
  s.per_board = 16;
  MACHINE_INFO info = make_info(s);
  COMMAND_MACHINE engine(&info);
  TFormMachine form(nullptr, &engine, &info, "DATABASE", "DATABASE/l", "c", nullptr);
  // The margins make the window larger than the panel, so the whole panel can be found in the
  // screen grab below.
  form.resize(form.panel()->width() + 40, form.panel()->height() + 80);
  form.show();
  // Lets the first full paint happen before any delivery, so later rounds test repainting over an
  // existing picture.
  QCoreApplication::processEvents();
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> st = make_status(1, 4);
    form.on_machine_message(PORT_DATA_STATUS, st.data(), nullptr);
    std::vector<uint8_t> records(s.ports * PORT_RECORD::SIZE, 0);
    for (uint32_t p = 0; p < s.ports; ++p) {
      uint8_t* r = records.data() + p * PORT_RECORD::SIZE;
      // Moves every port to another status each round: port 3 has 15 % 12 = 3 in round 0 and 4 in
      // round 1.
      r[pr::usbCardStatus] = uint8_t((p * 5 + uint32_t(round)) % 12);
      // One port in four has no card, and the gap wanders: ports 0, 4, 8 in round 0, then 3, 7, 11
      // in round 1.
      r[pr::cardExist] = uint8_t((p + uint32_t(round)) % 4 != 0);
      r[pr::sectorsPerMB + 1] = 8;
      r[pr::capacity + 3] = 0x10;
      r[pr::speed] = uint8_t(p + uint32_t(round));
      // Every third port stays at 0 while the others advance by 75776 a round; port 1 in round 2
      // has 151552 + 40961 = 192513. The mask keeps the value under 2^28.
      const uint32_t done = p % 3 == 0 ? 0 : (uint32_t(round) * 75776u + p * 40961u) & 0x0FFFFFFF;
      std::memcpy(r + pr::completeSector, &done, 4);
    }
    // Even rounds send the wait-target kind and odd rounds the working kind, so the same boxes
    // switch between the two. The descriptor points into records, which must outlive the call.
    PORT_DATA d{round % 2 ? 3u : 1u, 0, s.ports, records.data(), uint32_t(records.size()), 0};
    form.on_machine_message(round % 2 ? PORT_DATA_WORKING : PORT_DATA_WAIT_TARGET, records.data(), &d);
    // Update requests are painted only when events run; without this the grab would show the
    // previous round.
    QCoreApplication::processEvents();
    // Reads what is already on the screen. Rendering the form again would redraw every line and
    // hide one that was wrongly left stale.
    const QImage shown = form.windowHandle()->screen()->grabWindow(form.winId()).toImage();
    const QImage fresh = form.grab_panel();
    const QPoint at = form.panel()->mapTo(&form, QPoint(0, 0));
    ASSERT_GE(shown.width(), at.x() + fresh.width());
    ASSERT_GE(shown.height(), at.y() + fresh.height());
    // QImage comparison also requires equal formats, so the screen grab is converted to RGB888
    // before it is compared with the fresh panel.
    EXPECT_EQ(shown.copy(QRect(at, fresh.size())).convertToFormat(QImage::Format_RGB888), fresh);
  }
}
