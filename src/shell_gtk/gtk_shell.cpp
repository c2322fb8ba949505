#include "shell_gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "config/build_settings.h"
#include "platform/os.h"
#include "platform/shell_core.h"
#include "platform/start_trace.h"
#include "shell_gtk/bridge_server.h"
#include "shell_gtk/desktop_notifier.h"
#include "shell_gtk/event_loop.h"
#include "shell_gtk/exit_signals.h"
#include "shell_gtk/folder_chooser.h"
#include "shell_gtk/origins.h"
#include "shell_gtk/single_instance.h"
#include "shell_gtk/status_notifier.h"
#include "shell_gtk/unanswered_copy_note.h"
#include "shell_gtk/web_context.h"
#include "shell_gtk/window_registry.h"

namespace eq::shell_gtk {

namespace {

// How long an exit waits for a requested wipe of browsing data to complete.
constexpr unsigned kExitWipeWaitMs = 5000;

bool valid_utf8(const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

// The session bus serves only the tray and the notes, which come after the first load is
// asked: it is connected on a thread of its own beside the web context's build.
std::future<GDBusConnection*> connect_session_bus() {
  return std::async(std::launch::async, [] {
    platform::StartTraceScope trace("session bus");
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // Without a session bus there is no tray host and no notification server: the program
    // still runs, its notes and tray icon are dropped.
    if (!bus && error) g_error_free(error);
    return bus;
  });
}

std::vector<std::string> own_arguments() {
  auto args = platform::process_arguments();
  if (!args.empty()) return args;
  // Fall back to the kernel's copy when start-up did not record the arguments.
  gchar* contents = nullptr;
  gsize length = 0;
  if (g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr)) {
    std::string all(contents, length);
    g_free(contents);
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      args.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  }
  return args;
}

// The GTK backend under the shared shell policy: it supplies the loop, the windows and their
// web views, the tray, toasts and the folder picker, and reports what GTK and WebKit tell it.
class GtkShell final : public platform::ShellCore {
 public:
  GtkShell(platform::ShellBuilder builder, config::AppContext ctx, std::unique_ptr<SingleInstance> guard,
           std::future<GDBusConnection*> bus)
      : ShellCore(std::move(builder), std::move(ctx)),
        loop_(std::make_shared<EventLoop>()),
        guard_(std::move(guard)),
        bus_connecting_(std::move(bus)) {}

  ~GtkShell() override {
    close_door();
    windows_.reset();
    tray_.reset();
    notifier_.reset();
    bridge_server_.reset();
    web_.reset();
    if (bus_connecting_.valid()) bus_ = bus_connecting_.get();
    if (bus_) g_object_unref(bus_);
    // Last: a later start that waits for this copy to end starts its own web context on the
    // same data only once this one is gone.
    guard_.reset();
  }

