// The retry plan for a window's failed page loads: which failures are tried again, when a
// newer load ends the plan, and when the error page takes over.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/page_load_retry.h"

namespace eq::platform {
namespace {

using std::chrono::milliseconds;

// One event given to the plan and what it must answer ("" where it answers nothing):
//   "ask U", "start U", "redirect U"        -> ""
//   "fail U", "cancelled U", "dropped U"    -> "retry <ms> <url>", "error <url>" or "ignore"
//   "ended U" (the page's process ended)    -> the same
//   "due" (the latest retry's timer)        -> "load <url>" or "none"
struct Step {
  std::string event;
  std::string answer;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

class Driver {
 public:
  std::string apply(const std::string& event) {
    std::istringstream in(event);
    std::string verb, url;
    in >> verb >> url;
    if (verb == "ask") plan_.asked(url);
    if (verb == "start") plan_.started(url);
    if (verb == "redirect") plan_.redirected(url);
    if (verb == "fail") return decision(plan_.failed(url, LoadFailureKind::Failed));
    if (verb == "cancelled") return decision(plan_.failed(url, LoadFailureKind::Superseded));
    if (verb == "dropped") return decision(plan_.failed(url, LoadFailureKind::Dropped));
    if (verb == "ended") return decision(plan_.page_process_ended(url));
    if (verb == "due") {
      auto load = plan_.retry_due(last_retry_plan_);
      return load ? "load " + *load : "none";
    }
    return "";
  }

 private:
  std::string decision(const LoadFailureDecision& d) {
    switch (d.action) {
      case LoadFailureAction::Retry:
        last_retry_plan_ = d.plan;
        return "retry " + std::to_string(d.delay.count()) + " " + d.url;
      case LoadFailureAction::ShowError:
        return "error " + d.url;
      case LoadFailureAction::Ignore:
        break;
    }
    return "ignore";
  }

  PageLoadRetry plan_;
  std::uint64_t last_retry_plan_ = 0;
};

const std::vector<Case> kCases = {
    {"a failed load, also a cancellation nobody asked for, is tried again",
     {{"ask R", ""}, {"start R", ""}, {"fail R", "retry 250 R"}, {"due", "load R"}, {"start R", ""},
      {"fail R", "retry 500 R"}, {"due", "load R"}, {"start R", ""}}},
    {"a load cancelled because a newer one began is no failure, nor is the older load's own end",
     {{"ask A", ""}, {"start A", ""}, {"ask B", ""}, {"cancelled A", "ignore"}, {"fail A", "ignore"},
      {"start B", ""}, {"fail B", "retry 250 B"}}},
    {"an older load that starts after the newer one was asked for is not the newest",
     {{"ask A", ""}, {"ask B", ""}, {"start A", ""}, {"fail A", "ignore"}, {"start B", ""},
      {"fail B", "retry 250 B"}}},
    {"a newer load asked for while a retry waits ends the plan",
     {{"ask A", ""}, {"start A", ""}, {"fail A", "retry 250 A"}, {"ask B", ""}, {"due", "none"}}},
    {"a navigation of the page while a retry waits ends the plan",
     {{"ask A", ""}, {"start A", ""}, {"fail A", "retry 250 A"}, {"start Y", ""}, {"due", "none"},
      {"fail Y", "retry 250 Y"}}},
    {"a load the page started itself gets a plan of its own",
     {{"ask L", ""}, {"start L", ""}, {"start X", ""}, {"fail X", "retry 250 X"}, {"due", "load X"}}},
    {"a failure after a redirect retries the address that was asked for",
     {{"ask A", ""}, {"start A", ""}, {"redirect A2", ""}, {"fail A2", "retry 250 A"}, {"due", "load A"},
      {"start A", ""}, {"fail A", "retry 500 A"}}},
    {"a load that a policy decision ended is not retried",
     {{"ask A", ""}, {"start A", ""}, {"dropped A", "ignore"}, {"due", "none"}}},
    {"a load that fails before its start is reported is still ours",
     {{"ask A", ""}, {"fail A", "retry 250 A"}, {"due", "load A"}}},
    {"one retry per failure: a second failure while it waits, or a second timer, does nothing",
     {{"ask A", ""}, {"start A", ""}, {"fail A", "retry 250 A"}, {"fail A", "ignore"}, {"due", "load A"},
      {"due", "none"}}},
    {"a page whose process ended is loaded again at the address it shows now",
     {{"ask L", ""}, {"start L", ""}, {"ended L#review", "retry 250 L#review"}, {"due", "load L#review"},
      {"start L#review", ""}, {"ended L#review", "retry 500 L#review"}}},
    {"a process that ends while a retry waits changes nothing: the retry brings a new one",
     {{"ask A", ""}, {"start A", ""}, {"fail A", "retry 250 A"}, {"ended A", "ignore"}, {"due", "load A"}}},
    {"a process that ends while the program's load is on its way loads the page shown now",
     {{"ask A", ""}, {"start A", ""}, {"ask B", ""}, {"ended A", "retry 250 A"}, {"start B", ""},
      {"due", "none"}}},
};

TEST(PageLoadRetry, DecidesEachFailureByWhetherItsLoadIsStillTheNewest) {
  for (const auto& c : kCases) {
    Driver driver;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(driver.apply(c.steps[i].event), c.steps[i].answer)
          << c.name << ": step " << i << " (" << c.steps[i].event << ")";
    }
  }
}

// A load that keeps failing is tried after each pause of the schedule, then the error page
// shows once; the page's own retry link starts a fresh plan.
TEST(PageLoadRetry, KeepsTryingThroughTheScheduleThenShowsTheErrorPage) {
  const auto pauses = default_load_retry_pauses();
  milliseconds total{0};
  for (auto p : pauses) total += p;
  EXPECT_GT(total, milliseconds(10000)) << "the retries must outlast a network that is down for ten seconds";

  // Loads that fail, and pages whose process keeps ending, take the same course.
  for (const std::string verb : {"fail", "ended"}) {
    SCOPED_TRACE(verb);
    Driver driver;
    driver.apply("ask R");
    driver.apply("start R");
    for (auto pause : pauses) {
      EXPECT_EQ(driver.apply(verb + " R"), "retry " + std::to_string(pause.count()) + " R");
      EXPECT_EQ(driver.apply("due"), "load R");
      driver.apply("start R");
    }
    EXPECT_EQ(driver.apply(verb + " R"), "error R");
    // The error page's own load, and its failure, change nothing; if its process ends, it is
    // shown again.
    EXPECT_EQ(driver.apply("fail R"), "ignore");
    EXPECT_EQ(driver.apply("ended R"), "error R");
    driver.apply("start R");
    EXPECT_EQ(driver.apply("fail R"), "ignore");
    // The page's retry link loads the address again: a new plan with all its retries.
    driver.apply("start R");
    EXPECT_EQ(driver.apply("fail R"), "retry 250 R");
  }
}

}  // namespace
}  // namespace eq::platform
