/*
 * Keeps the program's windows by label and turns their GTK and WebKit signals into event hooks and
 * retry decisions. create() records the handles, maps the view to its label and stores the label
 * on both objects, which is how a signal handler finds its window again. Failed loads and ended
 * page processes go to the label's retry plan, and carry_out() acts on the answer with a timer,
 * the error page or nothing. GTK's destroy signal leads to destroyed(), which drops the window
 * from the three maps.
 */
#include "shell_gtk/window_registry.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/os.h"
#include "shell_gtk/origins.h"
#include "shell_gtk/test_tls_trust.h"
#include "shell_gtk/web_context.h"

namespace eq::shell_gtk {

namespace {

// Gives an empty string for a null object or one without a label. The label is still readable
// inside the destroy handler, since GObject frees attached data at finalization, after that
// signal.
std::string label_of_object(GObject* obj) {
  const char* label = obj ? static_cast<const char*>(g_object_get_data(obj, "eq-label")) : nullptr;
  return label ? label : "";
}

gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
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

// Works in one pass over the input, so the ampersand that starts an escape is not escaped again.
// Both kinds of quote are covered because load_error_page() puts the result inside an href
// attribute.
std::string html_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The window's own page for a load that kept failing: links only, so it needs no script.
std::string load_error_page(const std::string& url, const std::string& launcher_url) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Page not loaded</title></head>"
         "<body><h1>The page could not be loaded</h1>"
         "<p>Check your network connection and try again.</p>"
         "<p><a href=\"" +
         html_escaped(url) + "\">Try again</a></p><p><a href=\"" + html_escaped(launcher_url) +
         "\">Back to the launcher</a></p></body></html>";
}

// A null error matches neither domain and so counts as Failed.
platform::LoadFailureKind failure_kind(const GError* error) {
  // WebKit reports a load replaced by a newer one, or stopped on purpose, as cancelled in its
  // own domain; a cancellation from the network layer (GIO) is a failure like any other.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return platform::LoadFailureKind::Superseded;
  // A load stopped by a policy decision, such as the ignore calls in decide_policy(), ends with
  // this error.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return platform::LoadFailureKind::Dropped;
  return platform::LoadFailureKind::Failed;
}

// How a failed load's line on standard error ends.
std::string decision_note(const platform::LoadFailureDecision& decision) {
  // A Retry with a delay of 500 gives "; trying again in 500 ms".
  switch (decision.action) {
    case platform::LoadFailureAction::Retry:
      return "; trying again in " + std::to_string(decision.delay.count()) + " ms";
    case platform::LoadFailureAction::ShowError:
      return "; showing the error page";
    case platform::LoadFailureAction::Ignore:
      break;
  }
  return "; not tried again";
}

// What a waiting retry carries. It holds the label and not the view, so a window that has gone is
// noticed by lookup when the timer fires. The plan number goes back to the retry plan, which
// decides whether this retry still counts.
struct RetryTimer {
  WindowRegistry* registry;
  std::string label;
  std::uint64_t plan;
};

}  // namespace

WindowRegistry::WindowRegistry(WebContext& web, const config::AppContext& ctx, WindowEvents events)
    : web_(web), ctx_(ctx), events_(std::move(events)) {}

WindowRegistry::~WindowRegistry() {
  // Timers go first, as each holds a bare pointer to this registry.
  for (auto& [label, retry] : load_retries_) cancel_retry_timer(retry);
  for (auto& [label, w] : windows_) {
    // Disconnecting before the destroy call keeps destroyed() from running, which would erase from
    // windows_ during this loop and report each window as closed.
    g_signal_handlers_disconnect_by_data(w.window, this);
    g_signal_handlers_disconnect_by_data(w.view, this);
    gtk_widget_destroy(w.window);
  }
}

// Null when no window has the label. The pointer must not be used after destroyed() has erased the
// entry.
WindowHandles* WindowRegistry::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

std::optional<std::string> WindowRegistry::label_of(WebKitWebView* view) const {
  auto it = labels_.find(view);
  if (it == labels_.end()) return std::nullopt;
  return it->second;
}

void WindowRegistry::hide_all() {
  for (auto& [label, w] : windows_) gtk_widget_hide(w.window);
}