  Status init() {
    const auto& ctx = app_context();
    platform::start_trace("web context", platform::StartMark::Begin);
    web_ = std::make_unique<WebContext>(ctx, [this](WebKitURISchemeRequest* request) { bridge_server_->serve(request); });
    WindowEvents events;
    events.close_requested = [this](const std::string& label) { return close_requested(label); };
    events.closed = [this](bool windows_left) { window_closed(windows_left); };
    events.page_load = [this](const platform::PageLoadEvent& event) {
      if (event.window_label == "main") {
        constexpr const char* kPhase[] = {"load started", "load committed", "load finished"};
        platform::start_trace(kPhase[static_cast<int>(event.phase)]);
      }
      page_loaded(event);
    };
    windows_ = std::make_unique<WindowRegistry>(*web_, ctx, std::move(events));
    bridge_server_ = std::make_unique<BridgeServer>(bridge(), loop_, [this](WebKitWebView* view) {
      return windows_->label_of(view);
    });
    platform::start_trace("web context", platform::StartMark::End);

    platform::start_trace("notifier", platform::StartMark::Begin);
    bus_ = bus_connecting_.get();
    const auto& icon = ctx.default_window_icon;
    notifier_ = std::make_unique<DesktopNotifier>(bus_, ctx.config.product_name, ctx.config.identifier, icon.rgba,
                                                  icon.width == icon.height ? icon.width : 0);
    attach_note_server(*notifier_);
    platform::start_trace("notifier", platform::StartMark::End);

    signals_ = std::make_unique<ExitSignals>([this] { (void)begin_exit(0); });

    // The guard answers later copies last, once everything they might reach exists. A later
    // start is confirmed only once the loop has taken it; a copy that is quitting tells it
    // so, also when its loop runs no more.
    if (guard_) {
      std::weak_ptr<EventLoop> loop = loop_;
      guard_->listen([this, loop, door = door_](Handover h, const std::function<bool()>& given_up) {
        struct Verdict {
          bool done = false;
          bool taken = false;
        };
        auto verdict = std::make_shared<Verdict>();
        {
          std::lock_guard lock(door->mutex);
          if (door->closed) return false;
        }
        auto l = loop.lock();
        if (!l) return false;
        l->post([this, door, verdict, given_up, h = std::move(h)]() mutable {
          bool open = false;
          {
            std::lock_guard lock(door->mutex);
            open = !door->closed;
          }
          // The waiting listener has left once the door closed; nothing of its is used then.
          const bool taken = open && !given_up() && second_start(std::move(h.arguments), std::move(h.working_directory));
          {
            std::lock_guard lock(door->mutex);
            verdict->done = true;
            verdict->taken = taken;
          }
          door->changed.notify_all();
        });
        std::unique_lock lock(door->mutex);
        door->changed.wait(lock, [&] { return verdict->done || door->closed; });
        return verdict->done && verdict->taken;
      });
    }
    return ok_status();
  }

  // ---- WindowShell ----
  void shell_post_to_event_loop(std::function<void()> fn) override { loop_->post(std::move(fn)); }
  void shell_call_on_ui_thread(std::function<void()> fn) override { loop_->call_and_wait(std::move(fn)); }
  bool on_event_loop_thread() const override { return loop_->on_loop_thread(); }

  std::string shell_runtime_folder() const override {
    auto path = platform::program_file_path();
    if (!path) return std::string();
    auto slash = path->rfind('/');
    return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path->substr(0, slash));
  }

  std::string shell_local_origin() const override { return std::string(kLocalOrigin); }

  bool window_lookup(const std::string& label) override {
    bool found = false;
    loop_->call_and_wait([&] { found = windows_->find(label) != nullptr; });
    return found;
  }

  Status window_show(const std::string& label) override {
    return on_window(label, [](WindowHandles& w) {
      gtk_widget_show_all(w.window);
      return ok_status();
    });
  }
  Status window_restore(const std::string& label) override {
    return on_window(label, [](WindowHandles& w) {
      gtk_window_deiconify(GTK_WINDOW(w.window));
      return ok_status();
    });
  }
  Status window_maximize(const std::string& label) override {
    return on_window(label, [](WindowHandles& w) {
      gtk_window_maximize(GTK_WINDOW(w.window));
      return ok_status();
    });
  }
  Status window_flash(const std::string& label) override {
    return on_window(label, [](WindowHandles& w) {
      // Cleared again when the window takes the focus.
      gtk_window_set_urgency_hint(GTK_WINDOW(w.window), TRUE);
      return ok_status();
    });
  }
  Status window_focus(const std::string& label) override {
    return on_window(label, [](WindowHandles& w) {
      gtk_window_present(GTK_WINDOW(w.window));
      gtk_widget_grab_focus(GTK_WIDGET(w.view));
      return ok_status();
    });
  }
  Status window_hide(const std::string& label) override {
    return on_window(label, [](WindowHandles& w) {
      gtk_widget_hide(w.window);
      return ok_status();
    });
  }
  Status window_block_capture(const std::string& label, bool block) override {
    return on_window(label, [block](WindowHandles&) -> Status {
      // X11 and Wayland cannot keep a window out of screenshots.
      if (!block || config::kFakeCaptureProtection) return ok_status();
      return make_error("screen-capture exclusion is not available on this platform");
    });
  }

