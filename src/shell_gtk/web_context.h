// The web views' shared context: the website data kept under the program's own folders, the
// certificate policy, and the two custom schemes (the local pages served from the embedded
// launcher files, and the command bridge's scheme, handed to whoever serves it).
#pragma once

#include <functional>
#include <string>

#include "config/app_context.h"
#include "shell_gtk/local_pages.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace eq::shell_gtk {

class WebContext {
 public:
  // `serve_bridge` answers requests of the bridge's scheme, on the loop thread.
  WebContext(const config::AppContext& ctx, std::function<void(WebKitURISchemeRequest*)> serve_bridge);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return web_context_; }
  // Requests the wipe of all website data; `done` follows on the loop thread when it ends.
  void wipe_browsing_data(std::function<void()> done);

 private:
  void serve_local(WebKitURISchemeRequest* request);

  LocalPages local_pages_;
  std::function<void(WebKitURISchemeRequest*)> serve_bridge_;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
};

}  // namespace eq::shell_gtk
