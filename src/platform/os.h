// Operating-system services.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/result.h"

namespace eq::platform {

// Runs `program` with `args` and waits for its exit status, at most `time_limit`: a program
// still running then is killed together with every process it started in its group, and the
// result is an error. A stop asked through `stop` ends it the same way at once (and starts
// none when asked before), so that its owner's quit does not wait on another program.
// Standard streams are inherited. `creation_flags` carries the Windows creation flags and is
// ignored elsewhere.
Result<int> process_run_hidden(const std::string& program, const std::vector<std::string>& args,
                               std::uint32_t creation_flags, std::chrono::milliseconds time_limit,
                               std::stop_token stop = {});
// Starts `program` with `args` and does not wait for it.
Status process_start_hidden(const std::string& program, const std::vector<std::string>& args,
                            std::uint32_t creation_flags);
std::vector<std::string> process_arguments();
void process_set_arguments(int argc, char** argv);
Status process_set_env(const std::string& name, const std::string& value);
std::optional<std::string> process_get_env(const std::string& name);
Result<std::string> program_file_path();
std::uint32_t process_id();
std::string process_current_dir();

// Runs `body` on a new thread with the given name and stack size and joins it. The result
// is the body's value, or an error when the thread could not be started (`start_error`
// set) or the body ended abnormally.
struct ThreadJoin {
  bool start_failed = false;
  bool body_failed = false;
  std::string error;
};
ThreadJoin thread_start_named(const std::string& name, std::size_t stack_size, std::function<void()> body);

std::uint64_t clock_monotonic_millis();
// Milliseconds since the Unix epoch; 0 for a clock before it.
std::uint64_t clock_unix_millis();
// One line on the standard error stream.
void log_to_stderr(const std::string& line);
// True when the metadata of `path` can be read, links followed; any error counts as false.
bool path_exists(const std::string& path);
// True when an entry of this name is in its folder, a link to nothing included.
bool path_entry_exists(const std::string& path);
// The longest file name, in bytes, that the file system holding `folder` takes (NAME_MAX
// when the file system does not say).
std::size_t file_name_max(const std::string& folder);

}  // namespace eq::platform
