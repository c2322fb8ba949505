// A window of the configuration: a GTK top-level window hosting one web view.
#pragma once

#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/app_context.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace eq::shell_gtk {

struct WindowHandles {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Creates the window and its web view from `config` (not yet shown or loaded): title, sizes,
// placement, icon, frame switches, the web view's settings (user agent, developer tools,
// scripts) and the page API scripts for every top-level document.
WindowHandles create_window(const config::WindowConfig& config, WebKitWebContext* context,
                            const config::WindowIcon& icon, const std::vector<std::string>& page_api_scripts);

// The first address of a window: an absolute address as it stands, else resolved against
// the local origin.
std::string window_start_url(const std::string& url, const std::string& local_origin);

}  // namespace eq::shell_gtk
