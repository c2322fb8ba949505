/*
 * Builds a review address by parsing origin, locale and token as one URL, then appending the query
 * pairs to its serialized form.
 */
#include "lib/service_review_url.h"

#include "config/app_config.h"
#include "platform/url.h"

namespace eq {

std::optional<std::string> service_review_url(const std::string& token, const std::string& email,
                                              const std::string& name, const std::string& locale,
                                              const std::string& theme, bool approved) {
  auto parsed = platform::url_parse(config::service_origin() + "/" + locale + "/view/" + token);
  if (!parsed) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> query = {{"desktop", "1"}, {"theme", theme}, {"email", email}};
  // An empty name leaves its pair out, while an empty email still adds one.
  if (!name.empty()) query.emplace_back("name", name);
  query.emplace_back("notice", approved ? "approved" : "rejected");
  return platform::url_append_query(platform::url_serialize(parsed.value()), query);
}

}  // namespace eq
