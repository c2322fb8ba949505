// The command bridge's policy, the same under every shell: the access check against the
// access manifest, reading the request body up to its limit, the argument body, the routing
// to the notification facility or the program's command handler, and the not-found reply.
// Every call that enters is answered exactly once, also when its handler throws.
#pragma once

#include <cstddef>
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
// A call's body larger than this is refused without reading the rest.
inline constexpr std::size_t kMaxCommandBody = 1024 * 1024;
inline constexpr const char* kCommandBodyTooLarge = "the command request is too large";
// The reply to a handler that threw something other than a standard exception.
inline constexpr const char* kCommandFailed = "the command failed";

// A call's request body as the shell's transport delivers it, in pieces, without blocking
// the loop.
class CommandBody {
 public:
  virtual ~CommandBody() = default;
  // Asks for the next piece; `got` runs once, on the loop thread, with the piece (empty at
  // the end of the body) or the error that reading gave. It may run before `read` returns.
  virtual void read(std::function<void(Result<std::string>)> got) = 0;
};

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

  // One call, on the loop thread: the access check, then the body (none is an empty body),
  // read up to kMaxCommandBody, then the call handed on. The bridge must outlive the reading
  // of the body.
  void serve(std::string name, const std::optional<CommandCaller>& caller, std::unique_ptr<CommandBody> body,
             std::shared_ptr<CommandResponder> responder) const;

 private:
  struct BodyRead;
  // An admitted call with its body (or the error that reading it gave): reads the arguments
  // and hands the call on. A handler that throws is answered with what it threw.
  void dispatch(std::string name, CommandCaller caller, Result<std::string> body,
                std::shared_ptr<CommandResponder> responder) const;

  const config::AccessManifest& manifest_;
  std::function<bool(CommandCall)> handler_;
  NotificationFacility* facility_;
  CommandContext& context_;
};

}  // namespace eq::platform
