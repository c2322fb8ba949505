#include "platform/page_load_retry.h"

#include <utility>

namespace eq::platform {

using std::chrono::milliseconds;

std::vector<milliseconds> default_load_retry_pauses() {
  // Quick at first for a dropped connection, then every few seconds for a network that is away.
  return {milliseconds(250), milliseconds(500), milliseconds(1000), milliseconds(2000),
          milliseconds(3000), milliseconds(3000), milliseconds(3000)};
}

PageLoadRetry::PageLoadRetry(std::vector<milliseconds> pauses) : pauses_(std::move(pauses)) {}

void PageLoadRetry::new_plan(const std::string& url) {
  ++plan_;
  plan_url_ = url;
  current_url_ = url;
  retries_ = 0;
  retry_waiting_ = false;
  showing_error_ = false;
  expected_start_.reset();
}

void PageLoadRetry::asked(const std::string& url) {
  new_plan(url);
  expected_start_ = url;
}

void PageLoadRetry::started(const std::string& url) {
  if (expected_start_) {
    // Ours, or a load that was asked for earlier and is being replaced by ours: that one's
    // failure is told apart by its address.
    if (*expected_start_ == url) expected_start_.reset();
    return;
  }
  new_plan(url);
}

void PageLoadRetry::redirected(const std::string& url) {
  if (!expected_start_) current_url_ = url;
}

LoadFailureDecision PageLoadRetry::failed(const std::string& url, LoadFailureKind kind) {
  LoadFailureDecision decision;
  if (showing_error_) return decision;
  // Our load failed before its start was reported.
  if (expected_start_ && *expected_start_ == url) expected_start_.reset();
  // A failure of a load that is no longer the newest one is left alone, and so is one that
  // comes while a retry waits or the error page is on its way.
  if (kind != LoadFailureKind::Failed || url != current_url_ || expected_start_ || retry_waiting_) return decision;
  decision.url = plan_url_;
  if (retries_ < pauses_.size()) {
    decision.action = LoadFailureAction::Retry;
    decision.delay = pauses_[retries_++];
    decision.plan = plan_;
    retry_waiting_ = true;
    return decision;
  }
  decision.action = LoadFailureAction::ShowError;
  showing_error_ = true;
  current_url_ = plan_url_;
  expected_start_ = plan_url_;
  return decision;
}

LoadFailureDecision PageLoadRetry::page_process_ended(const std::string& url) {
  if (showing_error_) {
    // The error page itself went with the process: it is shown again.
    LoadFailureDecision decision;
    decision.action = LoadFailureAction::ShowError;
    decision.url = plan_url_;
    return decision;
  }
  // A retry that is already waiting loads the page in a new process.
  if (retry_waiting_) return {};
  // What the window shows now, also after the page changed its own address, is what comes back.
  if (!url.empty()) plan_url_ = current_url_ = url;
  expected_start_.reset();
  return failed(current_url_, LoadFailureKind::Failed);
}

std::optional<std::string> PageLoadRetry::retry_due(std::uint64_t plan) {
  if (plan != plan_ || !retry_waiting_) return std::nullopt;
  retry_waiting_ = false;
  current_url_ = plan_url_;
  expected_start_ = plan_url_;
  return plan_url_;
}

}  // namespace eq::platform
