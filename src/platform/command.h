// The command channel from page scripts to the program: a page calls a command by name with
// a JSON object of arguments and receives exactly one reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace eq::platform {

class CommandContext;

// Who made the call, as the shell decided it from what the page cannot forge.
struct CommandCaller {
  std::optional<std::string> window_label;  // none when the web view is not a window's
  bool local = false;                       // a page the shell serves from the program
  std::string page_url;
};

// Where the reply of one call goes: the bridge's HTTP reply in the shell, a record in tests.
// Called at most once per call, from any thread.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void deliver_json(std::string json_text) = 0;
  virtual void deliver_bytes(std::vector<std::uint8_t> bytes) = 0;
  virtual void deliver_error(std::string message) = 0;
};

// The error a page gets for a call that every holder dropped without a reply.
inline constexpr const char* kDroppedCallError = "the command ended without a reply";

// The reply side of one call, shared by every holder of the call. The first reply wins;
// later ones are ignored. When the last holder lets go without a reply, the call is
// answered with kDroppedCallError, so a page never waits forever.
class CommandResponder final {
 public:
  explicit CommandResponder(std::shared_ptr<ReplySink> sink) : sink_(std::move(sink)) {}
  ~CommandResponder();
  CommandResponder(const CommandResponder&) = delete;
  CommandResponder& operator=(const CommandResponder&) = delete;

  void reply_json(std::string json_text);
  void reply_bytes(std::vector<std::uint8_t> bytes);
  void reply_error(std::string message);
  bool replied() const { return replied_.load(); }

 private:
  bool claim() { return !replied_.exchange(true); }
  std::shared_ptr<ReplySink> sink_;
  std::atomic<bool> replied_{false};
};

inline std::shared_ptr<CommandResponder> make_command_responder(std::shared_ptr<ReplySink> sink) {
  return std::make_shared<CommandResponder>(std::move(sink));
}

struct CommandCall {
  std::string name;
  JsonNode args;  // always an object
  CommandCaller caller;
  std::shared_ptr<CommandResponder> responder;
  // What the command may ask of the shell; lives as long as the shell.
  CommandContext* context = nullptr;
};

// Argument readers. A refusal is the argument error text naming the key and the command.
Result<std::string> command_read_text(const CommandCall& call, const std::string& key);
Result<bool> command_read_bool(const CommandCall& call, const std::string& key);
Result<std::optional<std::string>> command_read_optional_text(const CommandCall& call, const std::string& key);
Result<std::optional<double>> command_read_optional_number(const CommandCall& call, const std::string& key);
Result<std::optional<std::int64_t>> command_read_optional_integer(const CommandCall& call,
                                                                 const std::string& key);
// The label of the window whose web view made the call.
Result<std::string> command_calling_window(const CommandCall& call);
// The windows, toasts and folder picker that a command may use.
CommandContext& command_app_context(const CommandCall& call);

void command_reply_null(const CommandCall& call);
void command_reply_true(const CommandCall& call);
void command_reply_json(const CommandCall& call, std::string json_text);
void command_reply_bytes(const CommandCall& call, std::vector<std::uint8_t> bytes);
void command_reply_error(const CommandCall& call, std::string message);

// Starts `body` as a detached task of `runtime`; returns at once.
void command_start_async(Runtime& runtime, CommandCall call, std::function<Task<void>(CommandCall)> body);

}  // namespace eq::platform
