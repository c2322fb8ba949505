// The shell's windows by label: creates them from the configuration with their web views,
// and reports their close requests, their end and their page loads.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "config/app_context.h"
#include "platform/window_shell.h"
#include "shell_gtk/main_window.h"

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

 private:
  void destroyed(const std::string& label);
  void load_changed(WebKitWebView* view, int load_event);

  WebContext& web_;
  const config::AppContext& ctx_;
  WindowEvents events_;
  std::map<std::string, WindowHandles> windows_;
  std::map<WebKitWebView*, std::string> labels_;
};

}  // namespace eq::shell_gtk
