#include "shell_gtk/exit_signals.h"

#include <glib-unix.h>

#include <csignal>

namespace eq::shell_gtk {

namespace {
constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};
}

ExitSignals::ExitSignals(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
  for (int sig : kExitSignals) {
    sources_.push_back(g_unix_signal_add(
        sig,
        [](gpointer self) -> gboolean {
          static_cast<ExitSignals*>(self)->on_signal_();
          return G_SOURCE_CONTINUE;
        },
        this));
  }
}

ExitSignals::~ExitSignals() { release(); }

void ExitSignals::release() {
  if (sources_.empty()) return;
  for (unsigned id : sources_) g_source_remove(id);
  sources_.clear();
  // GLib gives a signal back once its last watch goes; said here as well, so that it does
  // not rest on that.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int sig : kExitSignals) sigaction(sig, &action, nullptr);
}

}  // namespace eq::shell_gtk
