// The copy progress window offscreen: its controls, its tick and STOP.
#include <gtest/gtest.h>

#include "master_drive/ui/form_download_progress.h"

namespace {

// The window keeps a pointer to the copy record, so the record is declared first and is destroyed
// after the window.
struct ProgressWindow : ::testing::Test {
  ProgressWindow() {
    form.set_progress(&copy);
    form.show();
    form.prepare_controls();
  }
  MasterCopyProgress copy;
  TForm2 form;
};

// The label exists with its text and font but stays hidden, while the gauge and the button are
// shown.
TEST_F(ProgressWindow, ControlsAsMade) {
  EXPECT_EQ(form.size(), QSize(621, 115));
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(form.Button1->text(), QStringLiteral("STOP"));
  EXPECT_EQ(form.Button1->geometry(), QRect(504, 64, 97, 41));
  EXPECT_TRUE(form.Button1->font().bold());
  EXPECT_EQ(form.Button1->font().pixelSize(), 19);
  EXPECT_EQ(form.Label1->text(), QStringLiteral("Label1"));
  EXPECT_EQ(form.Label1->font().pixelSize(), 21);
  EXPECT_EQ(form.DLPrpgress->geometry(), QRect(16, 8, 585, 49));
  EXPECT_EQ(form.DLPrpgress->minimum(), 0);
  EXPECT_EQ(form.DLPrpgress->maximum(), 100);
  EXPECT_EQ(form.Timer1->interval(), 50);
  EXPECT_TRUE(form.DLPrpgress->isVisible());
  EXPECT_TRUE(form.Button1->isVisible());
  EXPECT_FALSE(form.Label1->isVisible());
}

// With a total of 0 there is no percentage to work out, so the tick changes nothing and the gauge
// keeps its 17.
TEST_F(ProgressWindow, NoTotalLeavesGaugeAndWindow) {
  form.DLPrpgress->setValue(17);
  form.Timer1Timer();
  EXPECT_EQ(form.DLPrpgress->value(), 17);
  EXPECT_TRUE(form.isVisible());
}

// 300 / 7 is 42.86, and the fraction is cut off.
TEST_F(ProgressWindow, ThreeOfSevenShows42) {
  copy.bytes_total = 7;
  copy.bytes_copied = 3;
  form.Timer1Timer();
  EXPECT_EQ(form.DLPrpgress->value(), 42);
  EXPECT_TRUE(form.isVisible());
}

TEST_F(ProgressWindow, ClosesAtEndOrFailure) {
  struct Case {
    uint64_t copied, total;
    uint8_t failed;
    int percent;
    bool closes;
  };
  // 999 of 1000 shows 99 and stays open, since rounding up would claim the end too early. A
  // failure closes the window at whatever point it has reached, here 25 percent.
  const Case cases[] = {{7, 7, 0, 100, true}, {1000, 1000, 0, 100, true}, {999, 1000, 0, 99, false}, {1, 4, 1, 25, true}};
  for (const Case& c : cases) {
    // The case before may have closed the window, so it is shown again.
    form.show();
    copy.bytes_copied = c.copied;
    copy.bytes_total = c.total;
    copy.copy_failed = c.failed;
    form.Timer1Timer();
    EXPECT_EQ(form.DLPrpgress->value(), c.percent);
    EXPECT_EQ(form.isVisible(), !c.closes) << c.copied;
  }
}

TEST_F(ProgressWindow, StopSetsRequestOnceAndCloses) {
  // The timer is started by hand so that the check below can prove that STOP ends it.
  form.Timer1->start();
  form.Button1->click();
  EXPECT_EQ(copy.abort_request, 1);
  EXPECT_FALSE(form.Timer1->isActive());
  EXPECT_FALSE(form.isVisible());
}

// The same rules without a window: a zero total does nothing, and a full count or a failure asks
// to close.
TEST(ProgressTick, Figures) {
  EXPECT_FALSE(progress_tick({0, 0, 0, 0}).acted);
  EXPECT_EQ(progress_tick({3, 7, 0, 0}).percent, 42);
  EXPECT_FALSE(progress_tick({3, 7, 0, 0}).close);
  EXPECT_TRUE(progress_tick({7, 7, 0, 0}).close);
  EXPECT_TRUE(progress_tick({0, 7, 1, 0}).close);
  // Totals above 32 bits must not wrap; half of 2^33 has to give 50.
  const uint64_t g4 = uint64_t(1) << 32;
  EXPECT_EQ(progress_tick({g4, 2 * g4, 0, 0}).percent, 50);
}

}  // namespace
