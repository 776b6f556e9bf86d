// The hook registry: what a set hook gives, what an empty one leaves to the
// seam's default, and that reset_hooks() empties what a test set.
#include <gtest/gtest.h>

#include <string>

#include "common/clock.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "common/pending_events.h"

namespace {

int answer_no(const char*, const char*, int) { return IDNO; }

TEST(HookRegistry, EmptyHooksLeaveTheSeamsTheirDefaults) {
  reset_hooks();
  // no presenter: answered OK, or Yes where the box asks yes or no
  EXPECT_EQ(show_message("Q", "Sure?", MB_YESNO), IDYES);
  EXPECT_EQ(show_message("Q", "Sure?", MB_YESNOCANCEL), IDYES);
  EXPECT_EQ(show_message("M", "Done", MB_OK), IDOK);
  EXPECT_EQ(show_message("M", "Go on?", MB_OKCANCEL), IDOK);
  EXPECT_EQ(&current_clock(), &system_clock());
  run_pending_events();  // nothing to run
  // calls of empty hooks give the type's empty value
  EXPECT_EQ(hooks().hid_backend(), nullptr);
  EXPECT_EQ(hooks().debug_window_factory(nullptr), nullptr);
  hooks().hid_gone("/dev/hidraw9");  // told to nobody
  EXPECT_EQ(hooks().choose_report_save_path(nullptr), "");
}

TEST(HookRegistry, SetHooksAreCalledAndResetEmptiesThemAll) {
  FakeClock clock;
  int runs = 0;
  hooks().clock.set(returning(&clock));
  hooks().message_presenter.set(answer_no);
  hooks().pending_events.set([&runs] { ++runs; });
  hooks().choose_report_save_path.set([](QWidget*) { return std::string("out.txt"); });
  EXPECT_EQ(&current_clock(), &clock);
  EXPECT_EQ(show_message("Q", "Sure?", MB_YESNO), IDNO);
  run_pending_events();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(hooks().choose_report_save_path(nullptr), "out.txt");
  EXPECT_TRUE(hooks().message_presenter.holds(&answer_no));
  EXPECT_FALSE(hooks().pending_events.holds(&answer_no));

  reset_hooks();
  EXPECT_TRUE(hooks().clock.empty());
  EXPECT_TRUE(hooks().message_presenter.empty());
  EXPECT_TRUE(hooks().pending_events.empty());
  EXPECT_TRUE(hooks().choose_report_save_path.empty());
  EXPECT_EQ(&current_clock(), &system_clock());
  run_pending_events();
  EXPECT_EQ(runs, 1);
}

TEST(HookRegistry, ClearEmptiesOneHookOnly) {
  FakeClock clock;
  hooks().clock.set(returning(&clock));
  hooks().message_presenter.set(answer_no);
  hooks().message_presenter.clear();
  EXPECT_EQ(show_message("Q", "Sure?", MB_YESNO), IDYES);
  EXPECT_EQ(&current_clock(), &clock);
  reset_hooks();
}

}  // namespace
