#include "shell_headless/headless_shell.h"

namespace eq::headless {

using namespace eq::platform;

std::shared_ptr<RecordingResponder> HeadlessShell::bridge_call(const std::string& name,
                                                               const std::optional<CommandCaller>& caller,
                                                               const std::string& args_json) {
  auto record = std::make_shared<RecordingResponder>();
  auto responder = make_command_responder(record);
  if (!bridge().admit(name, caller, *responder)) return record;
  bridge().dispatch(name, *caller, std::string(args_json), std::move(responder));
  return record;
}

std::shared_ptr<RecordingResponder> HeadlessShell::call_command(const std::string& name, const std::string& args_json,
                                                                const std::string& window_label,
                                                                std::optional<std::string> page_url, bool local) {
  std::string url = page_url.value_or(window(window_label).url);
  return bridge_call(name, CommandCaller{window_label, local, std::move(url)}, args_json);
}

std::shared_ptr<RecordingResponder> HeadlessShell::call_command_unattributed(const std::string& name,
                                                                            const std::string& args_json) {
  return bridge_call(name, std::nullopt, args_json);
}

}  // namespace eq::headless
