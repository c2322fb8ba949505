// A headless double of the window shell. It supplies the primitives (windows, web views, the
// loop, the tray, toasts, dialogs, a recording note server) under the production shell
// policy (platform/shell_core.h), records every request the program makes and lets a test
// drive the events a real shell would deliver. The thread that creates it is its event-loop
// thread; posted work runs when the test calls `drain` or `run_until`. The members are
// written in one file per concept (headless_windows.cpp, headless_bridge.cpp, ...).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell_core.h"
#include "shell_headless/recording_responder.h"

namespace eq::headless {

struct WindowState {
  bool visible = true;
  bool maximized = false;
  bool focused = false;
  bool capture_blocked = false;
  std::string url;
};

class HeadlessShell : public platform::ShellCore, public platform::NoteServer {
 public:
  HeadlessShell(platform::ShellBuilder builder, config::AppContext context);
  // A shell with no hooks and the program's own context, for tests of single functions.
  HeadlessShell();
  ~HeadlessShell() override;

  // ---- the platform interface ----
  void shell_post_to_event_loop(std::function<void()> fn) override;
  void shell_call_on_ui_thread(std::function<void()> fn) override;
  bool on_event_loop_thread() const override;
  void shell_exit_app(int code) override;
  std::string shell_runtime_folder() const override;
  std::string shell_local_origin() const override;
  bool window_lookup(const std::string& label) override;
  Status window_show(const std::string& label) override;
  Status window_restore(const std::string& label) override;
  Status window_maximize(const std::string& label) override;
  Status window_flash(const std::string& label) override;
  Status window_focus(const std::string& label) override;
  Status window_hide(const std::string& label) override;
  Status window_block_capture(const std::string& label, bool block) override;
  Status webview_load_url(const std::string& label, const std::string& url) override;
  Status webview_run_script(const std::string& label, const std::string& script) override;
  Result<std::string> webview_current_url(const std::string& label) override;
  Status webview_wipe_browsing_data(const std::string& label) override;
  Result<platform::MenuItem> menu_item_create(const std::string& id, const std::string& text, bool enabled) override;
  Result<platform::Menu> menu_create() override;
  Status tray_create(platform::TraySpec spec) override;
  void dialog_choose_folder(const std::string& title, platform::FolderPickerReply reply) override;
  Status toast_raise(const platform::Toast& toast) override;
  void note_show(const platform::Note& note, std::function<void(std::uint32_t id)> shown) override;
  void note_close(std::uint32_t id) override;
  void note_on_closed(std::function<void(std::uint32_t id)> fn) override;

  // ---- what the program asked for ----
  std::vector<std::string> requests() const;  // one line each: "<operation> <label> [detail]"
  std::vector<platform::Toast> toasts() const;
  std::vector<std::string> scripts_run(const std::string& label = "main") const;
  std::vector<std::string> urls_loaded(const std::string& label = "main") const;
  std::optional<platform::TraySpec> tray() const;
  std::vector<std::string> folder_picker_titles() const;
  int wipe_count(const std::string& label = "main") const;
  // The code the loop ended with: that of the exit carried out, 101 after a failed set-up.
  std::optional<int> exit_requested() const;
  // The notes that the notification facility showed and that are not closed yet.
  std::vector<platform::Note> notes() const;
  WindowState window(const std::string& label = "main") const;
  bool has_window(const std::string& label) const;

  // ---- knobs ----
  // Off: requests are no longer kept (a benchmark polling millions of times measures the
  // program, not a growing record).
  void set_recording(bool on);
  void set_runtime_folder(std::string folder);
  void set_toast_failure(std::optional<std::string> error);
  void set_tray_failure(std::optional<std::string> error);
  void set_menu_failure(std::optional<std::string> error);
  void set_capture_supported(bool supported);
  void set_current_url_failure(std::optional<std::string> error);
  void set_load_url_failure(std::optional<std::string> error);
  // The next loads throw this text as std::runtime_error instead of answering.
  void set_load_url_exception(std::optional<std::string> what);
  // Command bodies arrive in pieces of this many bytes (64 KiB unless set); with a failure
  // set, reading them fails with it after the last piece.
  void set_body_piece(std::size_t bytes);
  void set_body_failure(std::optional<std::string> error);
  void add_window(const std::string& label, std::string url = {});
  void remove_window(const std::string& label);
  using ShellCore::set_run_event_hook;

