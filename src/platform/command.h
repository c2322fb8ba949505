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

class Shell;

// Who made the call, as the shell decided it from what the page cannot forge.
struct CommandCaller {
  std::optional<std::string> window_label;  // none when the web view is not a window's
  bool local = false;                       // a page the shell serves from the program
  std::string page_url;
};

// The reply side of one call. The first reply wins; later ones are ignored. A call dropped
// without a reply is answered with an error, so a page never waits forever.
class CommandResponder {
 public:
  virtual ~CommandResponder() = default;
  void reply_json(std::string json_text);
  void reply_bytes(std::vector<std::uint8_t> bytes);
  void reply_error(std::string message);
  bool replied() const { return replied_.load(); }

 protected:
  virtual void deliver_json(std::string json_text) = 0;
  virtual void deliver_bytes(std::vector<std::uint8_t> bytes) = 0;
  virtual void deliver_error(std::string message) = 0;

 private:
  bool claim() { return !replied_.exchange(true); }
  std::atomic<bool> replied_{false};
};

struct CommandCall {
  std::string name;
  JsonNode args;  // always an object
  CommandCaller caller;
  std::shared_ptr<CommandResponder> responder;
  Shell* app = nullptr;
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
Shell& command_app_context(const CommandCall& call);

void command_reply_null(const CommandCall& call);
void command_reply_true(const CommandCall& call);
void command_reply_json(const CommandCall& call, std::string json_text);
void command_reply_bytes(const CommandCall& call, std::vector<std::uint8_t> bytes);
void command_reply_error(const CommandCall& call, std::string message);

// Starts `body` as a detached task of the run time; returns at once.
void command_start_async(CommandCall call, std::function<Task<void>(CommandCall)> body);

}  // namespace eq::platform
