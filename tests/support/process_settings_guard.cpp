// Fails a test that leaves a process-wide setting changed: an environment variable, a
// resource limit, a signal's disposition or the working folder. ctest runs one test per
// process, which hides such a leak; the binary run whole passes it on to every later test.
// Linked into every GoogleTest binary; registers itself before main runs. Tests restore
// what they change with tests/support/process_settings_restorer.h.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>

extern char** environ;

namespace {

// Variables that stay set by design once a test set them: the runtime's plug-in folder,
// which every video open sets for the process, and the origin of the newest test service,
// which work still running after the service stopped may read.
const std::set<std::string> kSetForTheProcess = {"VLC_PLUGIN_PATH", "EQ_SERVICE_ORIGIN"};

struct ProcessSettings {
  std::map<std::string, std::string> settings;  // what -> value as text

  static ProcessSettings now() {
    ProcessSettings p;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      const std::string name = entry.substr(0, eq);
      if (kSetForTheProcess.count(name)) continue;
      p.settings["environment variable " + name] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (int r = 0; r < RLIM_NLIMITS; ++r) {
      rlimit limit{};
      if (getrlimit(static_cast<__rlimit_resource>(r), &limit) != 0) continue;
      p.settings["resource limit " + std::to_string(r)] =
          std::to_string(limit.rlim_cur) + "/" + std::to_string(limit.rlim_max);
    }
    for (int s = 1; s < NSIG; ++s) {
      if (s == SIGKILL || s == SIGSTOP) continue;
      struct sigaction action {};
      if (sigaction(s, nullptr, &action) != 0) continue;
      const auto handler = reinterpret_cast<std::uintptr_t>(action.sa_handler);
      if (handler == reinterpret_cast<std::uintptr_t>(SIG_DFL)) continue;
      // GIO ignores SIGPIPE for the whole process the first time it makes a socket, and
      // relies on that from then on.
      if (s == SIGPIPE && handler == reinterpret_cast<std::uintptr_t>(SIG_IGN)) continue;
      p.settings["disposition of signal " + std::to_string(s) + " (" + strsignal(s) + ")"] = std::to_string(handler);
    }
    std::error_code ec;
    p.settings["working folder"] = std::filesystem::current_path(ec).string();
    return p;
  }
};

class ProcessSettingsGuard : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { before_ = ProcessSettings::now(); }

  void OnTestEnd(const ::testing::TestInfo&) override {
    const auto after = ProcessSettings::now();
    std::string changed;
    for (const auto& [what, value] : before_.settings) {
      auto it = after.settings.find(what);
      if (it == after.settings.end()) changed += "\n  " + what + ": '" + value + "', now unset or default";
      else if (it->second != value) changed += "\n  " + what + ": '" + value + "', now '" + it->second + "'";
    }
    for (const auto& [what, value] : after.settings)
      if (!before_.settings.count(what)) changed += "\n  " + what + ": unset or default, now '" + value + "'";
    if (!changed.empty()) ADD_FAILURE() << "the test left process-wide settings changed:" << changed;
  }

  ProcessSettings before_;
};

[[maybe_unused]] const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessSettingsGuard);
  return true;
}();

}  // namespace
