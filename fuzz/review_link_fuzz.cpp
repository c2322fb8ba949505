// Property: an accepted link's canonical text parses to the same record, and its id follows
// the id grammar.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/review_links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto link = eq::parse_review_link(text);
  if (!link) return 0;
  if (link->id.empty() || link->id.size() > 64) std::abort();
  for (char c : link->id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) std::abort();
  }
  auto again = eq::parse_review_link(eq::normalized_launch_url(*link));
  if (!again || !(*again == *link)) std::abort();
  return 0;
}
