// Property: whatever passes the checks has the shape the service requests are built from.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/credential_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  // Split the input into token, e-mail and proof at the first two NULs.
  auto a = all.find('\0');
  auto b = a == std::string_view::npos ? a : all.find('\0', a + 1);
  std::string_view token = all.substr(0, a);
  std::string_view email = a == std::string_view::npos ? std::string_view{} : all.substr(a + 1, b - a - 1);
  std::string_view proof = b == std::string_view::npos ? std::string_view{} : all.substr(b + 1);

  std::string nt = eq::normalize_token_or_email(token);
  std::string ne = eq::normalize_token_or_email(email);
  if (eq::is_valid_token_and_email(nt, ne)) {
    if (nt.size() != 48 || ne.empty() || ne.size() > 254 || ne.find('@') == std::string::npos) std::abort();
    for (char c : nt)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
    for (unsigned char c : ne)
      if (c < 0x20 || c == 0x7f) std::abort();
  }
  if (eq::is_valid_viewer_proof(proof)) {
    int dots = 0;
    for (char c : proof) {
      if (c == '.') ++dots;
      // Nothing that could end a header line or the bearer value.
      if (c == ' ' || c == '\r' || c == '\n' || c == ',' || c == '"') std::abort();
    }
    if (dots != 1 || proof.size() < 44 || proof.size() > 2048) std::abort();
  }
  return 0;
}
