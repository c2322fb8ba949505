/*
 * Builds a GTK window around one WebKit view from a window configuration, and works out the
 * address that the window opens first. Settings and user scripts are prepared before the view,
 * because the view receives them at construction. The window is then configured and takes the view
 * as its child, and both pointers go back to the caller.
 */
#include "shell_gtk/main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace eq::shell_gtk {

namespace {

GdkPixbuf* icon_pixbuf(const config::WindowIcon& icon) {
  // The buffer must hold exactly four bytes per pixel, for example 4096 for a 32 by 32 icon.
  // Widening to size_t first keeps the product out of int arithmetic.
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4)
    return nullptr;
  // g_bytes_new copies the pixels and the pixbuf keeps its own reference to that copy, so the
  // result does not depend on the lifetime of `icon`.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pb;
}

}  // namespace

// Both "a.html" and "/a.html" give the origin plus "/a.html", without a doubled slash; an empty
// address gives the origin plus "/".
std::string window_start_url(const std::string& url, const std::string& local_origin) {
  if (url.find("://") != std::string::npos) return url;
  return local_origin + "/" + (url.empty() || url[0] != '/' ? url : url.substr(1));
}

WindowHandles create_window(const config::WindowConfig& config, WebKitWebContext* context,
                            const config::WindowIcon& icon, const std::vector<std::string>& page_api_scripts) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  // An empty value leaves WebKit's default user agent in place.
  if (!config.user_agent.empty()) webkit_settings_set_user_agent(settings, config.user_agent.c_str());
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& source : page_api_scripts) {
    // Injection at document start lets the page's own scripts find the API already there. The two
    // null lists mean no address filter.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // The context and the content manager can be set only during construction, hence g_object_new
  // with properties. The view takes its own references, so the local ones are dropped right after.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, config.title.c_str());
  if (config.width > 0 && config.height > 0) gtk_window_set_default_size(w, config.width, config.height);
  GdkGeometry hints{};
  int hint_mask = 0;
  if (config.min_width > 0 || config.min_height > 0) {
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    hint_mask |= GDK_HINT_MIN_SIZE;
  }
  // One limit may be set alone. The other side then gets G_MAXINT16, since a zero maximum would
  // not mean "unlimited": a maximum width of 800 alone gives 800 by 32767.
  if (config.max_width || config.max_height) {
    hints.max_width = config.max_width.value_or(G_MAXINT16);
    hints.max_height = config.max_height.value_or(G_MAXINT16);
    hint_mask |= GDK_HINT_MAX_SIZE;
  }
  if (hint_mask) gtk_window_set_geometry_hints(w, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));
  // An explicit position wins over centring, but needs both coordinates; with x alone, the
  // `center` switch decides.
  if (config.x && config.y)
    gtk_window_move(w, *config.x, *config.y);
  else if (config.center)
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_deletable(w, config.closable);
  gtk_window_set_decorated(w, config.decorations);
  gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
  gtk_window_set_keep_above(w, config.always_on_top);
  gtk_window_set_keep_below(w, config.always_on_bottom);
  gtk_window_set_accept_focus(w, config.focusable);
  if (GdkPixbuf* pb = icon_pixbuf(icon)) {
    gtk_window_set_icon(w, pb);
    g_object_unref(pb);
  }
  // The container takes over the view's floating reference, so the window owns the view and the
  // returned view pointer is valid only while the view lives.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // GTK remembers these two requests for a window that is not yet shown and applies them when it
  // appears.
  if (config.maximized) gtk_window_maximize(w);
  if (config.fullscreen) gtk_window_fullscreen(w);
  return WindowHandles{window, view};
}

}  // namespace eq::shell_gtk
