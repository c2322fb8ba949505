// Registration of the emberquaint: URL scheme for the current user. On Windows it is four
// reg.exe runs; their arguments and the command line they travel on are plain data here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace eq {

inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;
// How long one run of the registration's tool (reg.exe, xdg-mime) may take. It normally
// takes well under a second; one that hangs is ended, and the registration counts as failed.
inline constexpr std::chrono::seconds kRegistrationToolTimeLimit{10};

struct RegistryWrite {
  std::string key;
  std::optional<std::string> value_name;  // none: the key's default value
  std::string data;
};

// The four writes, in order, for a program at `program_path`.
std::vector<RegistryWrite> url_scheme_registry_writes(const std::string& program_path);
// The arguments of one "reg.exe add" run.
std::vector<std::string> reg_add_arguments(const RegistryWrite& write);
// One argument quoted by the Windows command-line rules (as CommandLineToArgvW reads them).
std::string windows_quote_argument(const std::string& arg);
// The whole command line: the program, then each argument quoted.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);
// Splits a command line by the same rules (the inverse, for checking the quoting).
std::vector<std::string> windows_split_command_line(const std::string& line);

}  // namespace eq
