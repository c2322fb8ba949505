// Properties: the reader is a function of the body alone, never invents a value, and refuses
// anything but the four JSON blanks after the value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/release_status_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto first = eq::parse_release_monitor_response(body);
  auto second = eq::parse_release_monitor_response(body);
  if (first.ok() != second.ok()) std::abort();
  if (!first.ok()) return 0;
  (void)eq::release_decision(*first);
  // Only space, tab, LF and CR may follow the one value: any other byte after an accepted body
  // makes it invalid (a NUL included).
  std::string extended(body);
  extended.push_back('\0');
  for (int b = 0; b < 256; ++b) {
    if (b == ' ' || b == '\t' || b == '\n' || b == '\r') continue;
    extended.back() = static_cast<char>(b);
    if (eq::parse_release_monitor_response(extended).ok()) std::abort();
  }
  if (first->release && first->release->remaining_downloads) {
    // In the object form a remainingDownloads value can only come from a member of that name
    // (the array form gives it by position).
    auto at = body.find_first_not_of(" \t\r\n");
    if (at != std::string_view::npos && body[at] == '{' && body.find("remainingDownloads") == std::string_view::npos)
      std::abort();
  }
  return 0;
}
