// Serves the command bridge's scheme: answers the CORS preflight, reads the command name, the
// method and who is calling from the request, and hands the call with its body stream to the
// shell's bridge policy, which reads the body only once the call is admitted.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/command_bridge.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebView WebKitWebView;

namespace eq::shell_gtk {

class EventLoop;

class BridgeServer {
 public:
  // `window_label` names the window whose web view this is, or none.
  BridgeServer(const platform::CommandBridge& bridge, std::weak_ptr<EventLoop> loop,
               std::function<std::optional<std::string>(WebKitWebView*)> window_label);
  // One request of the bridge's scheme, on the loop thread.
  void serve(WebKitURISchemeRequest* request);

 private:
  const platform::CommandBridge& bridge_;
  std::weak_ptr<EventLoop> loop_;
  std::function<std::optional<std::string>(WebKitWebView*)> window_label_;
};

}  // namespace eq::shell_gtk
