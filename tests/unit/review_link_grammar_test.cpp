// The review-link grammar, its canonical text and the launch script.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/app_config.h"
#include "lib/review_links.h"

namespace eq {
namespace {

// The prefix as the canonical text writes it, in lower case. Being a std::string, it lets the rows
// append literals with '+'.
const std::string P = "emberquaint://review/";

struct LinkCase {
  const char* what;
  std::string text;
  // The parsed parts, or nullopt where the link must be refused.
  std::optional<ReviewLink> expected;
};

// A part left out stays nullopt, which is what the parser must answer for a missing pair: it fills
// in no default.
ReviewLink link(std::string id, std::optional<std::string> locale = std::nullopt,
                std::optional<std::string> theme = std::nullopt) {
  return ReviewLink{std::move(id), std::move(locale), std::move(theme)};
}

// Case is forgiven in the prefix and the id, which is lower-cased, but not in the query's keys and
// values. An id has 1 to 64 ASCII letters, digits or hyphens. The query, if there is a '?', holds
// locale, theme or both, each at most once and in either order; an empty piece, an unknown key or
// a fragment refuses the whole link.
TEST(ReviewLinkGrammar, AcceptsAndRefusesAsTheGrammarSays) {
  const std::string id64(64, 'a');
  // The length limit applies to the trimmed text: 300 spaces, a 24-byte link and 300 line feeds
  // are accepted, while 21 prefix bytes and a 230-byte id make 251 and are refused.
  const std::vector<LinkCase> cases = {
      {"prefix in any case, id lower-cased, blanks trimmed", "  EMBERQUAINT://Review/AbC-123 \t\r\n", link("abc-123")},
      {"Unicode white space trimmed", "\u3000\u00A0" + P + "abc\u2029\u0085", link("abc")},
      {"empty", "", std::nullopt},
      {"white space only", " \t\u3000 ", std::nullopt},
      {"prefix alone", P, std::nullopt},
      {"prefix alone, upper case", "EMBERQUAINT://REVIEW/", std::nullopt},
      {"one-character id", P + "x", link("x")},
      {"64-character id", P + id64, link(id64)},
      {"65-character id", P + std::string(65, 'a'), std::nullopt},
      {"longest link (107 bytes)", P + id64 + "?locale=en&theme=dark", link(id64, "en", "dark")},
      {"long padding is trimmed before the length test", std::string(300, ' ') + P + "abc" + std::string(300, '\n'),
       link("abc")},
      {"over 240 bytes", P + std::string(230, 'a'), std::nullopt},
      {"wrong scheme", "emberquaint:/review/abc", std::nullopt},
      {"text before the prefix", "xemberquaint://review/abc", std::nullopt},
      {"other path", "emberquaint://reviews/abc", std::nullopt},
      {"locale only", P + "abc?locale=ar", link("abc", "ar")},
      {"theme only", P + "abc?theme=light", link("abc", std::nullopt, "light")},
      {"pairs in either order", P + "abc?theme=light&locale=ar", link("abc", "ar", "light")},
      {"empty query", P + "abc?", std::nullopt},
      {"trailing '&'", P + "abc?locale=en&", std::nullopt},
      {"leading '&'", P + "abc?&locale=en", std::nullopt},
      {"doubled '&'", P + "abc?locale=en&&theme=dark", std::nullopt},
      {"piece without '='", P + "abc?locale", std::nullopt},
      {"value in capitals", P + "abc?locale=EN", std::nullopt},
      {"key in capitals", P + "abc?Locale=en", std::nullopt},
      {"theme value in capitals", P + "abc?theme=Dark", std::nullopt},
      {"value with a further '='", P + "abc?locale=en=x", std::nullopt},
      {"empty value", P + "abc?locale=", std::nullopt},
      {"repeated key", P + "abc?locale=en&locale=en", std::nullopt},
      {"repeated theme", P + "abc?theme=dark&theme=light", std::nullopt},
      {"unknown key", P + "abc?lang=en", std::nullopt},
      {"unknown key after a known one", P + "abc?theme=dark&x=1", std::nullopt},
      {"second '?' stays in the query", P + "abc?locale=en?theme=dark", std::nullopt},
      {"fragment", P + "abc#top", std::nullopt},
      {"fragment in the query", P + "abc?locale=en#x", std::nullopt},
      {"underscore in id", P + "ab_c", std::nullopt},
      {"slash after id", P + "abc/", std::nullopt},
      {"dot in id", P + "a.b", std::nullopt},
      {"percent in id", P + "a%41", std::nullopt},
      {"inner blank in id", P + "ab c", std::nullopt},
      {"non-ASCII letter in id", P + "ab\u00e9", std::nullopt},
      {"bytes that are not UTF-8", P + "abc\xff", std::nullopt},
      {"bytes that are not UTF-8 before the link", "\xc3" + P + "abc", std::nullopt},
  };
  for (const auto& c : cases) {
    // Comparing optionals checks refusal and all three parts at once, so a link accepted with a
    // wrong locale fails too.
    EXPECT_EQ(parse_review_link(c.text), c.expected) << c.what << ": [" << c.text << "]";
  }
}

// One link has one text however it was typed, and a missing pair is left out instead of being
// written with a default.
TEST(ReviewLinkGrammar, CanonicalTextPutsLocaleBeforeTheme) {
  EXPECT_EQ(normalized_launch_url(link("abc")), P + "abc");
  EXPECT_EQ(normalized_launch_url(link("abc", "ar", "light")), P + "abc?locale=ar&theme=light");
  EXPECT_EQ(normalized_launch_url(link("abc", "en")), P + "abc?locale=en");
  EXPECT_EQ(normalized_launch_url(link("abc", std::nullopt, "dark")), P + "abc?theme=dark");
  // Parsing and writing together: the blanks go, the prefix and AB-9 become lower case, and the
  // locale moves ahead of the theme.
  auto parsed = parse_review_link(" EMBERQUAINT://REVIEW/AB-9?theme=light&locale=ar ");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(normalized_launch_url(*parsed), P + "ab-9?locale=ar&theme=light");
}

// The argument is already a quoted JavaScript literal and is inserted twice as it is, so the
// caller must do the quoting. The global is set before the event is dispatched, so a listener that
// reads it finds the new link.
TEST(ReviewLinkGrammar, LaunchScriptSetsTheGlobalAndDispatchesTheEvent) {
  EXPECT_EQ(launch_script("\"emberquaint://review/abc\""),
            "window.__EMBERQUAINT_LAUNCH_URL__ = \"emberquaint://review/abc\";"
            "window.dispatchEvent(new CustomEvent('emberquaint:deep-link', { detail: "
            "\"emberquaint://review/abc\" }));");
}

// Narrower than the link grammar, which also takes shorter ids, hyphens and letters past f.
TEST(ReviewLinkGrammar, OnlyFortyEightHexDigitsNameAReviewToken) {
  // Three runs of 16 digits, the middle one in capitals, so both cases must be accepted.
  const std::string hex48 = "0123456789abcdef0123456789ABCDEF0123456789abcdef";
  EXPECT_TRUE(is_review_token_id(hex48));
  EXPECT_FALSE(is_review_token_id(hex48.substr(1)));
  EXPECT_FALSE(is_review_token_id(hex48 + "0"));
  // Dropping one digit before adding the hyphen keeps the length at 48, so only the character can
  // cause the refusal; the next line does the same with 'g', the first letter past the hex digits.
  EXPECT_FALSE(is_review_token_id(hex48.substr(1) + "-"));
  EXPECT_FALSE(is_review_token_id(hex48.substr(1) + "g"));
}

// The defaults, "en" and "dark", enter here and not in the parser. The locale becomes a path
// segment and the theme a query pair.
TEST(ReviewLinkGrammar, ReviewPageAddressUsesDefaultsOnlyForMissingPairs) {
  const std::string id = std::string(48, 'a');
  const std::string origin = config::service_origin();
  EXPECT_EQ(review_page_address(link(id)), origin + "/en/view/" + id + "?desktop=1&theme=dark");
  EXPECT_EQ(review_page_address(link(id, "ar", "light")), origin + "/ar/view/" + id + "?desktop=1&theme=light");
}

}  // namespace
}  // namespace eq
