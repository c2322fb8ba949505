// The reference for the start-up benchmark: a bare WebKitGTK window that serves the same
// launcher files under a custom scheme (with the same policy header) and exits when the page
// has finished loading.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "config/app_config.h"
#include "config/embedded_assets.h"
#include "platform/start_trace.h"

namespace {

// Times a plain page load, with start_trace marks around the steps. main registers serve for the
// eq-bench scheme, opens one window and asks for index.html; from then on the GTK main loop drives
// the work. WebKit calls serve for the page and for further files requested under that scheme, and
// on_load ends the process at the finished event, so a normal run never reaches main's return.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  // The request path keeps its leading slash, so it joins the folder without a separator. A file
  // that does not open gives an empty body.
  std::ifstream in(std::string(EQ_LAUNCHER_DIST) + path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), {});
  const char* type = "application/octet-stream";
  if (path.ends_with(".html")) type = "text/html";
  if (path.ends_with(".js")) type = "text/javascript";
  if (path.ends_with(".css")) type = "text/css";
  if (path.ends_with(".png")) type = "image/png";
  // WebKit reads the stream after this function has returned and data is gone, so the stream gets
  // its own copy and frees it with g_free.
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(data.data(), data.size()), data.size(), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, data.size());
  webkit_uri_scheme_response_set_content_type(response, type);
  if (path.ends_with(".html")) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    auto hashes = eq::config::embedded_asset_set().global_script_hashes;
    soup_message_headers_append(headers, "Content-Security-Policy",
                                eq::config::content_security_policy_for_document("ipc://localhost", hashes).c_str());
    // The response takes ownership of the headers, so they are not released here, unlike the
    // response and the stream below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  using eq::platform::start_trace;
  if (event == WEBKIT_LOAD_STARTED) start_trace("load started");
  if (event == WEBKIT_LOAD_COMMITTED) start_trace("load committed");
  if (event == WEBKIT_LOAD_FINISHED) {
    start_trace("load finished");
    // Leaves at once, without destructors or exit handlers, so that no teardown is counted in the
    // process's time.
    std::_Exit(0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using eq::platform::StartMark;
  using eq::platform::start_trace;
  start_trace("entry point");
  start_trace("gtk_init", StartMark::Begin);
  gtk_init(&argc, &argv);
  start_trace("gtk_init", StartMark::End);
  start_trace("web context", StartMark::Begin);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "eq-bench", serve, nullptr, nullptr);
  start_trace("web context", StartMark::End);
  start_trace("main window and first load asked", StartMark::Begin);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 900);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  // Connected before the load is asked for, so that on_load sees it from its first event.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "eq-bench://localhost/index.html");
  gtk_widget_show_all(window);
  start_trace("main window and first load asked", StartMark::End);
  gtk_main();
  return 0;
}
