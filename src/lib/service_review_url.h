// The service's review page for a review token, with the desktop query keys.
#pragma once

#include <optional>
#include <string>

namespace eq {

// service_origin/locale/view/token?desktop=1&theme=..&email=..[&name=..]&notice=approved|rejected,
// values form-encoded; none when the address does not parse.
std::optional<std::string> service_review_url(const std::string& token, const std::string& email,
                                              const std::string& name, const std::string& locale,
                                              const std::string& theme, bool approved);

}  // namespace eq