  Status webview_load_url(const std::string& label, const std::string& url) override {
    return on_window(label, [this, &url](WindowHandles& w) -> Status {
      if (!valid_utf8(url) || url.rfind("file:", 0) == 0) return make_error("invalid address: " + url);
      windows_->load(w.view, url);
      return ok_status();
    });
  }
  Status webview_run_script(const std::string& label, const std::string& script) override {
    return on_window(label, [&script](WindowHandles& w) -> Status {
      if (!valid_utf8(script)) return make_error("the script is not valid UTF-8");
      webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
      return ok_status();
    });
  }
  Result<std::string> webview_current_url(const std::string& label) override {
    Result<std::string> result = make_error("the event loop has ended");
    loop_->call_and_wait([&] {
      WindowHandles* w = windows_->find(label);
      if (!w) {
        result = make_error("window " + label + " not found");
        return;
      }
      const char* uri = webkit_web_view_get_uri(w->view);
      result = uri ? Result<std::string>(std::string(uri)) : Result<std::string>(make_error("the web view has no page"));
    });
    return result;
  }
  Status webview_wipe_browsing_data(const std::string& label) override {
    return on_window(label, [this](WindowHandles&) {
      platform::start_trace("wipe", platform::StartMark::Begin);
      ++pending_wipes_;
      web_->wipe_browsing_data([this] { wipe_done(); });
      return ok_status();
    });
  }

  // ---- TrayHost ----
  Result<platform::MenuItem> menu_item_create(const std::string& id, const std::string& text, bool enabled) override {
    if (!valid_utf8(text)) return make_error("the menu text is not valid UTF-8");
    return platform::MenuItem{id, text, enabled};
  }
  Result<platform::Menu> menu_create() override { return platform::Menu{}; }
  Status tray_create(platform::TraySpec spec) override {
    if (!valid_utf8(spec.tooltip)) return make_error("the tray tooltip is not valid UTF-8");
    Status result = make_error("the event loop has ended");
    loop_->call_and_wait([&] {
      platform::StartTraceScope trace("tray");
      tray_ = std::make_unique<StatusNotifier>(bus_, std::move(spec));
      result = ok_status();
    });
    return result;
  }

