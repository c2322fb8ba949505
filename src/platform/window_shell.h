// The web-view window shell: one event loop on the main thread that owns every window,
// the windows' web views and the loop's hooks. Implemented by the GTK shell and by the
// headless double that tests drive.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"

namespace eq::platform {

// A load starts when a navigation begins; it may end without ever committing (a reply
// without content, a download). Committed: the new document replaced the old one.
enum class PageLoadPhase { Started, Committed, Finished };

// One page-load notification: the reporting web view is named by its window's label.
struct PageLoadEvent {
  std::string window_label;
  PageLoadPhase phase = PageLoadPhase::Started;
  std::string url;
};

enum class RunEventKind { Ready, ExitRequested, Exit, WindowCloseRequested, WindowOther, Other };

// An application event handed to the run-event hook. A close request is refused by
// `window_veto_close`; an exit request is refused by setting `veto_exit`.
struct RunEvent {
  RunEventKind kind = RunEventKind::Other;
  int exit_code = 0;
  std::string window_label;
  bool close_vetoed = false;
  bool veto_exit = false;
};

inline void window_veto_close(RunEvent& event) { event.close_vetoed = true; }

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Event loop. A request posted from the loop thread runs at once.
  virtual void shell_post_to_event_loop(std::function<void()> fn) = 0;
  // Runs `fn` on the loop thread and waits for it; at once when called there.
  virtual void shell_call_on_ui_thread(std::function<void()> fn) = 0;
  virtual bool on_event_loop_thread() const = 0;
  virtual std::string shell_runtime_folder() const = 0;
  // The origin under which the embedded launcher files are served, e.g. "eq-app://localhost".
  virtual std::string shell_local_origin() const = 0;

  // Windows, by label. `window_lookup` tells whether the window exists.
  virtual bool window_lookup(const std::string& label) = 0;
  virtual Status window_show(const std::string& label) = 0;
  virtual Status window_restore(const std::string& label) = 0;
  virtual Status window_maximize(const std::string& label) = 0;
  virtual Status window_flash(const std::string& label) = 0;
  virtual Status window_focus(const std::string& label) = 0;
  virtual Status window_hide(const std::string& label) = 0;
  // Excludes the window from screen capture (or lets it be captured again).
  virtual Status window_block_capture(const std::string& label, bool block) = 0;

  // The window's web view.
  virtual Status webview_load_url(const std::string& label, const std::string& url) = 0;
  virtual Status webview_run_script(const std::string& label, const std::string& script) = 0;
  virtual Result<std::string> webview_current_url(const std::string& label) = 0;
  virtual Status webview_wipe_browsing_data(const std::string& label) = 0;
};

}  // namespace eq::platform
