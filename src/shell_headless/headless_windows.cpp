/*
 * Models windows and web views as plain state by label. Operations of the program are recorded
 * first and then change that state or return an error, while the getters and settings used by
 * tests leave no record. Loaded addresses, scripts and wipe counts are kept in maps of their own,
 * apart from the window state.
 */
#include "shell_headless/headless_shell.h"

#include <stdexcept>

namespace eq::headless {

using namespace eq::platform;

bool HeadlessShell::window_lookup(const std::string& label) {
  std::lock_guard l(m_);
  return windows_.count(label) > 0;
}

// Common path of the simple window operations: record, look up, change. The request is recorded
// even if the label has no window. `change` runs with `m_` held, so it must not call the shell.
Status HeadlessShell::window_op(const char* op, const std::string& label,
                                const std::function<void(WindowState&)>& change) {
  std::lock_guard l(m_);
  record_locked(std::string(op) + " " + label);
  auto it = windows_.find(label);
  if (it == windows_.end()) return make_error("no window " + label);
  change(it->second);
  return ok_status();
}

Status HeadlessShell::window_show(const std::string& label) {
  return window_op("window_show", label, [](WindowState& w) { w.visible = true; });
}

Status HeadlessShell::window_restore(const std::string& label) {
  return window_op("window_restore", label, [](WindowState& w) { w.maximized = false; });
}

Status HeadlessShell::window_maximize(const std::string& label) {
  return window_op("window_maximize", label, [](WindowState& w) { w.maximized = true; });
}

Status HeadlessShell::window_flash(const std::string& label) {
  // Nothing to change, but the call still records the request and fails for a missing window.
  return window_op("window_flash", label, [](WindowState&) {});
}

Status HeadlessShell::window_focus(const std::string& label) {
  // Other windows keep their focused flag, so more than one can have it set.
  return window_op("window_focus", label, [](WindowState& w) { w.focused = true; });
}

Status HeadlessShell::window_hide(const std::string& label) {
  return window_op("window_hide", label, [](WindowState& w) {
    w.visible = false;
    w.focused = false;
  });
}

Status HeadlessShell::window_block_capture(const std::string& label, bool block) {
  {
    // This lock ends with the block because `window_op` takes the same mutex.
    std::lock_guard l(m_);
    // Tested before the label, so without capture support a missing window gets this error too,
    // and the request line ends in "failed".
    if (!capture_supported_) {
      record_locked("window_block_capture " + label + " failed");
      return make_error("screen-capture exclusion is not available");
    }
  }
  return window_op("window_block_capture", label, [block](WindowState& w) { w.capture_blocked = block; });
}

Status HeadlessShell::webview_load_url(const std::string& label, const std::string& url) {
  std::lock_guard l(m_);
  record_locked("webview_load_url " + label + " " + url);
  if (!windows_.count(label)) return make_error("no window " + label);
  // The order decides what a test sees: a missing window comes first, then the set error, then the
  // exception. All three leave the load history and the current address unchanged.
  if (load_url_failure_) return make_error(*load_url_failure_);
  if (load_url_exception_) throw std::runtime_error(*load_url_exception_);
  urls_[label].push_back(url);
  // The address is current at once, but no page-load event follows from here; a test raises one
  // with `page_load`.
  windows_[label].url = url;
  return ok_status();
}

Status HeadlessShell::webview_run_script(const std::string& label, const std::string& script) {
  std::lock_guard l(m_);
  record_locked("webview_run_script " + label);
  if (!windows_.count(label)) return make_error("no window " + label);
  scripts_[label].push_back(script);
  return ok_status();
}

Result<std::string> HeadlessShell::webview_current_url(const std::string& label) {
  std::lock_guard l(m_);
  record_locked("webview_current_url " + label);
  // Here the set failure comes before the window lookup, so it is returned for unknown labels as
  // well.
  if (current_url_failure_) return make_error(*current_url_failure_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return make_error("no window " + label);
  return it->second.url;
}

Status HeadlessShell::webview_wipe_browsing_data(const std::string& label) {
  std::lock_guard l(m_);
  record_locked("webview_wipe_browsing_data " + label);
  if (!windows_.count(label)) return make_error("no window " + label);
  ++wipes_[label];
  return ok_status();
}

void HeadlessShell::windows_create_impl() {
  // Made at construction.
}

std::vector<std::string> HeadlessShell::scripts_run(const std::string& label) const {
  std::lock_guard l(m_);
  auto it = scripts_.find(label);
  return it == scripts_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> HeadlessShell::urls_loaded(const std::string& label) const {
  std::lock_guard l(m_);
  auto it = urls_.find(label);
  return it == urls_.end() ? std::vector<std::string>{} : it->second;
}

int HeadlessShell::wipe_count(const std::string& label) const {
  std::lock_guard l(m_);
  auto it = wipes_.find(label);
  return it == wipes_.end() ? 0 : it->second;
}

WindowState HeadlessShell::window(const std::string& label) const {
  std::lock_guard l(m_);
  auto it = windows_.find(label);
  // A missing window yields a default state, which says visible; `has_window` tells the two cases
  // apart.
  return it == windows_.end() ? WindowState{} : it->second;
}

bool HeadlessShell::has_window(const std::string& label) const {
  std::lock_guard l(m_);
  return windows_.count(label) > 0;
}

void HeadlessShell::set_capture_supported(bool supported) {
  std::lock_guard l(m_);
  capture_supported_ = supported;
}

void HeadlessShell::set_current_url_failure(std::optional<std::string> e) {
  std::lock_guard l(m_);
  current_url_failure_ = std::move(e);
}

void HeadlessShell::set_load_url_failure(std::optional<std::string> e) {
  std::lock_guard l(m_);
  load_url_failure_ = std::move(e);
}

void HeadlessShell::set_load_url_exception(std::optional<std::string> what) {
  std::lock_guard l(m_);
  load_url_exception_ = std::move(what);
}

void HeadlessShell::add_window(const std::string& label, std::string url) {
  std::lock_guard l(m_);
  // An existing window with this label is reset to visible, neither maximized nor focused, with
  // the new address.
  windows_[label] = WindowState{true, false, false, false, std::move(url)};
}

void HeadlessShell::remove_window(const std::string& label) {
  std::lock_guard l(m_);
  // Removes the state without a close request or a closed report, unlike `request_close`. The
  // label's loads, scripts and wipe count remain.
  windows_.erase(label);
}

}  // namespace eq::headless
