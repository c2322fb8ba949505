// The review-link grammar, its canonical text and the launch script the page receives.
#include "lib/review_links.h"

#include "config/app_config.h"
#include "lib/text.h"

namespace eq {

namespace {

// Must stay in lower case: the start of a link is lowered before it is compared with this.
constexpr std::string_view kPrefix = "emberquaint://review/";
constexpr std::size_t kMaxLinkBytes = 240;
constexpr std::size_t kMaxIdBytes = 64;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads "key=value" pieces joined by '&'; each key at most once, values exactly as listed.
bool parse_query(std::string_view query, ReviewLink& link) {
  // A link that ends in a bare '?' is refused.
  if (query.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    // The split is at the first '=', so a second one stays in the value, which then matches none
    // of the listed values.
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = piece.substr(0, eq);
    std::string_view value = piece.substr(eq + 1);
    if (key == "locale") {
      // A locale that is already set means a repeated key, which is refused even when both values
      // agree.
      if (link.locale || (value != "ar" && value != "en")) return false;
      link.locale = std::string(value);
    } else if (key == "theme") {
      if (link.theme || (value != "dark" && value != "light")) return false;
      link.theme = std::string(value);
    } else {
      return false;
    }
    if (amp == std::string_view::npos) return true;
    // After a trailing '&' the next piece is empty and has no '=', so "locale=ar&" is refused.
    start = amp + 1;
  }
}

}  // namespace

std::optional<ReviewLink> parse_review_link(std::string_view text) {
  // Text that is not UTF-8 is never a link.
  if (!is_valid_utf8(text)) return std::nullopt;
  std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  // The limit applies to the trimmed text. The lower bound ensures that a whole prefix is there to
  // compare.
  if (t.size() < kPrefix.size() || t.size() > kMaxLinkBytes) return std::nullopt;
  if (ascii_lower(t.substr(0, kPrefix.size())) != kPrefix) return std::nullopt;
  if (t.find('#') != std::string_view::npos) return std::nullopt;

  std::string_view rest = t.substr(kPrefix.size());
  std::size_t q = rest.find('?');
  // Without a '?' `q` is npos, and the id is all of the rest. A slash after the id is refused by
  // the character check below.
  std::string_view id = rest.substr(0, q);
  if (id.empty() || id.size() > kMaxIdBytes) return std::nullopt;
  for (char c : id)
    if (!is_ascii_alnum(c) && c != '-') return std::nullopt;

  ReviewLink link;
  if (q != std::string_view::npos && !parse_query(rest.substr(q + 1), link)) return std::nullopt;
  // Lowered so that links differing only in the case of the id give the same canonical text.
  link.id = ascii_lower(id);
  return link;
}

// The locale always comes before the theme, so a link ending in "?theme=dark&locale=ar" comes out
// with "?locale=ar&theme=dark". Nothing is escaped here; the fields must hold what
// parse_review_link lets through.
std::string normalized_launch_url(const ReviewLink& link) {
  std::string out(kPrefix);
  out += link.id;
  if (link.locale || link.theme) {
    out += '?';
    if (link.locale) out += "locale=" + *link.locale;
    if (link.locale && link.theme) out += '&';
    if (link.theme) out += "theme=" + *link.theme;
  }
  return out;
}

// The argument must already be a quoted JSON string, as it is inserted as code. The address is
// both stored and sent as an event: a page that is not listening yet can still read the variable.
std::string launch_script(std::string_view json_quoted_url) {
  std::string s = "window.__EMBERQUAINT_LAUNCH_URL__ = ";
  s += json_quoted_url;
  s += ";window.dispatchEvent(new CustomEvent('emberquaint:deep-link', { detail: ";
  s += json_quoted_url;
  s += " }));";
  return s;
}

// Decides the route in open_review_link: an id of exactly 48 hex digits loads the review page
// directly, any other goes to the page as a launch script.
bool is_review_token_id(std::string_view id) {
  if (id.size() != 48) return false;
  for (char c : id)
    if (!is_hex_digit(c)) return false;
  return true;
}

std::string review_page_address(const ReviewLink& link) {
  std::string origin = config::service_origin();
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  // A link without options gives "/en/view/{id}?desktop=1&theme=dark" after the origin, whose
  // trailing slashes were removed to avoid a double one.
  return origin + "/" + link.locale.value_or("en") + "/view/" + ascii_lower(link.id) +
         "?desktop=1&theme=" + link.theme.value_or("dark");
}

}  // namespace eq
