/*
 * Holds the double's event loop, its request record and the window and exit events a test drives.
 * Work from other threads goes into one queue, which either the blocking loop or `drain` empties
 * on the calling thread, while work posted on the loop thread runs at once. Shared state is
 * guarded by `m_`, and posted work runs with that mutex free so that it can call the shell again.
 */
#include "shell_headless/headless_shell.h"

#include <future>

#include "config/embedded_assets.h"
#include "platform/os.h"

namespace eq::headless {

using namespace eq::platform;

HeadlessShell::HeadlessShell(ShellBuilder builder, config::AppContext context)
    : ShellCore(std::move(builder), std::move(context)), loop_thread_(std::this_thread::get_id()) {
  // The windows exist from the start, so that tests can call commands without a loop.
  for (const auto& w : app_context().config.windows)
    if (w.create) windows_[w.label] = WindowState{w.visible, w.maximized, false, w.content_protected, shell_local_origin() + "/" + w.url};
  // The shell is its own note server, so notes shown through it reach the recording methods of
  // this class.
  attach_note_server(*this);
}

HeadlessShell::HeadlessShell() : HeadlessShell(ShellBuilder{}, config::build_app_context(config::embedded_asset_set())) {}

// Work a test never ran goes with the double; an exit request among it ends nothing.
HeadlessShell::~HeadlessShell() { abandon_exit_requests(); }

void HeadlessShell::record(std::string line) {
  std::lock_guard l(m_);
  record_locked(std::move(line));
}

// The caller must hold `m_`; taking it here again would deadlock.
void HeadlessShell::record_locked(std::string line) {
  if (recording_) requests_.push_back(std::move(line));
}

void HeadlessShell::shell_post_to_event_loop(std::function<void()> fn) {
  bool ended = false;
  {
    std::lock_guard l(m_);
    ended = loop_ended_;
  }
  // As in a real shell, work posted after the loop has ended is dropped.
  if (ended) return;
  // Work posted on the loop thread runs before this returns, ahead of anything still queued.
  if (on_event_loop_thread()) {
    fn();
    return;
  }
  {
    std::lock_guard l(m_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

void HeadlessShell::shell_call_on_ui_thread(std::function<void()> fn) {
  // The loop thread must not wait here: it would block on work that only it can run.
  if (on_event_loop_thread()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  shell_post_to_event_loop([fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  fut.wait();
}

bool HeadlessShell::on_event_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

void HeadlessShell::shell_exit_app(int code) {
  record("shell_exit_app " + std::to_string(code));
  ShellCore::shell_exit_app(code);
}

std::string HeadlessShell::shell_runtime_folder() const {
  // A folder set by the test wins. Otherwise it is the program file's folder, so `/opt/eq/app`
  // gives `/opt/eq`, and `.` stands in when the path is unknown or has no slash.
  std::lock_guard l(m_);
  if (!runtime_folder_.empty()) return runtime_folder_;
  auto p = program_file_path();
  if (!p) return ".";
  auto slash = p->rfind('/');
  return slash == std::string::npos ? "." : p->substr(0, slash);
}

std::string HeadlessShell::shell_local_origin() const { return "eq-app://localhost"; }

int HeadlessShell::loop_run_impl() {
  (void)loop_ready();
  while (true) {
    std::function<void()> fn;
    {
      std::unique_lock l(m_);
      cv_.wait(l, [&] { return !queue_.empty() || loop_quit_; });
      // A quit takes effect only once the queue is empty: with two jobs waiting, both run before
      // the exit code is returned.
      if (loop_quit_ && queue_.empty()) {
        loop_ended_ = true;
        return exit_requested_.value_or(0);
      }
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

void HeadlessShell::loop_quit_impl(int code) {
  {
    std::lock_guard l(m_);
    // A later quit replaces the code of an earlier one.
    exit_requested_ = code;
    loop_quit_ = true;
  }
  cv_.notify_all();
}

std::vector<std::string> HeadlessShell::requests() const {
  std::lock_guard l(m_);
  return requests_;
}

std::optional<int> HeadlessShell::exit_requested() const {
  std::lock_guard l(m_);
  return exit_requested_;
}

void HeadlessShell::set_runtime_folder(std::string folder) {
  std::lock_guard l(m_);
  runtime_folder_ = std::move(folder);
}

void HeadlessShell::set_recording(bool on) {
  std::lock_guard l(m_);
  recording_ = on;
}

void HeadlessShell::drain() {
  while (true) {
    std::function<void()> fn;
    {
      std::lock_guard l(m_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run without the lock, because the job may call the shell; work that other threads queue
    // meanwhile is picked up by the next round.
    fn();
  }
}

bool HeadlessShell::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    drain();
    // Checked before the deadline, so even a timeout of 0 runs the queue and tests the condition
    // once. The lock is not held, so `done` may use the shell's getters.
    if (done()) return true;
    std::unique_lock l(m_);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The wait is cut into steps of at most 20 ms, because `done` can become true without any work
    // being queued.
    cv_.wait_until(l, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
                   [&] { return !queue_.empty(); });
  }
}

Status HeadlessShell::ready() { return loop_ready(); }

void HeadlessShell::page_load(const std::string& label, PageLoadPhase phase, const std::string& url) {
  {
    std::lock_guard l(m_);
    // The check keeps `operator[]` from creating a window for an unknown label; the event is
    // reported either way.
    if (windows_.count(label)) windows_[label].url = url;
  }
  page_loaded(PageLoadEvent{label, phase, url});
}

bool HeadlessShell::second_start(std::vector<std::string> args, std::string cwd) {
  return ShellCore::second_start(std::move(args), std::move(cwd));
}

bool HeadlessShell::request_close(const std::string& label) {
  if (close_requested(label)) return true;
  bool left = false;
  {
    std::lock_guard l(m_);
    windows_.erase(label);
    left = !windows_.empty();
  }
  // Reported after the removal and outside the lock, so handlers already see the window gone and
  // may query the shell.
  window_closed(left);
  return false;
}

bool HeadlessShell::request_exit(int code) { return begin_exit(code); }

}  // namespace eq::headless
