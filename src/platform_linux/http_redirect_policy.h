// What the engine decides about request headers and redirects: which headers may be sent,
// whether a reply redirects, and what a followed redirect keeps of the request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http.h"

namespace eq::platform {

std::string_view trim_ows(std::string_view s);
bool has_header(const HttpHeaders& headers, std::string_view name);
void remove_header(HttpHeaders& headers, std::string_view name);
bool is_redirect_status(int status);
// A request header that could smuggle another header or end the head early.
bool unsafe_header(const std::pair<std::string, std::string>& h);
// Scheme, host and port of an absolute URL, for telling whether a redirect leaves the origin.
std::optional<std::string> origin_key(const std::string& url);
std::string scheme_of(std::string_view url);
// Turns `request` into the next hop of a `status` redirect to `location`.
void redirect_request(HttpRequest& request, int status, std::string location);

}  // namespace eq::platform
