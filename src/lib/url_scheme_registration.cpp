/*
 * Turns the scheme registration into registry writes, each write into reg.exe arguments, and
 * arguments into one Windows command line and back. The line is a single string, so quoting must
 * survive the reader's rules: backslashes are literal unless a run of them meets a double quote.
 * Nothing here runs a program or touches the registry.
 */
#include "lib/url_scheme_registration.h"

namespace eq {

std::vector<RegistryWrite> url_scheme_registry_writes(const std::string& program_path) {
  const std::string key = "HKCU\\Software\\Classes\\emberquaint";
  return {
      {key, std::nullopt, "URL:Emberquaint Secure Viewer"},
      {key, std::string("URL Protocol"), ""},
      {key + "\\DefaultIcon", std::nullopt, "\"" + program_path + "\",0"},
      {key + "\\shell\\open\\command", std::nullopt, "\"" + program_path + "\" \"%1\""},
  };
}

std::vector<std::string> reg_add_arguments(const RegistryWrite& w) {
  std::vector<std::string> args = {"add", w.key};
  if (w.value_name) {
    args.push_back("/v");
    args.push_back(*w.value_name);
  } else {
    args.push_back("/ve");
  }
  for (const char* a : {"/t", "REG_SZ", "/d"}) args.push_back(a);
  args.push_back(w.data);
  // Overwrites an existing value without asking, so a repeated registration does not stop at a
  // prompt.
  args.push_back("/f");
  return args;
}

std::string windows_quote_argument(const std::string& arg) {
  // An empty argument needs quotes too, or it would vanish from the line; the empty data of `URL
  // Protocol` is such a case.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  // Length of the backslash run not yet written; the character after it decides whether it is
  // doubled.
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      // Backslashes before a quote are doubled, and the quote itself is escaped.
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
      backslashes = 0;
    } else {
      out.append(backslashes, '\\');
      backslashes = 0;
      out += c;
    }
  }
  // Backslashes before the closing quote are doubled so that it stays a quote.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line = windows_quote_argument(program);
  for (const auto& a : args) line += " " + windows_quote_argument(a);
  return line;
}

std::vector<std::string> windows_split_command_line(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (true) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t count = 0;
        while (i < n && line[i] == '\\') {
          ++count;
          ++i;
        }
        if (i < n && line[i] == '"') {
          // Each pair becomes one backslash and an odd one left over makes the quote literal:
          // three backslashes and a quote give one backslash and a quote.
          arg.append(count / 2, '\\');
          if (count % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        // A doubled quote inside a quoted part yields one quote and leaves the part open.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    out.push_back(arg);
  }
  return out;
}

}  // namespace eq
