#include "shell_gtk/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <map>

#include "config/build_settings.h"
#include "platform/os.h"
#include "shell_gtk/bridge_request.h"
#include "shell_gtk/desktop_notifier.h"
#include "shell_gtk/event_loop.h"
#include "shell_gtk/folder_chooser.h"
#include "shell_gtk/local_pages.h"
#include "shell_gtk/main_window.h"
#include "shell_gtk/notification_facility.h"
#include "shell_gtk/origins.h"
#include "shell_gtk/scheme_reply.h"
#include "shell_gtk/single_instance.h"
#include "shell_gtk/status_notifier.h"
#include "shell_gtk/test_tls_trust.h"

namespace eq::shell_gtk {

namespace {

using platform::RunEvent;
using platform::RunEventKind;

// How long an exit waits for a requested wipe of browsing data to complete.
constexpr unsigned kExitWipeWaitMs = 5000;

bool valid_utf8(const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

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

// How long a start that ends at once waits for the notification server to take its note.
constexpr int kPartingNoteWaitMs = 2000;

// A later start that the running copy does not answer says so where the user looks: the
// program has no console, so a desktop notification besides the line on standard error.
void tell_copy_not_answering(const config::AppContext& ctx) {
  const std::string& product = ctx.config.product_name;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    DesktopNotifier notifier(bus, product, ctx.config.identifier, {}, 0);
    const std::string body = "A copy of " + product + " is already running but not answering. " +
                             "End that copy, then start " + product + " again.";
    notifier.notify(DesktopNote{product + " is not responding", body, std::nullopt},
                    [loop](std::uint32_t) { g_main_loop_quit(loop); });
    GSource* timeout = g_timeout_source_new(kPartingNoteWaitMs);
    g_source_set_callback(
        timeout,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(timeout, context);
    g_source_unref(timeout);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  g_object_unref(bus);
}

class GtkShell final : public platform::Shell {
 public:
  GtkShell(platform::ShellBuilder builder, config::AppContext ctx, std::unique_ptr<SingleInstance> guard)
      : builder_(std::move(builder)),
        ctx_(std::move(ctx)),
        loop_(std::make_shared<EventLoop>()),
        guard_(std::move(guard)),
        local_pages_(ctx_.assets, std::string(kIpcOrigin)) {}

  ~GtkShell() override {
    for (auto& [label, w] : windows_) {
      g_signal_handlers_disconnect_by_data(w.window, this);
      g_signal_handlers_disconnect_by_data(w.view, this);
      gtk_widget_destroy(w.window);
    }
    windows_.clear();
    tray_.reset();
    notifications_.reset();
    notifier_.reset();
    guard_.reset();
    if (data_manager_) g_object_unref(data_manager_);
    if (web_context_) g_object_unref(web_context_);
    if (bus_) g_object_unref(bus_);
  }

  Status init() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // Without a session bus there is no tray host and no notification server: the program
    // still runs, its notes and tray icon are dropped.
    if (!bus_ && error) g_error_free(error);

    const std::string id = ctx_.config.identifier;
    const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + id + "/webkit";
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + id + "/webkit";
    data_manager_ = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                    cache_dir.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
    webkit_website_data_manager_set_tls_errors_policy(data_manager_, WEBKIT_TLS_ERRORS_POLICY_FAIL);
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_WEB_BROWSER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    const std::string local_scheme(kLocalScheme), ipc_scheme(kIpcScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, local_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, local_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme.c_str());
    webkit_web_context_register_uri_scheme(
        web_context_, local_scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve_local(request); }, this,
        nullptr);
    webkit_web_context_register_uri_scheme(
        web_context_, ipc_scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve_bridge(request); },
        this, nullptr);

    const auto& icon = ctx_.default_window_icon;
    notifier_ = std::make_unique<DesktopNotifier>(bus_, ctx_.config.product_name, id, icon.rgba,
                                                  icon.width == icon.height ? icon.width : 0);
    if (builder_.notification_facility) notifications_ = std::make_unique<NotificationFacility>(*notifier_);

    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add(
          sig,
          [](gpointer self) -> gboolean {
            static_cast<GtkShell*>(self)->begin_exit(0);
            return G_SOURCE_CONTINUE;
          },
          this);
    }

    // The guard answers later copies last, once everything they might reach exists.
    if (guard_) {
      std::weak_ptr<EventLoop> loop = loop_;
      guard_->listen([this, loop](Handover h) {
        auto l = loop.lock();
        if (!l) return;
        l->post([this, h = std::move(h)]() mutable {
          if (builder_.second_instance_hook)
            builder_.second_instance_hook(*this, std::move(h.arguments), std::move(h.working_directory));
        });
      });
    }
    return ok_status();
  }

