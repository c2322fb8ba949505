// The review token, e-mail and viewer-proof checks, applied as the callers apply them:
// token and e-mail trimmed and lower-cased first, the proof as received.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/credential_checks.h"

namespace eq {
namespace {

// The same sixteen digits three times over, 48 in all and already lower case, so normalizing
// leaves the value as it is. The cases below cut or extend it to miss the length by one.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kEmail = "reader@example.com";
// 44 bytes with one '.'.
const std::string kProof = std::string(20, 'A') + "." + std::string(23, 'z');

// There is one verdict for the pair, so a case says something about one value only while the other
// is known to be good. That is why each table below holds its partner fixed at kToken or kEmail.
bool caller_check(const std::string& token, const std::string& email) {
  return is_valid_token_and_email(normalize_token_or_email(token), normalize_token_or_email(email));
}

TEST(CredentialChecks, Token) {
  struct Case {
    const char* what;
    std::string token;
    bool ok;
  };
  // The cases with a wrong character still come to 48 bytes, so the length cannot be what fails
  // them: 47 digits plus 'g', 24 + 1 + 23 around the inner space, and 46 digits plus the two bytes
  // of U+00E9.
  const std::vector<Case> cases = {
      {"48 hex digits", kToken, true},
      {"surrounded by spaces and line breaks", " \r\n" + kToken + "\n\t ", true},
      {"surrounded by Unicode white space", "\u3000" + kToken + "\u00A0", true},
      {"upper case", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", true},
      {"inner space", kToken.substr(0, 24) + " " + kToken.substr(25), false},
      {"47 digits", kToken.substr(1), false},
      {"49 digits", kToken + "0", false},
      {"a 'g'", kToken.substr(1) + "g", false},
      {"a '-'", kToken.substr(1) + "-", false},
      {"non-ASCII", kToken.substr(2) + "\u00e9", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(caller_check(c.token, kEmail), c.ok) << c.what;
  // Unnormalised upper-case hex passes the predicate itself as well.
  EXPECT_TRUE(is_valid_token_and_email("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", kEmail));
}

TEST(CredentialChecks, Email) {
  struct Case {
    const char* what;
    std::string email;
    bool ok;
  };
  const std::string at_end = "@";
  // The limit of 254 bytes applies after trimming: the padded case starts at 258 bytes and still
  // passes. The NUL case passes its length, 9, because a plain literal would end at the NUL.
  // Literals are split after \x7f and \xff because the following 'a' would be read as another hex
  // digit.
  const std::vector<Case> cases = {
      {"plain", kEmail, true},
      {"254 bytes", std::string(253, 'a') + at_end, true},
      {"255 bytes", std::string(254, 'a') + at_end, false},
      {"254 bytes after trimming", "  " + std::string(253, 'a') + at_end + "  ", true},
      {"empty", "", false},
      {"blank only", "   ", false},
      {"no '@'", "reader.example.com", false},
      {"single '@'", "@", true},
      {"several '@'", "@a@b@", true},
      {"inner space", "re ader@example.com", true},
      {"tab", "re\tader@example.com", false},
      {"NUL", std::string("re\0ader@x", 9), false},
      {"DEL", "re\x7f" "ader@example.com", false},
      {"NEL", "re\u0085ader@example.com", false},
      {"U+009F", "re\u009Fader@example.com", false},
      {"no-break space inside", "re\u00A0ader@example.com", true},
      {"other non-ASCII", "rédacteur@exämple.com", true},
      {"upper case", "Reader@Example.COM", true},
      {"not UTF-8", "re\xff" "ader@example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(caller_check(kToken, c.email), c.ok) << c.what;
  EXPECT_EQ(normalize_token_or_email("  Reader@Example.COM\n"), "reader@example.com");
  // The two bytes of the accented capital stay, while COLE and X after it are lowered.
  EXPECT_EQ(normalize_token_or_email("ÉCOLE@X"), "École@x") << "only ASCII letters change";
}

TEST(CredentialChecks, ViewerProof) {
  struct Case {
    const char* what;
    std::string proof;
    bool ok;
  };
  // Cases meant to fail on a character or on the number of dots stay within 44 to 2048 bytes: two
  // dots make 20 + 1 + 20 + 1 + 2 = 44. Either side of the single dot may be empty. A space at an
  // end fails because nothing is trimmed here.
  const std::vector<Case> cases = {
      {"44 bytes", kProof, true},
      {"43 bytes", kProof.substr(1), false},
      {"2048 bytes", std::string(1000, 'a') + "." + std::string(1047, '_'), true},
      {"2049 bytes", std::string(1000, 'a') + "." + std::string(1048, '-'), false},
      {"URL-safe alphabet", "abcXYZ019-_" + std::string(20, 'q') + "." + std::string(20, 'r'), true},
      {"no '.'", std::string(44, 'a'), false},
      {"two '.'", std::string(20, 'a') + "." + std::string(20, 'b') + "." + "cc", false},
      {"only '.' first", "." + std::string(43, 'a'), true},
      {"only '.' last", std::string(43, 'a') + ".", true},
      {"'+'", kProof + "+", false},
      {"'/'", kProof + "/", false},
      {"'='", kProof + "=", false},
      {"leading space", " " + kProof, false},
      {"trailing space", kProof + " ", false},
      {"non-ASCII", kProof + "\u00e9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_viewer_proof(c.proof), c.ok) << c.what;
}

TEST(CredentialChecks, TokenIsTestedBeforeTheEmail) {
  // One bad value beside a good one is enough to refuse the pair, whichever of the two it is.
  EXPECT_FALSE(is_valid_token_and_email("bad", kEmail));
  EXPECT_FALSE(is_valid_token_and_email(kToken, "no-at-sign"));
  EXPECT_TRUE(is_valid_token_and_email(kToken, kEmail));
}

}  // namespace
}  // namespace eq
