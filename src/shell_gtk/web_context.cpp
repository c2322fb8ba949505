/*
 * Builds the web context that the windows share and answers its two custom schemes. The
 * constructor sets up storage, certificate policy and schemes in turn, before a caller can get()
 * the context and load a page. Local requests go through serve_local() to the embedded pages,
 * while bridge requests go straight to the callback given at construction.
 */
#include "shell_gtk/web_context.h"

#include <webkit2/webkit2.h>

#include "platform/start_trace.h"
#include "shell_gtk/origins.h"
#include "shell_gtk/scheme_reply.h"
#include "shell_gtk/test_tls_trust.h"

namespace eq::shell_gtk {

WebContext::WebContext(const config::AppContext& ctx, std::function<void(WebKitURISchemeRequest*)> serve_bridge)
    : local_pages_(ctx.assets, std::string(kIpcOrigin)), serve_bridge_(std::move(serve_bridge)) {
  const std::string id = ctx.config.identifier;
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + id + "/webkit";
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + id + "/webkit";
  data_manager_ = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                  cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
  // A certificate error fails the load, which the window registry then meets as its TLS error
  // signal.
  webkit_website_data_manager_set_tls_errors_policy(data_manager_, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  {
    platform::StartTraceScope trace("test certificate trust");
    trust_test_service_certificate(web_context_);
  }
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_WEB_BROWSER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  const std::string local_scheme(kLocalScheme), ipc_scheme(kIpcScheme);
  // Registered as secure so that WebKit does not treat these schemes as mixed content beside https
  // pages, and as CORS enabled so that pages of another origin can send them requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, local_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, local_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme.c_str());
  // Both handlers keep a bare `this` with no destroy hook, so this object must outlive the
  // requests of its context.
  webkit_web_context_register_uri_scheme(
      web_context_, local_scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<WebContext*>(self)->serve_local(request); },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      web_context_, ipc_scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<WebContext*>(self)->serve_bridge_(request); },
      this, nullptr);
}

WebContext::~WebContext() {
  if (data_manager_) g_object_unref(data_manager_);
  if (web_context_) g_object_unref(web_context_);
}

void WebContext::wipe_browsing_data(std::function<void()> done) {
  // A time span of 0 clears data of every age.
  webkit_website_data_manager_clear(
      data_manager_, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        // The result and error are dropped, so `done` runs after a failed wipe too. The heap copy
        // of `done` belongs to this callback, which frees it after the call.
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), res, nullptr);
        auto* fn = static_cast<std::function<void()>*>(data);
        (*fn)();
        delete fn;
      },
      new std::function<void()>(std::move(done)));
}

void WebContext::serve_local(WebKitURISchemeRequest* request) {
  LocalResponse r = local_pages_.respond(webkit_uri_scheme_request_get_uri(request), kLocalOrigin);
  // Only the body is moved out of `r`; its policy field is still read below.
  SchemeResponse response{r.status, r.content_type, std::move(r.body), {}};
  if (r.content_security_policy) response.headers.emplace_back("Content-Security-Policy", *r.content_security_policy);
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  finish_scheme_request(request, response);
}

}  // namespace eq::shell_gtk
