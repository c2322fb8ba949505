// Property: the reader is a function of the body alone, and never invents a value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/release_status_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto first = eq::parse_release_monitor_response(body);
  auto second = eq::parse_release_monitor_response(body);
  if (first.ok() != second.ok()) std::abort();
  if (!first.ok()) return 0;
  (void)eq::release_decision(*first);
  if (first->release && first->release->remaining_downloads) {
    // In the object form a remainingDownloads value can only come from a member of that name
    // (the array form gives it by position).
    auto at = body.find_first_not_of(" \t\r\n");
    if (at != std::string_view::npos && body[at] == '{' && body.find("remainingDownloads") == std::string_view::npos)
      std::abort();
  }
  return 0;
}