  // ---- events a test drives (call them on the loop thread) ----
  // Runs posted work until none is left.
  void drain();
  // Runs posted work until `done` holds or the timeout passes; returns `done()`.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // What the shell does when the loop is ready: the set-up hook, then the Ready event.
  Status ready();
  // A page load of `label`'s web view: the address becomes its current URL.
  void page_load(const std::string& label, platform::PageLoadPhase phase, const std::string& url);
  // False when the exit was carried out: the later start is then not taken.
  bool second_start(std::vector<std::string> args, std::string cwd);
  void tray_event(const platform::TrayEvent& event);
  void tray_menu(const std::string& item_id);
  // A close request of a window; returns whether it was vetoed (an unvetoed close removes it,
  // and the last window gone ends the program with 0).
  bool request_close(const std::string& label);
  // An exit request; returns whether it was carried out.
  bool request_exit(int code);
  // The desktop closes a note (the user dismissed it).
  void close_note_by_user(std::uint32_t id);
  // A command call from a window's page, through the shell's command bridge: `args_json` is
  // the request body as the page sent it.
  std::shared_ptr<RecordingResponder> call_command(const std::string& name, const std::string& args_json,
                                                   const std::string& window_label = "main",
                                                   std::optional<std::string> page_url = std::nullopt,
                                                   bool local = false);
  // The same for a call that the bridge cannot attribute to a window's own page.
  std::shared_ptr<RecordingResponder> call_command_unattributed(const std::string& name, const std::string& args_json);
  // Answers the oldest pending folder picker.
  bool answer_folder_picker(std::optional<std::string> folder);
  bool fail_folder_picker();
  std::size_t pending_folder_pickers() const;

 private:
  void record(std::string line);
  void record_locked(std::string line);  // m_ held
  // The oldest pending folder picker, taken off the queue (answered outside the lock).
  std::optional<platform::FolderPickerReply> take_folder_picker();
  Status window_op(const char* op, const std::string& label, const std::function<void(WindowState&)>& change);
  std::shared_ptr<RecordingResponder> bridge_call(const std::string& name,
                                                  const std::optional<platform::CommandCaller>& caller,
                                                  const std::string& args_json);

  // ---- primitives under the shell policy ----
  int loop_run_impl() override;
  void loop_quit_impl(int code) override;
  void windows_create_impl() override;

  std::thread::id loop_thread_;

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::string> requests_;
  std::vector<platform::Toast> toasts_;
  std::map<std::string, WindowState> windows_;
  std::map<std::string, std::vector<std::string>> scripts_;
  std::map<std::string, std::vector<std::string>> urls_;
  std::map<std::string, int> wipes_;
  std::optional<platform::TraySpec> tray_;
  std::vector<std::string> picker_titles_;
  std::deque<platform::FolderPickerReply> pickers_;
  std::optional<int> exit_requested_;
  bool loop_quit_ = false;
  bool loop_ended_ = false;
  std::vector<std::pair<std::uint32_t, platform::Note>> notes_;
  std::uint32_t next_note_id_ = 1;
  std::function<void(std::uint32_t)> note_closed_;
  std::string runtime_folder_;
  std::optional<std::string> toast_failure_, tray_failure_, menu_failure_, current_url_failure_, load_url_failure_;
  std::optional<std::string> load_url_exception_;
  std::size_t body_piece_ = 64 * 1024;
  std::optional<std::string> body_failure_;
  bool capture_supported_ = true;
  bool recording_ = true;
};

}  // namespace eq::headless
