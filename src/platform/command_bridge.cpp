#include "platform/command_bridge.h"

#include "platform/json.h"
#include "platform/notification_facility.h"

namespace eq::platform {

CommandBridge::CommandBridge(const config::AccessManifest& manifest, std::function<bool(CommandCall)> handler,
                             NotificationFacility* facility, CommandContext& context)
    : manifest_(manifest), handler_(std::move(handler)), facility_(facility), context_(context) {}

bool CommandBridge::admit(const std::string& name, const std::optional<CommandCaller>& caller,
                          CommandResponder& responder) const {
  // A caller that cannot be attributed matches no grant: the same refusal as for a name
  // that no grant permits.
  if (!caller || !caller->window_label) {
    responder.reply_error("Command " + name + " not allowed by ACL");
    return false;
  }
  const config::AccessCaller access{*caller->window_label, *caller->window_label, caller->local, caller->page_url};
  if (auto allowed = config::access_check(manifest_, name, access); !allowed) {
    responder.reply_error(allowed.error().message);
    return false;
  }
  return true;
}

void CommandBridge::dispatch(std::string name, CommandCaller caller, Result<std::string> body,
                             std::shared_ptr<CommandResponder> responder) const {
  if (!body) return responder->reply_error(body.error().message);
  auto args = json_parse(*body);
  if (!args || !args->is_object()) return responder->reply_error(kArgumentsNotAnObject);

  CommandCall call;
  call.name = name;
  call.args = std::move(*args);
  call.caller = std::move(caller);
  call.responder = responder;  // the bridge keeps its own hold for the not-found reply
  call.context = &context_;
  bool handled = false;
  if (name.rfind(std::string(config::kNotificationCommandPrefix), 0) == 0) {
    // Without the facility its commands are names like any other that nothing handles.
    handled = facility_ && facility_->handle(call);
  } else if (handler_) {
    handled = handler_(std::move(call));
  }
  if (!handled) responder->reply_error("command " + name + " not found");
}

}  // namespace eq::platform
