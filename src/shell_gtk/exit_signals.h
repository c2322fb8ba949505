// SIGTERM, SIGINT and SIGHUP ask the shell's loop to exit. Once that exit is carried out,
// nothing handles them any more: releasing them brings back their default action, so that a
// signal during the stop that follows ends the process at once instead of being swallowed.
#pragma once

#include <functional>
#include <vector>

namespace eq::shell_gtk {

class ExitSignals {
 public:
  // `on_signal` runs on the loop thread of GLib's default context.
  explicit ExitSignals(std::function<void()> on_signal);
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

  // Stops handling the signals and restores their default action; later calls do nothing.
  // On the loop thread, also from inside `on_signal`.
  void release();

 private:
  std::function<void()> on_signal_;
  std::vector<unsigned> sources_;
};

}  // namespace eq::shell_gtk
