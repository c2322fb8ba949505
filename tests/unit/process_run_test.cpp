#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/os.h"

namespace eq::platform {
namespace {

using namespace std::chrono_literals;

// Far beyond what a hung run may take before its limit ends it, even on a loaded machine.
constexpr auto kReturnBound = 60s;

TEST(ProcessRunHidden, AnswersTheExitStatusOrTheStartFailure) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  for (const Case& c : {Case{{"-c", "exit 0"}, 0}, Case{{"-c", "exit 3"}, 3}, Case{{"-c", "kill -TERM $$"}, 128 + SIGTERM}}) {
    auto got = process_run_hidden("sh", c.args, 0, 60s);
    ASSERT_TRUE(got) << c.args[1] << ": " << got.error().message;
    EXPECT_EQ(*got, c.status) << c.args[1];
  }
  auto missing = process_run_hidden("eq-no-such-program", {}, 0, 60s);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("cannot start eq-no-such-program"), std::string::npos)
      << missing.error().message;
}

bool gone(pid_t pid) {
  // Ended and reaped, or ended and waiting for its new parent to reap it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A program that outlives its limit, or whose run is stopped, is ended with what it started,
// and the run answers an error instead of waiting for it.
TEST(ProcessRunHidden, ATimeLimitOrAStopEndsTheProgramAndWhatItStarted) {
  struct Case {
    const char* tag;
    std::chrono::milliseconds limit;
    bool stop;  // asked once the program's child runs
    const char* error;
  };
  for (const Case& c : {Case{"time limit", 5s, false, "sh did not finish within 5000 ms"},
                        Case{"stop", 600s, true, "sh was ended: stopping"}}) {
    SCOPED_TRACE(c.tag);
    const auto dir = std::filesystem::temp_directory_path() / ("eq-run-limit-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto child_file = dir / "child";
    // The shell starts a long sleep of its own and waits for it. The limit leaves it ample
    // time to get that far.
    const std::string script = "sleep 600 & echo $! > '" + child_file.string() + ".new'; mv '" +
                               child_file.string() + ".new' '" + child_file.string() + "'; wait";
    std::stop_source stop;
    auto run = std::async(std::launch::async,
                          [&] { return process_run_hidden("sh", {"-c", script}, 0, c.limit, stop.get_token()); });
    pid_t child = 0;
    const auto started_by = std::chrono::steady_clock::now() + kReturnBound;
    while (!(std::ifstream(child_file) >> child) && std::chrono::steady_clock::now() < started_by)
      std::this_thread::sleep_for(20ms);
    ASSERT_NE(child, 0) << "the program did not start its child";
    if (c.stop) stop.request_stop();
    // Far below the stopped run's limit of ten minutes.
    ASSERT_EQ(run.wait_for(kReturnBound), std::future_status::ready) << "the run waited for the program";
    auto got = run.get();
    ASSERT_FALSE(got) << "status " << *got;
    EXPECT_EQ(got.error().message, c.error);

    const auto deadline = std::chrono::steady_clock::now() + kReturnBound;
    while (!gone(child) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(gone(child)) << "the program's child " << child << " still runs";
    if (!gone(child)) kill(child, SIGKILL);
    std::filesystem::remove_all(dir);
  }
}

TEST(ProcessRunHidden, AStopAskedBeforeStartsNothing) {
  const auto mark = std::filesystem::temp_directory_path() / ("eq-run-stopped-" + std::to_string(getpid()));
  std::stop_source stop;
  stop.request_stop();
  auto got = process_run_hidden("sh", {"-c", "touch '" + mark.string() + "'"}, 0, 60s, stop.get_token());
  ASSERT_FALSE(got) << "status " << *got;
  EXPECT_EQ(got.error().message, "sh was not started: stopping");
  EXPECT_FALSE(std::filesystem::exists(mark)) << "the program ran";
  std::filesystem::remove(mark);
}

}  // namespace
}  // namespace eq::platform