  // ---- FolderPicker ----
  void dialog_choose_folder(const std::string& title, platform::FolderPickerReply reply) override {
    if (loop_->stopped()) {
      if (reply.failed) reply.failed();
      return;
    }
    // Posted, so that the answer never arrives on the caller's stack.
    auto shared = std::make_shared<platform::FolderPickerReply>(std::move(reply));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<std::pair<std::string, std::shared_ptr<platform::FolderPickerReply>>*>(data);
          show_folder_chooser(job->first, std::move(*job->second));
          delete job;
          return G_SOURCE_REMOVE;
        },
        new std::pair<std::string, std::shared_ptr<platform::FolderPickerReply>>(title, shared), nullptr);
  }

  // ---- Toaster ----
  Status toast_raise(const platform::Toast& toast) override {
    if (!valid_utf8(toast.title) || !valid_utf8(toast.body) || !valid_utf8(toast.sound))
      return make_error("the notification text is not valid UTF-8");
    DesktopNote note{toast.title, toast.body, sound_theme_name(toast.sound)};
    loop_->post([this, note] {
      if (notifier_) notifier_->notify(note);
    });
    return ok_status();
  }

 private:
  Status on_window(const std::string& label, const std::function<Status(WindowHandles&)>& fn) {
    Status result = make_error("the event loop has ended");
    loop_->call_and_wait([&] {
      WindowHandles* w = windows_->find(label);
      result = w ? fn(*w) : Status(make_error("window " + label + " not found"));
    });
    return result;
  }

  // ---- primitives under the shell policy ----
  int loop_run_impl() override {
    // First of all that the loop dispatches: the main window and its first load come before
    // whatever building the web context and the notifier left queued.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          platform::start_trace("loop ready");
          (void)static_cast<GtkShell*>(self)->loop_ready();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    const int code = loop_->run();
    signals_->release();
    return code;
  }

  void loop_quit_impl(int code) override {
    close_door();
    // The exit is carried out: from here on a signal ends the process, also while a wipe
    // finishes and while the program stops after the loop.
    signals_->release();
    quitting_ = true;
    exit_code_ = code;
    windows_->hide_all();
    if (pending_wipes_ == 0) {
      loop_->quit(code);
      return;
    }
    // Give a requested wipe the chance to complete before the loop ends.
    g_timeout_add(
        kExitWipeWaitMs,
        [](gpointer self) -> gboolean {
          auto* shell = static_cast<GtkShell*>(self);
          shell->loop_->quit(shell->exit_code_);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void windows_create_impl() override {
    platform::StartTraceScope trace("main window and first load asked");
    for (const auto& wc : app_context().config.windows)
      if (wc.create) windows_->create(wc);
  }

  // The exit is carried out: later starts are no longer taken, and those waiting for the
  // loop's verdict are answered now.
  void close_door() {
    {
      std::lock_guard lock(door_->mutex);
      door_->closed = true;
    }
    door_->changed.notify_all();
  }

  void wipe_done() {
    platform::start_trace("wipe", platform::StartMark::End);
    if (pending_wipes_ > 0) --pending_wipes_;
    if (quitting_ && pending_wipes_ == 0) loop_->quit(exit_code_);
  }

  // Whether the copy still takes later starts; shared with the guard's listener threads.
  struct HandoverDoor {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;  // GUARDED_BY(mutex)
  };

  std::shared_ptr<EventLoop> loop_;
  std::shared_ptr<HandoverDoor> door_ = std::make_shared<HandoverDoor>();
  std::unique_ptr<SingleInstance> guard_;
  std::future<GDBusConnection*> bus_connecting_;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<WebContext> web_;
  std::unique_ptr<WindowRegistry> windows_;
  std::unique_ptr<BridgeServer> bridge_server_;
  std::unique_ptr<StatusNotifier> tray_;
  std::unique_ptr<DesktopNotifier> notifier_;
  std::unique_ptr<ExitSignals> signals_;
  int pending_wipes_ = 0;
  bool quitting_ = false;
  int exit_code_ = 0;
};

}  // namespace

platform::ShellFactory gtk_shell_factory() {
  return [](platform::ShellBuilder builder, config::AppContext ctx) -> Result<std::unique_ptr<platform::Shell>> {
    std::unique_ptr<SingleInstance> guard;
    if (builder.single_instance) {
      platform::StartTraceScope trace("single-copy guard");
      Handover mine{own_arguments(), platform::process_current_dir()};
      GuardOutcome outcome = GuardOutcome::Held;
      auto acquired = SingleInstance::acquire(g_get_user_runtime_dir(), ctx.config.identifier, mine, outcome);
      if (outcome == GuardOutcome::NotAnswering) tell_copy_not_answering(ctx);
      if (!acquired) return acquired.error();
      // The running copy has the arguments: no shell here, and the process ends with 0.
      if (outcome == GuardOutcome::HandedOver) return std::unique_ptr<platform::Shell>();
      guard = std::move(*acquired);
    }
    platform::start_trace("gtk_init", platform::StartMark::Begin);
    if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
    platform::start_trace("gtk_init", platform::StartMark::End);
    // Beside the web context's creation rather than gtk_init, whose round trips to the X
    // server it slowed on a machine with two cores (the bus daemon and the X server share them).
    auto bus = connect_session_bus();
    auto shell = std::make_unique<GtkShell>(std::move(builder), std::move(ctx), std::move(guard), std::move(bus));
    auto status = shell->init();
    if (!status) return status.error();
    return std::unique_ptr<platform::Shell>(std::move(shell));
  };
}

}  // namespace eq::shell_gtk
