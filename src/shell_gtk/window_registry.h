// The shell's windows by label: creates them from the configuration with their web views,
// and reports their close requests, their end and their page loads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "config/app_context.h"
#include "platform/page_load_retry.h"
#include "platform/window_shell.h"
#include "shell_gtk/main_window.h"

typedef struct _GError GError;

namespace eq::shell_gtk {

class WebContext;

struct WindowEvents {
  // A close request; true when it is vetoed (the window then stays).
  std::function<bool(const std::string& label)> close_requested;
  // A window has gone; whether any is left.
  std::function<void(bool windows_left)> closed;
  std::function<void(const platform::PageLoadEvent&)> page_load;
};

class WindowRegistry {
 public:
  WindowRegistry(WebContext& web, const config::AppContext& ctx, WindowEvents events);
  // Destroys the windows that are left without reporting them.
  ~WindowRegistry();
  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  // Creates the window (unless its label exists), loads its start address and shows it when
  // the configuration says so.
  void create(const config::WindowConfig& wc);
  WindowHandles* find(const std::string& label);
  std::optional<std::string> label_of(WebKitWebView* view) const;
  void hide_all();
  // Loads `url` in the window's web view as a load of the program's own: a failure of it is
  // tried again while it is the newest load, then shown on an error page.
  void load(WebKitWebView* view, const std::string& url);

 private:
  void destroyed(const std::string& label);
  void load_changed(WebKitWebView* view, int load_event);
  void load_failed(WebKitWebView* view, const char* uri, const GError* error);
  void page_process_ended(WebKitWebView* view, int reason);
  void carry_out(WebKitWebView* view, const std::string& label, const platform::LoadFailureDecision& decision);
  void retry_due(const std::string& label, std::uint64_t plan);
  void show_load_error(WebKitWebView* view, const std::string& label, const std::string& url);

  // A window's failed-load plan, its waiting retry and the launcher address its error page offers.
  struct LoadRetry {
    platform::PageLoadRetry plan;
    unsigned timer = 0;
    std::string launcher_url;
  };
  void cancel_retry_timer(LoadRetry& retry);

  WebContext& web_;
  const config::AppContext& ctx_;
  WindowEvents events_;
  std::map<std::string, WindowHandles> windows_;
  std::map<WebKitWebView*, std::string> labels_;
  std::map<std::string, LoadRetry> load_retries_;
};

}  // namespace eq::shell_gtk
