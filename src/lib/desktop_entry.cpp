/*
 * Builds the text of a desktop entry, installs it in the user's applications folder and has
 * xdg-mime make it the default for the scheme. The text goes to a temporary file that is renamed
 * into place, so a reader finds the old entry or the whole new one. The rename must come before
 * xdg-mime runs, since that tool is given only the entry's file name. If xdg-mime fails, the error
 * is returned and the entry stays installed.
 */
#include "lib/desktop_entry.h"

#include <filesystem>
#include <fstream>

#include "config/app_config.h"
#include "lib/text.h"
#include "lib/url_scheme_registration.h"
#include "platform/os.h"

namespace eq {

namespace {

// Characters that force an Exec argument into double quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// A relative XDG_DATA_HOME is ignored, as an empty one is.
std::string data_home() {
  if (auto d = platform::process_get_env("XDG_DATA_HOME"); d && !d->empty() && (*d)[0] == '/') return *d;
  auto home = platform::process_get_env("HOME");
  return (home ? *home : std::string()) + "/.local/share";
}

}  // namespace

Result<std::string> desktop_exec_argument(std::string_view arg) {
  if (!is_valid_utf8(arg)) return make_error("the program path is not UTF-8 text");
  for (char c : arg) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\n') || u == 0x7f)
      return make_error("the program path holds a control character");
  }
  // Quoting rules of the Exec key.
  std::string quoted;
  bool needs_quotes = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (needs_quotes) quoted.push_back('"');
  for (char c : arg) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted.push_back('\\');
    // A single '%' would be read as the start of a field code. It does not force quotes: /a%b
    // becomes /a%%b.
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  if (needs_quotes) quoted.push_back('"');
  // String escapes of the file format.
  std::string escaped;
  // This pass must come second, because it also doubles the backslashes that the quoting added:
  // /a$b is first "/a\$b" and then "/a\\$b" in the file.
  for (char c : quoted) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      default: escaped.push_back(c);
    }
  }
  return escaped;
}

std::string desktop_entry_file_name() { return config::app_identifier() + ".desktop"; }

Result<std::string> desktop_entry_text(const std::string& program_path) {
  auto program = desktop_exec_argument(program_path);
  if (!program) return program.error();
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + std::string(config::kProductName) + "\n";
  text += "Exec=" + *program + " %u\n";
  text += "Terminal=false\n";
  text += "NoDisplay=true\n";
  text += "MimeType=" + std::string(kSchemeMimeType) + ";\n";
  return text;
}

Status register_desktop_entry(const std::string& program_path, std::stop_token stop) {
  auto text = desktop_entry_text(program_path);
  if (!text) return text.error();
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path dir = fs::path(data_home()) / "applications";
  fs::create_directories(dir, ec);
  if (ec) return make_error("cannot create " + dir.string() + ": " + ec.message());
  const fs::path target = dir / desktop_entry_file_name();
  // In the same folder as the target, so the rename stays within one file system; the process id
  // keeps two running viewers apart.
  const fs::path temp = dir / ("." + desktop_entry_file_name() + "." + std::to_string(platform::process_id()) + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << *text;
    out.close();
    // Tested after the close, so a failure to write out the last buffered bytes is caught too.
    if (!out) {
      fs::remove(temp, ec);
      return make_error("cannot write " + temp.string());
    }
  }
  fs::rename(temp, target, ec);
  if (ec) {
    // A separate code keeps the rename's error in ec for the message below.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return make_error("cannot write " + target.string() + ": " + ec.message());
  }
  auto status = platform::process_run_hidden(
      "xdg-mime", {"default", desktop_entry_file_name(), std::string(kSchemeMimeType)}, 0, kRegistrationToolTimeLimit,
      std::move(stop));
  if (!status) return status.error();
  if (*status != 0) return make_error("xdg-mime refused the default handler (exit status " + std::to_string(*status) + ")");
  return ok_status();
}

}  // namespace eq