  // ---- Shell ----
  int shell_run_app(std::function<void(platform::Shell&, RunEvent&)> run_event_hook) override {
    run_event_hook_ = std::move(run_event_hook);
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->on_ready();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    return loop_->run();
  }

  const config::AppContext& app_context() const override { return ctx_; }

  // ---- WindowShell ----
  void shell_post_to_event_loop(std::function<void()> fn) override { loop_->post(std::move(fn)); }
  void shell_call_on_ui_thread(std::function<void()> fn) override { loop_->call_and_wait(std::move(fn)); }
  bool on_event_loop_thread() const override { return loop_->on_loop_thread(); }

  void shell_exit_app(int code) override {
    if (loop_->stopped()) {
      // Nothing can carry the request any more: end the process here.
      std::exit(code);
    }
    loop_->post([this, code] { begin_exit(code); });
  }

  std::string shell_runtime_folder() const override {
    auto path = platform::program_file_path();
    if (!path) return std::string();
    auto slash = path->rfind('/');
    return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path->substr(0, slash));
  }

  std::string shell_local_origin() const override { return std::string(kLocalOrigin); }

  bool window_lookup(const std::string& label) override {
    bool found = false;
    loop_->call_and_wait([&] { found = windows_.count(label) > 0; });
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
    return on_window(label, [&url](WindowHandles& w) -> Status {
      if (!valid_utf8(url) || url.rfind("file:", 0) == 0) return make_error("invalid address: " + url);
      webkit_web_view_load_uri(w.view, url.c_str());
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
      auto it = windows_.find(label);
      if (it == windows_.end()) {
        result = make_error("window " + label + " not found");
        return;
      }
      const char* uri = webkit_web_view_get_uri(it->second.view);
      result = uri ? Result<std::string>(std::string(uri)) : Result<std::string>(make_error("the web view has no page"));
    });
    return result;
  }
  Status webview_wipe_browsing_data(const std::string& label) override {
    return on_window(label, [this](WindowHandles&) {
      ++pending_wipes_;
      webkit_website_data_manager_clear(
          data_manager_, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
          [](GObject* source, GAsyncResult* res, gpointer self) {
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), res, nullptr);
            static_cast<GtkShell*>(self)->wipe_done();
          },
          this);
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
      auto it = windows_.find(label);
      result = it == windows_.end() ? Status(make_error("window " + label + " not found")) : fn(it->second);
    });
    return result;
  }

  void dispatch(RunEvent& event) {
    if (run_event_hook_) run_event_hook_(*this, event);
  }

  void on_ready() {
    for (const auto& wc : ctx_.config.windows)
      if (wc.create) create_window_from(wc);
    if (builder_.setup_hook) {
      Status setup = builder_.setup_hook(*this);
      if (!setup) {
        platform::log_to_stderr("error while running the set-up step: " + setup.error().message);
        exiting_ = true;
        loop_->quit(101);
        return;
      }
    }
    RunEvent ready;
    ready.kind = RunEventKind::Ready;
    dispatch(ready);
  }

  void create_window_from(const config::WindowConfig& wc) {
    if (windows_.count(wc.label)) return;
    WindowHandles w = create_window(wc, web_context_, ctx_.default_window_icon, ctx_.page_api_scripts);
    windows_[wc.label] = w;
    labels_[w.view] = wc.label;
    g_object_set_data_full(G_OBJECT(w.window), "eq-label", g_strdup(wc.label.c_str()), g_free);
    g_object_set_data_full(G_OBJECT(w.view), "eq-label", g_strdup(wc.label.c_str()), g_free);

    g_signal_connect(w.window, "delete-event", G_CALLBACK(+[](GtkWidget* win, GdkEvent*, gpointer self) -> gboolean {
                       return static_cast<GtkShell*>(self)->close_requested(label_of(G_OBJECT(win)));
                     }),
                     this);
    g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget* win, gpointer self) {
                       static_cast<GtkShell*>(self)->window_destroyed(label_of(G_OBJECT(win)));
                     }),
                     this);
    g_signal_connect(w.window, "focus-in-event", G_CALLBACK(+[](GtkWidget* win, GdkEvent*, gpointer) -> gboolean {
                       gtk_window_set_urgency_hint(GTK_WINDOW(win), FALSE);
                       return FALSE;
                     }),
                     this);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent e, gpointer self) {
                       static_cast<GtkShell*>(self)->load_changed(view, e);
                     }),
                     this);
    g_signal_connect(w.view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                    gpointer) -> gboolean { return decide_policy(d, type); }),
                     this);
    g_signal_connect(w.view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                       return nullptr;
                     }),
                     this);
    if (!wc.zoom_hotkeys_enabled) {
      // The web view keeps its zoom at 100 %, whatever shortcut or gesture asks otherwise.
      g_signal_connect(w.view, "notify::zoom-level", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                         if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
                       }),
                       this);
    }
    g_signal_connect(w.view, "load-failed-with-tls-errors",
                     G_CALLBACK(+[](WebKitWebView* view, char* uri, GTlsCertificate* cert, GTlsCertificateFlags,
                                    gpointer self) -> gboolean {
                       auto* shell = static_cast<GtkShell*>(self);
                       if (!trust_test_certificate(shell->web_context_, uri, cert)) return FALSE;
                       webkit_web_view_load_uri(view, uri);
                       return TRUE;
                     }),
                     this);

    const std::string url = window_start_url(wc.url, std::string(kLocalOrigin));
    webkit_web_view_load_uri(w.view, url.c_str());
    if (wc.visible) {
      gtk_widget_show_all(w.window);
      if (wc.focus) gtk_window_present(GTK_WINDOW(w.window));
    }
  }

  static std::string label_of(GObject* obj) {
    const char* label = obj ? static_cast<const char*>(g_object_get_data(obj, "eq-label")) : nullptr;
    return label ? label : "";
  }

  static gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      // Local files are never shown through the shell, and the command bridge is not a page.
      if (uri && (g_ascii_strncasecmp(uri, "file:", 5) == 0 || g_ascii_strncasecmp(uri, "ipc:", 4) == 0)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  gboolean close_requested(const std::string& label) {
    RunEvent event;
    event.kind = RunEventKind::WindowCloseRequested;
    event.window_label = label;
    dispatch(event);
    return event.close_vetoed ? TRUE : FALSE;
  }

  void window_destroyed(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    labels_.erase(it->second.view);
    windows_.erase(it);
    if (windows_.empty() && !exiting_) begin_exit(0);
  }

  void load_changed(WebKitWebView* view, WebKitLoadEvent e) {
    if (!builder_.page_load_hook) return;
    platform::PageLoadEvent event;
    switch (e) {
      case WEBKIT_LOAD_STARTED:
        event.phase = platform::PageLoadPhase::Started;
        break;
      case WEBKIT_LOAD_COMMITTED:
        event.phase = platform::PageLoadPhase::Committed;
        break;
      case WEBKIT_LOAD_FINISHED:
        event.phase = platform::PageLoadPhase::Finished;
        break;
      default:
        return;
    }
    event.window_label = label_of(G_OBJECT(view));
    const char* uri = webkit_web_view_get_uri(view);
    event.url = uri ? uri : "";
    builder_.page_load_hook(*this, event);
  }

  void begin_exit(int code) {
    if (exiting_) return;
    RunEvent requested;
    requested.kind = RunEventKind::ExitRequested;
    requested.exit_code = code;
    dispatch(requested);
    if (requested.veto_exit) return;
    exiting_ = true;
    exit_code_ = code;
    RunEvent exit;
    exit.kind = RunEventKind::Exit;
    exit.exit_code = code;
    dispatch(exit);
    for (auto& [label, w] : windows_) gtk_widget_hide(w.window);
    if (pending_wipes_ == 0) {
      loop_->quit(exit_code_);
      return;
    }
    // Give a requested wipe the chance to complete before the process ends.
    g_timeout_add(
        kExitWipeWaitMs,
        [](gpointer self) -> gboolean {
          auto* shell = static_cast<GtkShell*>(self);
          shell->loop_->quit(shell->exit_code_);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void wipe_done() {
    if (pending_wipes_ > 0) --pending_wipes_;
    if (exiting_ && pending_wipes_ == 0) loop_->quit(exit_code_);
  }

  void serve_local(WebKitURISchemeRequest* request) {
    LocalResponse r = local_pages_.respond(webkit_uri_scheme_request_get_uri(request), kLocalOrigin);
    SchemeResponse response{r.status, r.content_type, std::move(r.body), {}};
    if (r.content_security_policy) response.headers.emplace_back("Content-Security-Policy", *r.content_security_policy);
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    finish_scheme_request(request, response);
  }

  void serve_bridge(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (method && std::strcmp(method, "OPTIONS") == 0) {
      SchemeResponse preflight{204, "text/plain", {}, bridge_cors_headers(origin ? origin : "")};
      preflight.headers.emplace_back("Access-Control-Allow-Methods", "POST");
      preflight.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
      finish_scheme_request(request, preflight);
      return;
    }
    auto responder = std::make_shared<SchemeResponder>(request, origin ? origin : "", loop_);
    auto name = bridge_command_name(webkit_uri_scheme_request_get_uri(request));
    if (!name) return responder->reply_error(name.error().message);
    if (!method || std::strcmp(method, "POST") != 0) return responder->reply_error("command calls must use POST");

    BridgeRequestFacts facts;
    if (origin) facts.origin_header = origin;
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (view) {
      const char* uri = webkit_web_view_get_uri(view);
      facts.view_uri = uri ? uri : "";
      auto it = labels_.find(view);
      if (it != labels_.end()) facts.window_label = it->second;
    }
    auto caller = bridge_caller(facts, kLocalOrigin);
    const std::string refusal = "Command " + *name + " not allowed by ACL";
    if (!caller) return responder->reply_error(refusal);
    config::AccessCaller access{*caller->window_label, *caller->window_label, caller->local, caller->page_url};
    auto allowed = config::access_check(ctx_.manifest, *name, access);
    if (!allowed) return responder->reply_error(allowed.error().message);

    read_body(request, [this, responder, name = *name, caller = *caller](Result<std::string> body) {
      if (!body) return responder->reply_error(body.error().message);
      auto args = platform::json_parse(*body);
      if (!args || !args->is_object()) return responder->reply_error("command arguments must be a JSON object");
      platform::CommandCall call;
      call.name = name;
      call.args = std::move(*args);
      call.caller = caller;
      call.responder = responder;
      call.app = this;
      dispatch_call(std::move(call));
    });
  }

  void dispatch_call(platform::CommandCall call) {
    const std::string name = call.name;
    auto responder = call.responder;
    bool handled = false;
    if (name.rfind(std::string(config::kNotificationCommandPrefix), 0) == 0) {
      handled = notifications_ && notifications_->handle(call);
    } else if (builder_.command_handler) {
      handled = builder_.command_handler(std::move(call));
    }
    if (!handled && !responder->replied()) responder->reply_error("command " + name + " not found");
  }

  // Reads the request body on the loop thread without blocking it; refuses a body past the
  // limit.
  void read_body(WebKitURISchemeRequest* request, std::function<void(Result<std::string>)> done) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) {
      done(std::string());
      return;
    }
    struct Reader {
      GInputStream* stream;
      std::string data;
      std::function<void(Result<std::string>)> done;
      static void next(Reader* r) {
        g_input_stream_read_bytes_async(r->stream, 64 * 1024, G_PRIORITY_DEFAULT, nullptr, &Reader::got, r);
      }
      static void got(GObject*, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Reader*>(data);
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(r->stream, res, &error);
        if (!bytes) {
          std::string message = std::string("the command request could not be read: ") + error->message;
          g_error_free(error);
          return r->finish(make_error(message));
        }
        gsize size = 0;
        const char* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (size == 0) {
          g_bytes_unref(bytes);
          return r->finish(std::move(r->data));
        }
        if (r->data.size() + size > kMaxCommandBody) {
          g_bytes_unref(bytes);
          return r->finish(make_error("the command request is too large"));
        }
        r->data.append(data_ptr, size);
        g_bytes_unref(bytes);
        next(r);
      }
      void finish(Result<std::string> result) {
        auto fn = std::move(done);
        g_object_unref(stream);
        delete this;
        fn(std::move(result));
      }
    };
    auto* reader = new Reader{stream, {}, std::move(done)};
    Reader::next(reader);
  }

  platform::ShellBuilder builder_;
  config::AppContext ctx_;
  std::shared_ptr<EventLoop> loop_;
  std::unique_ptr<SingleInstance> guard_;
  LocalPages local_pages_;
  GDBusConnection* bus_ = nullptr;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, WindowHandles> windows_;
  std::map<WebKitWebView*, std::string> labels_;
  std::function<void(platform::Shell&, RunEvent&)> run_event_hook_;
  std::unique_ptr<StatusNotifier> tray_;
  std::unique_ptr<DesktopNotifier> notifier_;
  std::unique_ptr<NotificationFacility> notifications_;
  int pending_wipes_ = 0;
  bool exiting_ = false;
  int exit_code_ = 0;
};

}  // namespace

platform::ShellFactory gtk_shell_factory() {
  return [](platform::ShellBuilder builder, config::AppContext ctx) -> Result<std::unique_ptr<platform::Shell>> {
    std::unique_ptr<SingleInstance> guard;
    if (builder.single_instance) {
      Handover mine{own_arguments(), platform::process_current_dir()};
      GuardOutcome outcome = GuardOutcome::Held;
      auto acquired = SingleInstance::acquire(g_get_user_runtime_dir(), ctx.config.identifier, mine, outcome);
      if (outcome == GuardOutcome::NotAnswering) tell_copy_not_answering(ctx);
      if (!acquired) return acquired.error();
      if (outcome == GuardOutcome::HandedOver) std::exit(0);
      guard = std::move(*acquired);
    }
    if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
    auto shell = std::make_unique<GtkShell>(std::move(builder), std::move(ctx), std::move(guard));
    auto status = shell->init();
    if (!status) return status.error();
    return std::unique_ptr<platform::Shell>(std::move(shell));
  };
}

}  // namespace eq::shell_gtk