// A label already in use makes this a no-op: the existing window is neither changed nor shown. The
// signals are connected before the first load, so its events and failures are seen.
void WindowRegistry::create(const config::WindowConfig& wc) {
  if (windows_.count(wc.label)) return;
  WindowHandles w = create_window(wc, web_.get(), ctx_.default_window_icon, ctx_.page_api_scripts);
  windows_[wc.label] = w;
  labels_[w.view] = wc.label;
  // The window and the view each own a separate copy of the label, freed with the object.
  g_object_set_data_full(G_OBJECT(w.window), "eq-label", g_strdup(wc.label.c_str()), g_free);
  g_object_set_data_full(G_OBJECT(w.view), "eq-label", g_strdup(wc.label.c_str()), g_free);

  // A true answer from the hook returns TRUE, which stops GTK from destroying the window; false
  // lets the close go on to the destroy signal. The hook is called without a check, so it must be
  // set, whereas closed and page_load may be empty.
  g_signal_connect(w.window, "delete-event", G_CALLBACK(+[](GtkWidget* win, GdkEvent*, gpointer self) -> gboolean {
                     auto* registry = static_cast<WindowRegistry*>(self);
                     return registry->events_.close_requested(label_of_object(G_OBJECT(win))) ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget* win, gpointer self) {
                     static_cast<WindowRegistry*>(self)->destroyed(label_of_object(G_OBJECT(win)));
                   }),
                   this);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(+[](GtkWidget* win, GdkEvent*, gpointer) -> gboolean {
                     gtk_window_set_urgency_hint(GTK_WINDOW(win), FALSE);
                     // FALSE lets GTK carry on with its own focus handling.
                     return FALSE;
                   }),
                   this);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent e, gpointer self) {
                     static_cast<WindowRegistry*>(self)->load_changed(view, e);
                   }),
                   this);
  g_signal_connect(w.view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean { return decide_policy(d, type); }),
                   this);
  // Null tells WebKit that no view is provided, so a script cannot open a window of its own.
  g_signal_connect(w.view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   this);
  if (!wc.zoom_hotkeys_enabled) {
    // The web view keeps its zoom at 100 %, whatever shortcut or gesture asks otherwise.
    g_signal_connect(w.view, "notify::zoom-level", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                       // Setting the zoom raises this notification again; the comparison ends the
                       // cycle once the level is 1.0. A change to 1.5 is set back to 1.0, and the
                       // second call does nothing.
                       if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
                     }),
                     this);
  }
  g_signal_connect(w.view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent, char* uri, GError* error,
                                  gpointer self) -> gboolean {
                     // The TRUE below marks the failure as handled, so WebKit does not put up its
                     // own error page over the retry or the page shown here.
                     static_cast<WindowRegistry*>(self)->load_failed(view, uri, error);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(w.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<WindowRegistry*>(self)->page_process_ended(view, reason);
                   }),
                   this);
  g_signal_connect(w.view, "load-failed-with-tls-errors",
                   G_CALLBACK(+[](WebKitWebView* view, char* uri, GTlsCertificate* cert, GTlsCertificateFlags,
                                  gpointer self) -> gboolean {
                     auto* registry = static_cast<WindowRegistry*>(self);
                     // FALSE passes the failure on to the load-failed signal and so to the retry
                     // plan. An accepted certificate starts the load again through load(), as a
                     // new request.
                     if (!trust_test_certificate(registry->web_.get(), uri, cert)) return FALSE;
                     registry->load(view, uri);
                     return TRUE;
                   }),
                   this);

  const std::string url = window_start_url(wc.url, std::string(kLocalOrigin));
  // Stored before the load, because the error page needs it for its link back even if this first
  // load fails. Later navigation does not change it.
  load_retries_[wc.label].launcher_url = url;
  load(w.view, url);
  // A window that is not visible has still started its load above.
  if (wc.visible) {
    gtk_widget_show_all(w.window);
    if (wc.focus) gtk_window_present(GTK_WINDOW(w.window));
  }
}

void WindowRegistry::destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // The view's entry goes first, since its key is read from the window entry erased next.
  labels_.erase(it->second.view);
  windows_.erase(it);
  if (auto retry = load_retries_.find(label); retry != load_retries_.end()) {
    // Cancelled before the entry is erased, as the timer's id is kept only there.
    cancel_retry_timer(retry->second);
    load_retries_.erase(retry);
  }
  // The argument says whether other windows remain: with two open, closing the first passes true
  // and closing the second passes false.
  if (events_.closed) events_.closed(!windows_.empty());
}

void WindowRegistry::load(WebKitWebView* view, const std::string& url) {
  // Loads started here are reported to the plan as newly asked for. retry_due() calls WebKit
  // directly instead, so a retry does not pass for a new request.
  webkit_web_view_load_uri(view, url.c_str());
  // The web view's own spelling of the address, as its load events will report it.
  const char* asked = webkit_web_view_get_uri(view);
  load_retries_[label_of_object(G_OBJECT(view))].plan.asked(asked ? asked : url);
}

void WindowRegistry::cancel_retry_timer(LoadRetry& retry) {
  // Removing the source also runs its destroy hook, which frees the RetryTimer. The id is then
  // zeroed so that a second cancel does nothing.
  if (retry.timer) g_source_remove(retry.timer);
  retry.timer = 0;
}

