// What a window does when its page fails to load: the failure is tried again after a short
// pause, a few times, while that load is still the newest one; then the window shows an
// error page of the program's own. Display-free: the shell reports the web view's events
// and carries out the decisions (a timer, a load, the error page).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace eq::platform {

// How a failed main-frame load ended, as the shell classifies the web view's error.
enum class LoadFailureKind {
  // The network, the server or the connection failed; also a cancellation nobody asked for.
  Failed,
  // Cancelled because a newer load began: not a failure of the page.
  Superseded,
  // Ended by a policy decision (a download, a refused address): there is no page to show.
  Dropped,
};

enum class LoadFailureAction { Ignore, Retry, ShowError };

struct LoadFailureDecision {
  LoadFailureAction action = LoadFailureAction::Ignore;
  // Retry: the pause before the load, and the plan it belongs to (see `retry_due`).
  std::chrono::milliseconds delay{0};
  std::uint64_t plan = 0;
  // Retry and ShowError: the address to load again, or that the error page offers.
  std::string url;
};

// The pauses before each retry: together they outlast a network that is down for ten seconds.
std::vector<std::chrono::milliseconds> default_load_retry_pauses();

class PageLoadRetry {
 public:
  explicit PageLoadRetry(std::vector<std::chrono::milliseconds> pauses = default_load_retry_pauses());

  // The program asked the web view for `url` (its start page, a review link): a new plan.
  void asked(const std::string& url);
  // The web view began a load. One the program did not ask for (the page navigated, a link
  // of the error page) is the newest load from now on, with a plan of its own.
  void started(const std::string& url);
  // The load was sent on to `url` by the server; a failure there belongs to the same plan.
  void redirected(const std::string& url);
  // A main-frame load of `url` failed.
  LoadFailureDecision failed(const std::string& url, LoadFailureKind kind);
  // The process that drew the page ended on its own (it crashed or ran out of memory) while
  // the window showed `url`: the window is blank or frozen, so the page is loaded again as
  // after a failed load, and repeated ends lead to the error page.
  LoadFailureDecision page_process_ended(const std::string& url);
  // A retry's pause has passed: the address to load now, or nothing when a newer load came
  // meanwhile (or the retry was already made).
  std::optional<std::string> retry_due(std::uint64_t plan);

 private:
  void new_plan(const std::string& url);

  std::vector<std::chrono::milliseconds> pauses_;
  std::uint64_t plan_ = 0;
  std::string plan_url_;     // what a retry loads
  std::string current_url_;  // where the newest load is now (after redirects)
  std::size_t retries_ = 0;
  bool retry_waiting_ = false;
  bool showing_error_ = false;
  // A load that the program itself set off and whose start is still to come.
  std::optional<std::string> expected_start_;
};

}  // namespace eq::platform
