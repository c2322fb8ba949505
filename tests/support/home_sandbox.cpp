// Gives a GoogleTest process a home folder, XDG folders and a session-bus address of its own
// before its first test, and removes them when the last one has passed. A binary run whole
// would otherwise register the URL scheme in the user's desktop, write GSettings through the
// user's dconf service and talk to the user's session bus. Under ctest the folder lies in the
// run's own (tests/support/home_sandbox.cmake.in), and each test, a process of its own, gets
// fresh folders; run whole, it lies in the temporary folder. Linked into every GoogleTest
// binary with the process-settings guard; the change comes before that guard first looks,
// so it counts as the process's starting point.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace {

class HomeSandbox : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    // A process that a test started (a death test's child among them) keeps its parent's.
    if (std::getenv(kMark) != nullptr) return;

    namespace fs = std::filesystem;
    std::error_code ec;
    const char* run = std::getenv("EQ_TEST_SANDBOX");
    const fs::path base = run != nullptr && fs::is_directory(run, ec) ? fs::path(run) : fs::temp_directory_path(ec);
    std::string tmpl = (base / "eq-test-home.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::fprintf(stderr, "cannot make a home folder for the tests under %s\n", base.c_str());
      std::abort();
    }
    root_ = tmpl;
    const fs::path home = root_ / "home";
    const fs::path runtime = root_ / "runtime";
    for (const auto& dir : {home / ".config", home / ".local/share", home / ".local/state", home / ".cache", runtime})
      fs::create_directories(dir, ec);
    ::chmod(runtime.c_str(), 0700);
    const std::pair<const char*, std::string> vars[] = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home / ".config"},
        {"XDG_DATA_HOME", home / ".local/share"},
        {"XDG_STATE_HOME", home / ".local/state"},
        {"XDG_CACHE_HOME", home / ".cache"},
        {"XDG_RUNTIME_DIR", runtime},
        // Nobody listens there: a test that wants a bus starts one of its own.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "bus").string()},
        {kMark, root_},
    };
    for (const auto& [name, value] : vars) ::setenv(name, value.c_str(), 1);
  }

  // Kept after a failure, for a look at what the tests left there.
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    if (root_.empty()) return;
    if (!unit.Passed()) {
      std::fprintf(stderr, "the tests' home folder is kept: %s\n", root_.c_str());
      return;
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static constexpr const char* kMark = "EQ_TEST_PROCESS_HOME";
  std::filesystem::path root_;
};

[[maybe_unused]] const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new HomeSandbox);
  return true;
}();

}  // namespace