void WindowRegistry::load_failed(WebKitWebView* view, const char* uri, const GError* error) {
  const std::string label = label_of_object(G_OBJECT(view));
  const std::string url = uri ? uri : "";
  LoadRetry& retry = load_retries_[label];
  // The plan is told of the failure before anything is logged, because the line ends with what it
  // decided.
  const platform::LoadFailureDecision decision = retry.plan.failed(url, failure_kind(error));
  std::string line = "page load failed in window " + label + ": " + url + ": " +
                     (error ? std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code) +
                                  " (" + error->message + ")"
                            : std::string("unknown error"));
  line += decision_note(decision);
  platform::log_to_stderr(line);
  carry_out(view, label, decision);
}

void WindowRegistry::carry_out(WebKitWebView* view, const std::string& label,
                               const platform::LoadFailureDecision& decision) {
  LoadRetry& retry = load_retries_[label];
  if (decision.action == platform::LoadFailureAction::Retry) {
    // Keeps at most one timer per window: a newer decision replaces the one still waiting.
    cancel_retry_timer(retry);
    // The full variant takes a destroy hook, so the RetryTimer is freed both after firing and on
    // cancellation. When it fires, the hook runs after the callback, so the label passed by
    // reference stays valid throughout retry_due().
    retry.timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(decision.delay.count()),
        +[](gpointer data) -> gboolean {
          auto* t = static_cast<RetryTimer*>(data);
          t->registry->retry_due(t->label, t->plan);
          return G_SOURCE_REMOVE;
        },
        new RetryTimer{this, label, decision.plan}, +[](gpointer data) { delete static_cast<RetryTimer*>(data); });
  } else if (decision.action == platform::LoadFailureAction::ShowError) {
    show_load_error(view, label, decision.url);
  }
}

void WindowRegistry::page_process_ended(WebKitWebView* view, int reason) {
  // A process ended on purpose through the web view is left alone.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const std::string label = label_of_object(G_OBJECT(view));
  const char* uri = webkit_web_view_get_uri(view);
  const std::string url = uri ? uri : "";
  LoadRetry& retry = load_retries_[label];
  // The plan gets the view's current address, or an empty string when it has none.
  const platform::LoadFailureDecision decision = retry.plan.page_process_ended(url);
  std::string line = "the page's process ended in window " + label + " (" +
                     (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed") + "): " + url;
  // Ignored only while a retry waits, and that retry loads the page in a new process.
  line += decision.action == platform::LoadFailureAction::Ignore ? "; the waiting retry loads it"
                                                                  : decision_note(decision);
  platform::log_to_stderr(line);
  carry_out(view, label, decision);
}

void WindowRegistry::retry_due(const std::string& label, std::uint64_t plan) {
  auto retry = load_retries_.find(label);
  WindowHandles* w = find(label);
  if (retry == load_retries_.end() || !w) return;
  // The source ends when the callback returns, so its id is forgotten first; otherwise a later
  // cancel would try to remove a source that no longer exists. If the plan gives no address,
  // nothing is loaded.
  retry->second.timer = 0;
  if (auto url = retry->second.plan.retry_due(plan)) webkit_web_view_load_uri(w->view, url->c_str());
}

void WindowRegistry::show_load_error(WebKitWebView* view, const std::string& label, const std::string& url) {
  const std::string page = load_error_page(url, load_retries_[label].launcher_url);
  // Shown under the failed address, so that going back or reloading asks for it again.
  webkit_web_view_load_alternate_html(view, page.c_str(), url.c_str(), nullptr);
}

void WindowRegistry::load_changed(WebKitWebView* view, int load_event) {
  const char* current = webkit_web_view_get_uri(view);
  LoadRetry& retry = load_retries_[label_of_object(G_OBJECT(view))];
  // The plan is kept up to date before the hook is checked, so retries work without a page_load
  // listener.
  if (load_event == WEBKIT_LOAD_STARTED) retry.plan.started(current ? current : "");
  if (load_event == WEBKIT_LOAD_REDIRECTED) retry.plan.redirected(current ? current : "");
  if (!events_.page_load) return;
  platform::PageLoadEvent event;
  switch (static_cast<WebKitLoadEvent>(load_event)) {
    case WEBKIT_LOAD_STARTED:
      event.phase = platform::PageLoadPhase::Started;
      break;
    case WEBKIT_LOAD_COMMITTED:
      event.phase = platform::PageLoadPhase::Committed;
      break;
    case WEBKIT_LOAD_FINISHED:
      event.phase = platform::PageLoadPhase::Finished;
      break;
    // A redirect lands here: it has already updated the plan but is not reported as a page event.
    default:
      return;
  }
  event.window_label = label_of_object(G_OBJECT(view));
  const char* uri = webkit_web_view_get_uri(view);
  event.url = uri ? uri : "";
  events_.page_load(event);
}

}  // namespace eq::shell_gtk
