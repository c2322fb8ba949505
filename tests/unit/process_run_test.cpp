#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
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

// A program that outlives its limit is ended, with what it started, and the run answers an
// error instead of waiting for it.
TEST(ProcessRunHidden, ATimeLimitEndsTheProgramAndWhatItStarted) {
  const auto dir = std::filesystem::temp_directory_path() / ("eq-run-limit-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto child_file = dir / "child";
  // The shell starts a long sleep of its own and waits for it. The limit leaves it ample time
  // to get that far.
  const std::string script = "sleep 600 & echo $! > '" + child_file.string() + "'; wait";
  auto run = std::async(std::launch::async, [&] { return process_run_hidden("sh", {"-c", script}, 0, 5s); });
  ASSERT_EQ(run.wait_for(kReturnBound), std::future_status::ready) << "the run waited for the program";
  auto got = run.get();
  ASSERT_FALSE(got) << "status " << *got;
  EXPECT_EQ(got.error().message, "sh did not finish within 5000 ms");

  std::ifstream in(child_file);
  pid_t child = 0;
  ASSERT_TRUE(in >> child) << "the program did not start its child";
  const auto deadline = std::chrono::steady_clock::now() + kReturnBound;
  while (!gone(child) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(gone(child)) << "the program's child " << child << " still runs";
  if (!gone(child)) kill(child, SIGKILL);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace eq::platform
