// Property: whatever the content-disposition header holds, the saved name is never empty,
// holds no separator, drive colon or control character, and the chosen path lies directly
// in the chosen folder, fits the file system's name limit and names no existing file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/download_file_name.h"
#include "lib/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/eq-name-fuzz-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    // A few names that numbering must step over.
    for (const char* n : {"Emberquaint-file", "report.pdf", "report (1).pdf", "a"}) {
      std::string p = dir + "/" + n;
      std::fclose(std::fopen(p.c_str(), "w"));
    }
    return dir;
  }();
  std::optional<std::string> header;
  if (size > 0) header = std::string(reinterpret_cast<const char*>(data), size);
  std::string name = eq::file_name_from_content_disposition(header);
  if (name.empty() || name == "." || name == "..") std::abort();
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
        c == '>' || c == '|')
      std::abort();
  }
  if (!eq::is_valid_utf8(name)) std::abort();
  std::string path = eq::unique_download_path(folder, name);
  if (path.rfind(folder + "/", 0) != 0) std::abort();
  if (path.find('/', folder.size() + 1) != std::string::npos) std::abort();
  // The saved name fits the file system's limit and is still whole UTF-8.
  const std::string saved = path.substr(folder.size() + 1);
  if (saved.size() > 255 || !eq::is_valid_utf8(saved)) std::abort();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) std::abort();
  return 0;
}
