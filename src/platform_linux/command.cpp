/*
 * Reads typed arguments out of a command call and carries its answer back. The readers share one
 * lookup and report a wrong type as an error that names the key and the command. The reply
 * functions go through the call's responder, which passes an answer to the sink after claim() has
 * let it through. Work that outlives the handler takes the call along into a detached task.
 */
#include "platform/command.h"

#include "platform/command_context.h"

namespace eq::platform {

// A call let go of without an answer still gets one, the dropped-call error, so the calling side
// is not left waiting. After a reply claim() fails and nothing is sent.
CommandResponder::~CommandResponder() {
  if (claim()) sink_->deliver_error(kDroppedCallError);
}

void CommandResponder::reply_json(std::string json_text) {
  if (claim()) sink_->deliver_json(std::move(json_text));
}
void CommandResponder::reply_bytes(std::vector<std::uint8_t> bytes) {
  if (claim()) sink_->deliver_bytes(std::move(bytes));
}
void CommandResponder::reply_error(std::string message) {
  if (claim()) sink_->deliver_error(std::move(message));
}

namespace {

Error argument_error(const CommandCall& call, const std::string& key, const char* expected) {
  return make_error("invalid args `" + key + "` for command `" + call.name + "`: expected " + expected);
}

// A missing key and an explicit null look the same to the readers: an error where the argument is
// required, an empty optional where it is not.
const JsonNode* lookup(const CommandCall& call, const std::string& key) {
  const JsonNode* v = call.args.find(key);
  return (v && !v->is_null()) ? v : nullptr;
}

}  // namespace

Result<std::string> command_read_text(const CommandCall& call, const std::string& key) {
  const JsonNode* v = lookup(call, key);
  if (!v || !v->is_string()) return argument_error(call, key, "a string");
  return v->text;
}

Result<bool> command_read_bool(const CommandCall& call, const std::string& key) {
  const JsonNode* v = lookup(call, key);
  if (!v || !v->is_bool()) return argument_error(call, key, "a boolean");
  return v->boolean;
}

Result<std::optional<std::string>> command_read_optional_text(const CommandCall& call, const std::string& key) {
  const JsonNode* v = lookup(call, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return argument_error(call, key, "a string or null");
  return std::optional<std::string>(v->text);
}

Result<std::optional<double>> command_read_optional_number(const CommandCall& call, const std::string& key) {
  const JsonNode* v = lookup(call, key);
  if (!v) return std::optional<double>();
  if (!v->is_number()) return argument_error(call, key, "a number or null");
  auto d = json_number_value(v->text);
  if (!d) return argument_error(call, key, "a number or null");
  return std::optional<double>(*d);
}

Result<std::optional<std::int64_t>> command_read_optional_integer(const CommandCall& call, const std::string& key) {
  const JsonNode* v = lookup(call, key);
  if (!v) return std::optional<std::int64_t>();
  if (!v->is_number()) return argument_error(call, key, "an integer or null");
  // Parsed from the literal's text, not by way of a double, which cannot hold every integer above
  // 2^53: 9007199254740993 would become 9007199254740992.
  auto n = json_integer_literal(v->text);
  if (!n) return argument_error(call, key, "a signed 64-bit integer or null");
  return std::optional<std::int64_t>(*n);
}

Result<std::string> command_calling_window(const CommandCall& call) {
  if (!call.caller.window_label) return make_error("command `" + call.name + "`: the caller is not a window");
  return *call.caller.window_label;
}

CommandContext& command_app_context(const CommandCall& call) { return *call.context; }

void command_reply_null(const CommandCall& call) { call.responder->reply_json("null"); }
void command_reply_true(const CommandCall& call) { call.responder->reply_json("true"); }
void command_reply_json(const CommandCall& call, std::string json_text) {
  call.responder->reply_json(std::move(json_text));
}
void command_reply_bytes(const CommandCall& call, std::vector<std::uint8_t> bytes) {
  call.responder->reply_bytes(std::move(bytes));
}
void command_reply_error(const CommandCall& call, std::string message) {
  call.responder->reply_error(std::move(message));
}

void command_start_async(Runtime& runtime, CommandCall call, std::function<Task<void>(CommandCall)> body) {
  // The captures live in the closure, not in the coroutine's frame, so the closure has to stay
  // alive until the task ends. It can run only once, since `call` is moved out of it.
  task_detach(runtime, [call = std::move(call), body = std::move(body)]() mutable -> Task<void> {
    co_await body(std::move(call));
  });
}

}  // namespace eq::platform
