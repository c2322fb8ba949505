#include "platform/command_bridge.h"

#include <exception>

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

// The body as far as it has been read, kept alive by the read that is pending.
struct CommandBridge::BodyRead : std::enable_shared_from_this<BodyRead> {
  const CommandBridge* bridge;
  std::string name;
  CommandCaller caller;
  std::unique_ptr<CommandBody> body;
  std::shared_ptr<CommandResponder> responder;
  std::string data;

  bool reading = false;  // inside next()
  bool more = false;     // a piece came before read() returned and asked for the next

  // A body that answers before read() returns is read in a loop, not by recursion.
  void next() {
    if (reading) {
      more = true;
      return;
    }
    reading = true;
    auto self = shared_from_this();
    do {
      more = false;
      body->read([self](Result<std::string> piece) { self->got(std::move(piece)); });
    } while (more);
    reading = false;
  }
  void got(Result<std::string> piece) {
    if (!piece) return finish(piece.error());
    if (piece->empty()) return finish(std::move(data));
    if (piece->size() > kMaxCommandBody - data.size()) return finish(make_error(kCommandBodyTooLarge));
    data += *piece;
    next();
  }
  void finish(Result<std::string> whole) {
    bridge->dispatch(std::move(name), std::move(caller), std::move(whole), std::move(responder));
  }
};

void CommandBridge::serve(std::string name, const std::optional<CommandCaller>& caller,
                          std::unique_ptr<CommandBody> body, std::shared_ptr<CommandResponder> responder) const {
  if (!admit(name, caller, *responder)) return;
  if (!body) return dispatch(std::move(name), *caller, std::string(), std::move(responder));
  auto read = std::make_shared<BodyRead>();
  read->bridge = this;
  read->name = std::move(name);
  read->caller = *caller;
  read->body = std::move(body);
  read->responder = std::move(responder);
  read->next();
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
  // What a handler throws ends its call, not the loop. A reply it gave before stays.
  try {
    if (name.rfind(std::string(config::kNotificationCommandPrefix), 0) == 0) {
      // Without the facility its commands are names like any other that nothing handles.
      handled = facility_ && facility_->handle(call);
    } else if (handler_) {
      handled = handler_(std::move(call));
    }
  } catch (const std::exception& e) {
    return responder->reply_error(e.what());
  } catch (...) {
    return responder->reply_error(kCommandFailed);
  }
  if (!handled) responder->reply_error("command " + name + " not found");
}

}  // namespace eq::platform
