/*
 * Writes the body of the status request and reads the reply strictly into records, from which
 * release_decision draws the verdict. Reading goes from the parsed JSON tree through `fields`,
 * which picks the known members, to type checks on each one; the nested release record takes the
 * same path, and the first error ends the reading. The picked members are pointers into the tree,
 * so the tree must stay alive until their values are copied out.
 */
#include "lib/release_status_records.h"

#include <array>

namespace eq {

namespace {

using platform::JsonNode;

Error invalid(std::string what) { return make_error("invalid type: expected " + std::move(what)); }

// A signed 64-bit integer written without fraction or exponent; -0 is not one.
std::optional<std::int64_t> strict_integer(const JsonNode& node) {
  if (!node.is_number() || node.text == "-0") return std::nullopt;
  return platform::json_integer_literal(node.text);
}

// Checks each member's type as it is met; `seen` catches a repeated known member.
template <std::size_t N>
Result<std::array<const JsonNode*, N>> members_by_name(const JsonNode& object, const std::array<std::string_view, N>& names) {
  // A null pointer means that the member was absent; a member written as JSON null has a node of
  // its own. The readers below rely on this difference.
  std::array<const JsonNode*, N> found{};
  for (const auto& [key, value] : object.members) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key != names[i]) continue;
      if (found[i] != nullptr) return make_error("duplicate field `" + key + "`");
      found[i] = &value;
    }
  }
  return found;
}

// An object is matched by name, an array by position in the order of `names`. The array form must
// have exactly N elements, optional ones included: for the two names of the response, [true,null]
// reads as ok without a release, while [true] is refused.
template <std::size_t N>
Result<std::array<const JsonNode*, N>> fields(const JsonNode& node, const std::array<std::string_view, N>& names,
                                              const std::string& record) {
  if (node.is_object()) return members_by_name(node, names);
  if (node.is_array()) {
    if (node.items.size() < N) return invalid(record + " with " + std::to_string(N) + " elements");
    if (node.items.size() > N) return make_error("trailing elements in " + record);
    std::array<const JsonNode*, N> found{};
    for (std::size_t i = 0; i < N; ++i) found[i] = &node.items[i];
    return found;
  }
  return invalid(record);
}

}  // namespace

std::string serialize_release_status_request(std::string_view email) {
  // The quoting also escapes the address, so a quotation mark in it cannot end the string early.
  return "{\"email\":" + platform::json_quote_string(email) + "}";
}

Result<ReleaseMonitorInfo> deserialize_release_monitor_info(const JsonNode& node) {
  static constexpr std::array<std::string_view, 4> kNames = {"state", "downloadReady", "grantExpiresAt",
                                                             "remainingDownloads"};
  auto f = fields(node, kNames, "struct ReleaseMonitorInfo");
  if (!f) return f.error();
  // The bindings follow the order of kNames; change both together.
  auto [state, ready, expires, remaining] = f.value();
  ReleaseMonitorInfo info;
  if (state == nullptr) return make_error("missing field `state`");
  if (!state->is_string()) return invalid("a string for `state`");
  info.state = state->text;
  if (ready == nullptr) return make_error("missing field `downloadReady`");
  if (!ready->is_bool()) return invalid("a boolean for `downloadReady`");
  info.download_ready = ready->boolean;
  // Absent and null both leave an optional field empty. For the two required members above, null
  // is a type error instead.
  if (expires != nullptr && !expires->is_null()) {
    if (!expires->is_string()) return invalid("a string for `grantExpiresAt`");
    info.grant_expires_at = expires->text;
  }
  if (remaining != nullptr && !remaining->is_null()) {
    auto n = strict_integer(*remaining);
    if (!n) return invalid("i64 for `remainingDownloads`");
    info.remaining_downloads = *n;
  }
  return info;
}

Result<ReleaseMonitorResponse> parse_release_monitor_response(std::string_view body) {
  auto parsed = platform::json_parse(body);
  if (!parsed) return parsed.error();
  static constexpr std::array<std::string_view, 2> kNames = {"ok", "release"};
  auto f = fields(parsed.value(), kNames, "struct ReleaseMonitorResponse");
  if (!f) return f.error();
  auto [ok, release] = f.value();
  ReleaseMonitorResponse response;
  if (ok == nullptr) return make_error("missing field `ok`");
  if (!ok->is_bool()) return invalid("a boolean for `ok`");
  response.ok = ok->boolean;
  if (release != nullptr && !release->is_null()) {
    // An invalid release record fails the whole reply, even when `ok` was read well.
    auto info = deserialize_release_monitor_info(*release);
    if (!info) return info.error();
    response.release = std::move(info.value());
  }
  return response;
}

// No value means that nothing is decided yet, and the monitor keeps polling.
std::optional<bool> release_decision(const ReleaseMonitorResponse& response) {
  if (!response.ok || !response.release) return std::nullopt;
  const auto& r = *response.release;
  // Readiness is tested before the state, so a reply with downloadReady true counts as an approval
  // even if its state is "rejected".
  if (r.download_ready) return true;
  if (r.state == "rejected") return false;
  return std::nullopt;
}

}  // namespace eq
