// The toasts as raised through the shell: once-only background notice, failures, and the
// main window brought forward after a release decision.
#include <thread>

#include "support/commands_fixture.h"

namespace eq::testing {
namespace {

using Toasts = CommandsTest;

TEST_F(Toasts, BackgroundNoticeShowsOncePerViewer) {
  show_background_notice(*viewer_, *shell_);
  // The second call uses the same viewer and must raise nothing.
  show_background_notice(*viewer_, *shell_);
  ASSERT_EQ(shell_->toasts().size(), 1u);
  EXPECT_EQ(shell_->toasts()[0].sound, "Default");
  EXPECT_TRUE(window_requests().empty()) << "the notice does not touch the window";
}

TEST_F(Toasts, BackgroundNoticeIsNotRetriedAfterAFailure) {
  shell_->set_toast_failure("no program path");
  show_background_notice(*viewer_, *shell_);
  shell_->set_toast_failure(std::nullopt);
  show_background_notice(*viewer_, *shell_);
  // The failed attempt is itself recorded as a request. One request in total means the second call
  // did not try again, although the failure had been lifted by then.
  EXPECT_EQ(requests_of({"toast_raise"}).size(), 1u);
  EXPECT_TRUE(shell_->toasts().empty());
}

TEST_F(Toasts, RacingCallersStillShowOneNotice) {
  std::vector<std::thread> threads;
  // All eight threads share one viewer, so checking and marking the notice as shown must be a
  // single atomic step; with two separate steps, two threads could both pass the check.
  for (int i = 0; i < 8; ++i) threads.emplace_back([this] { show_background_notice(*viewer_, *shell_); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(requests_of({"toast_raise"}).size(), 1u);
}

TEST_F(Toasts, ReleaseDecisionBringsTheWindowForwardEvenWhenTheToastFails) {
  (void)shell_->window_hide("main");
  // A toast that cannot be raised must not stop the rest: the hidden window still has to appear.
  shell_->set_toast_failure("no program path");
  notify_release_decision(*shell_, true, "en", 3, "2026-03-01T12:34:56Z");
  EXPECT_TRUE(shell_->toasts().empty());
  EXPECT_EQ(window_requests(), kShowMainWindow);
  EXPECT_TRUE(shell_->window("main").visible);
}

TEST_F(Toasts, ReleaseDecisionFromAWorkerThreadIsShownOnTheLoop) {
  std::thread([this] { notify_release_decision(*shell_, false, "ar", std::nullopt, std::nullopt); }).join();
  // The toast is already there before the queue is drained. The window requests are compared only
  // after the drain, because they wait for the loop.
  ASSERT_EQ(shell_->toasts().size(), 1u);
  EXPECT_EQ(shell_->toasts()[0].title, "تم رفض طلب الوصول في Emberquaint");
  shell_->drain();
  EXPECT_EQ(window_requests(), kShowMainWindow);
}

TEST_F(Toasts, TestNotificationReportsOnlyABuildFailure) {
  EXPECT_TRUE(show_test_notification(*shell_, "en").ok());
  shell_->set_toast_failure("no program path");
  auto st = show_test_notification(*shell_, "ar");
  ASSERT_FALSE(st.ok());
  // The shell's reason is kept and follows a fixed prefix, so the caller can see why the toast
  // failed.
  EXPECT_EQ(st.error().message, "notification unavailable: no program path");
}

}  // namespace
}  // namespace eq::testing
