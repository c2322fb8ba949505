// Process-wide settings that a test changes and puts back when it ends: environment
// variables, a resource limit and a signal's disposition. A GoogleTest
// binary run whole shares one process across its tests, so whatever a test leaves changed
// reaches every test after it (and every process they start); one test per process hides
// that. Each object records the old value before it changes anything and restores it in its
// destructor, also when the test fails an assertion half-way.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace eq::test {

// Environment variables set (or one removed) while the object lives.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::vector<std::pair<std::string, std::string>>& vars) {
    for (const auto& [name, value] : vars) change(name, value);
  }
  // `value` none removes the variable.
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) { change(name, value); }
  ~ScopedEnv() {
    // Backwards, so that a name given twice ends with the value from before the first.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void change(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One resource's soft limit while the object lives; the hard limit stays as it was, so
// that putting the old soft limit back needs no privilege.
class ScopedSoftLimit {
 public:
  ScopedSoftLimit(int resource, rlim_t soft) : resource_(resource) {
    if (::getrlimit(resource_, &saved_) != 0) throw std::runtime_error("getrlimit failed");
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    if (::setrlimit(resource_, &lowered) != 0) throw std::runtime_error("setrlimit failed");
  }
  ~ScopedSoftLimit() { (void)::setrlimit(resource_, &saved_); }
  ScopedSoftLimit(const ScopedSoftLimit&) = delete;
  ScopedSoftLimit& operator=(const ScopedSoftLimit&) = delete;

 private:
  int resource_;
  rlimit saved_{};
};

// One signal's disposition (a handler, SIG_IGN or SIG_DFL) while the object lives. An
// ignored signal stays ignored across exec, so a leak here also reaches child processes.
class ScopedSignalDisposition {
 public:
  ScopedSignalDisposition(int signal_number, void (*handler)(int)) : signal_(signal_number) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    if (::sigaction(signal_, &action, &saved_) != 0) throw std::runtime_error("sigaction failed");
  }
  ~ScopedSignalDisposition() { (void)::sigaction(signal_, &saved_, nullptr); }
  ScopedSignalDisposition(const ScopedSignalDisposition&) = delete;
  ScopedSignalDisposition& operator=(const ScopedSignalDisposition&) = delete;

 private:
  int signal_;
  struct sigaction saved_ {};
};

}  // namespace eq::test
