#include "platform/digest.h"

#include <glib.h>

namespace eq::platform {

// GLib's checksum rather than OpenSSL's: GLib is loaded with the window anyway, and OpenSSL
// is not needed before the first HTTP request (see curl_library.h).
std::string sha256_base64(std::span<const std::uint8_t> data) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, data.data(), static_cast<gssize>(data.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string out(b64);
  g_free(b64);
  return out;
}

}  // namespace eq::platform
