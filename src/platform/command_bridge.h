// The command bridge's policy, the same under every shell: the access check against the
// access manifest, the argument body, the routing to the notification facility or the
// program's command handler, and the not-found reply. Every call that enters is answered
// exactly once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/access_manifest.h"
#include "platform/command.h"
#include "platform/result.h"

namespace eq::platform {

class CommandContext;
class NotificationFacility;

// The reply to a body that is not a JSON object (arrays, scalars, broken JSON, no body).
inline constexpr const char* kArgumentsNotAnObject = "command arguments must be a JSON object";

class CommandBridge {
 public:
  CommandBridge(const config::AccessManifest& manifest, std::function<bool(CommandCall)> handler,
                NotificationFacility* facility, CommandContext& context);

  // The facility, once its server exists; null routes its commands to the not-found reply.
  void set_notifications(NotificationFacility* facility) { facility_ = facility; }

  // The access decision, made before the body is read. `caller` is none when the call cannot
  // be attributed to a window's own top-level page. A refused call is answered here, with
  // "Command {} not allowed by ACL", and false is returned.
  bool admit(const std::string& name, const std::optional<CommandCaller>& caller, CommandResponder& responder) const;

  // An admitted call with its body (or the error that reading it gave): reads the arguments
  // and hands the call on. On the loop thread.
  void dispatch(std::string name, CommandCaller caller, Result<std::string> body,
                std::shared_ptr<CommandResponder> responder) const;

 private:
  const config::AccessManifest& manifest_;
  std::function<bool(CommandCall)> handler_;
  NotificationFacility* facility_;
  CommandContext& context_;
};

}  // namespace eq::platform
