#include "shell_headless/headless_shell.h"

#include <stdexcept>

#include <future>

#include "config/embedded_assets.h"
#include "platform/json.h"
#include "platform/os.h"

namespace eq::headless {

using namespace eq::platform;

// ---- RecordingResponder ----

RecordingResponder::~RecordingResponder() = default;

void RecordingResponder::store(CommandReplyRecord r) {
  {
    std::lock_guard l(m_);
    reply_ = std::move(r);
    ++count_;
  }
  cv_.notify_all();
}

void RecordingResponder::deliver_json(std::string json_text) {
  CommandReplyRecord r;
  r.kind = CommandReplyRecord::Kind::Json;
  r.json = std::move(json_text);
  store(std::move(r));
}
void RecordingResponder::deliver_bytes(std::vector<std::uint8_t> bytes) {
  CommandReplyRecord r;
  r.kind = CommandReplyRecord::Kind::Bytes;
  r.bytes = std::move(bytes);
  store(std::move(r));
}
void RecordingResponder::deliver_error(std::string message) {
  CommandReplyRecord r;
  r.kind = CommandReplyRecord::Kind::Error;
  r.error = std::move(message);
  store(std::move(r));
}

CommandReplyRecord RecordingResponder::wait(std::chrono::milliseconds timeout) {
  std::unique_lock l(m_);
  cv_.wait_for(l, timeout, [&] { return count_ > 0; });
  return reply_;
}

CommandReplyRecord RecordingResponder::current() {
  std::lock_guard l(m_);
  return reply_;
}

int RecordingResponder::reply_count() const {
  std::lock_guard l(m_);
  return count_;
}

// ---- HeadlessShell ----

HeadlessShell::HeadlessShell(ShellBuilder builder, config::AppContext context)
    : ShellCore(std::move(builder), std::move(context)), loop_thread_(std::this_thread::get_id()) {
  // The windows exist from the start, so that tests can call commands without a loop.
  for (const auto& w : app_context().config.windows)
    if (w.create) windows_[w.label] = WindowState{w.visible, w.maximized, false, w.content_protected, shell_local_origin() + "/" + w.url};
  attach_note_server(*this);
}

HeadlessShell::HeadlessShell() : HeadlessShell(ShellBuilder{}, config::build_app_context(config::embedded_asset_set())) {}

HeadlessShell::~HeadlessShell() = default;

void HeadlessShell::record(std::string line) {
  std::lock_guard l(m_);
  record_locked(std::move(line));
}

void HeadlessShell::record_locked(std::string line) {
  if (recording_) requests_.push_back(std::move(line));
}

void HeadlessShell::shell_post_to_event_loop(std::function<void()> fn) {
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
  std::lock_guard l(m_);
  if (!runtime_folder_.empty()) return runtime_folder_;
  auto p = program_file_path();
  if (!p) return ".";
  auto slash = p->rfind('/');
  return slash == std::string::npos ? "." : p->substr(0, slash);
}

std::string HeadlessShell::shell_local_origin() const { return "eq-app://localhost"; }

bool HeadlessShell::window_lookup(const std::string& label) {
  std::lock_guard l(m_);
  return windows_.count(label) > 0;
}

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
  return window_op("window_flash", label, [](WindowState&) {});
}
Status HeadlessShell::window_focus(const std::string& label) {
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
    std::lock_guard l(m_);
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
  if (load_url_failure_) return make_error(*load_url_failure_);
  if (load_url_exception_) throw std::runtime_error(*load_url_exception_);
  urls_[label].push_back(url);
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

Result<MenuItem> HeadlessShell::menu_item_create(const std::string& id, const std::string& text, bool enabled) {
  std::lock_guard l(m_);
  record_locked("menu_item_create " + id);
  if (menu_failure_) return make_error(*menu_failure_);
  return MenuItem{id, text, enabled};
}

Result<Menu> HeadlessShell::menu_create() {
  std::lock_guard l(m_);
  record_locked("menu_create");
  if (menu_failure_) return make_error(*menu_failure_);
  return Menu{};
}

Status HeadlessShell::tray_create(TraySpec spec) {
  std::lock_guard l(m_);
  record_locked("tray_create " + spec.id);
  if (tray_failure_) return make_error(*tray_failure_);
  tray_ = std::move(spec);
  return ok_status();
}

void HeadlessShell::dialog_choose_folder(const std::string& title, FolderPickerReply reply) {
  std::lock_guard l(m_);
  record_locked("dialog_choose_folder " + title);
  picker_titles_.push_back(title);
  pickers_.push_back(std::move(reply));
  cv_.notify_all();
}

Status HeadlessShell::toast_raise(const Toast& toast) {
  std::lock_guard l(m_);
  record_locked("toast_raise " + toast.title);
  if (toast_failure_) return make_error(*toast_failure_);
  toasts_.push_back(toast);
  return ok_status();
}

void HeadlessShell::note_show(const Note& note, std::function<void(std::uint32_t)> shown) {
  std::uint32_t id = 0;
  {
    std::lock_guard l(m_);
    record_locked("note_show " + note.title);
    id = next_note_id_++;
    notes_.emplace_back(id, note);
  }
  if (shown) shown(id);
}

void HeadlessShell::note_close(std::uint32_t id) {
  std::function<void(std::uint32_t)> closed;
  {
    std::lock_guard l(m_);
    record_locked("note_close " + std::to_string(id));
    if (std::erase_if(notes_, [id](const auto& n) { return n.first == id; }) == 0) return;
    closed = note_closed_;
  }
  if (closed) closed(id);
}

void HeadlessShell::note_on_closed(std::function<void(std::uint32_t)> fn) {
  std::lock_guard l(m_);
  note_closed_ = std::move(fn);
}

int HeadlessShell::loop_run_impl() {
  (void)loop_ready();
  while (true) {
    std::function<void()> fn;
    {
      std::unique_lock l(m_);
      cv_.wait(l, [&] { return !queue_.empty() || loop_quit_; });
      if (loop_quit_ && queue_.empty()) return exit_requested_.value_or(0);
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

void HeadlessShell::loop_quit_impl(int code) {
  {
    std::lock_guard l(m_);
    exit_requested_ = code;
    loop_quit_ = true;
  }
  cv_.notify_all();
}

void HeadlessShell::windows_create_impl() {
  // Made at construction.
}

// ---- records ----

std::vector<std::string> HeadlessShell::requests() const {
  std::lock_guard l(m_);
  return requests_;
}
std::vector<Toast> HeadlessShell::toasts() const {
  std::lock_guard l(m_);
  return toasts_;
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
std::optional<TraySpec> HeadlessShell::tray() const {
  std::lock_guard l(m_);
  return tray_;
}
std::vector<std::string> HeadlessShell::folder_picker_titles() const {
  std::lock_guard l(m_);
  return picker_titles_;
}
int HeadlessShell::wipe_count(const std::string& label) const {
  std::lock_guard l(m_);
  auto it = wipes_.find(label);
  return it == wipes_.end() ? 0 : it->second;
}
std::optional<int> HeadlessShell::exit_requested() const {
  std::lock_guard l(m_);
  return exit_requested_;
}
WindowState HeadlessShell::window(const std::string& label) const {
  std::lock_guard l(m_);
  auto it = windows_.find(label);
  return it == windows_.end() ? WindowState{} : it->second;
}
std::vector<Note> HeadlessShell::notes() const {
  std::lock_guard l(m_);
  std::vector<Note> out;
  for (const auto& n : notes_) out.push_back(n.second);
  return out;
}
bool HeadlessShell::has_window(const std::string& label) const {
  std::lock_guard l(m_);
  return windows_.count(label) > 0;
}

// ---- knobs ----

void HeadlessShell::set_runtime_folder(std::string folder) {
  std::lock_guard l(m_);
  runtime_folder_ = std::move(folder);
}
void HeadlessShell::set_toast_failure(std::optional<std::string> e) {
  std::lock_guard l(m_);
  toast_failure_ = std::move(e);
}
void HeadlessShell::set_tray_failure(std::optional<std::string> e) {
  std::lock_guard l(m_);
  tray_failure_ = std::move(e);
}
void HeadlessShell::set_menu_failure(std::optional<std::string> e) {
  std::lock_guard l(m_);
  menu_failure_ = std::move(e);
}
void HeadlessShell::set_recording(bool on) {
  std::lock_guard l(m_);
  recording_ = on;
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
  windows_[label] = WindowState{true, false, false, false, std::move(url)};
}
void HeadlessShell::remove_window(const std::string& label) {
  std::lock_guard l(m_);
  windows_.erase(label);
}

// ---- driving ----

void HeadlessShell::drain() {
  while (true) {
    std::function<void()> fn;
    {
      std::lock_guard l(m_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

bool HeadlessShell::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    drain();
    if (done()) return true;
    std::unique_lock l(m_);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    cv_.wait_until(l, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
                   [&] { return !queue_.empty(); });
  }
}

Status HeadlessShell::ready() { return loop_ready(); }

void HeadlessShell::page_load(const std::string& label, PageLoadPhase phase, const std::string& url) {
  {
    std::lock_guard l(m_);
    if (windows_.count(label)) windows_[label].url = url;
  }
  page_loaded(PageLoadEvent{label, phase, url});
}

void HeadlessShell::second_start(std::vector<std::string> args, std::string cwd) {
  ShellCore::second_start(std::move(args), std::move(cwd));
}

void HeadlessShell::tray_event(const TrayEvent& event) {
  auto t = tray();
  if (t && t->click_hook) t->click_hook(event);
}

void HeadlessShell::tray_menu(const std::string& item_id) {
  auto t = tray();
  if (t && t->menu_hook) t->menu_hook(item_id);
}

bool HeadlessShell::request_close(const std::string& label) {
  if (close_requested(label)) return true;
  bool left = false;
  {
    std::lock_guard l(m_);
    windows_.erase(label);
    left = !windows_.empty();
  }
  window_closed(left);
  return false;
}

bool HeadlessShell::request_exit(int code) { return begin_exit(code); }

void HeadlessShell::close_note_by_user(std::uint32_t id) {
  std::function<void(std::uint32_t)> closed;
  {
    std::lock_guard l(m_);
    if (std::erase_if(notes_, [id](const auto& n) { return n.first == id; }) == 0) return;
    closed = note_closed_;
  }
  if (closed) closed(id);
}

std::shared_ptr<RecordingResponder> HeadlessShell::bridge_call(const std::string& name,
                                                               const std::optional<CommandCaller>& caller,
                                                               const std::string& args_json) {
  auto record = std::make_shared<RecordingResponder>();
  auto responder = make_command_responder(record);
  if (!bridge().admit(name, caller, *responder)) return record;
  bridge().dispatch(name, *caller, std::string(args_json), std::move(responder));
  return record;
}

std::shared_ptr<RecordingResponder> HeadlessShell::call_command(const std::string& name, const std::string& args_json,
                                                                const std::string& window_label,
                                                                std::optional<std::string> page_url, bool local) {
  std::string url = page_url.value_or(window(window_label).url);
  return bridge_call(name, CommandCaller{window_label, local, std::move(url)}, args_json);
}

std::shared_ptr<RecordingResponder> HeadlessShell::call_command_unattributed(const std::string& name,
                                                                            const std::string& args_json) {
  return bridge_call(name, std::nullopt, args_json);
}

std::optional<FolderPickerReply> HeadlessShell::take_folder_picker() {
  std::lock_guard l(m_);
  if (pickers_.empty()) return std::nullopt;
  FolderPickerReply reply = std::move(pickers_.front());
  pickers_.pop_front();
  return reply;
}

bool HeadlessShell::answer_folder_picker(std::optional<std::string> folder) {
  auto reply = take_folder_picker();
  if (!reply) return false;
  reply->answer(std::move(folder));
  return true;
}

bool HeadlessShell::fail_folder_picker() {
  auto reply = take_folder_picker();
  if (!reply) return false;
  reply->failed();
  return true;
}

std::size_t HeadlessShell::pending_folder_pickers() const {
  std::lock_guard l(m_);
  return pickers_.size();
}

}  // namespace eq::headless
