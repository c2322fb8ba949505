// Checks of the review token, the e-mail address and the viewer proof before any of them
// is used in a request to the service.
#pragma once

#include <string>
#include <string_view>

namespace eq {

bool is_valid_token_and_email(std::string_view token, std::string_view email);
bool is_valid_viewer_proof(std::string_view proof);
// What callers do before checking: trim Unicode White_Space, then lower-case ASCII.
std::string normalize_token_or_email(std::string_view text);

}  // namespace eq
