/*
 * Swaps the service origin inside the compressed launcher script by unpacking it, replacing the
 * first quoted occurrence and packing it again. If the script or the origin is not found, or a
 * compression step fails, the assets come back unchanged.
 */
#include "config/launcher_origin.h"

#include <algorithm>
#include <string>

#include "platform/compression.h"
#include "platform/digest.h"

namespace eq::config {

EmbeddedAssets with_launcher_origin(EmbeddedAssets assets, std::string_view build_origin, std::string_view origin) {
  auto file = std::find_if(assets.files.begin(), assets.files.end(),
                           [](const auto& f) { return f.first == kLauncherScript; });
  if (file == assets.files.end()) return assets;
  auto plain = platform::brotli_decompress(file->second);
  if (!plain) return assets;
  std::string script(plain->begin(), plain->end());
  const std::string quoted = "\"" + std::string(build_origin) + "\"";
  const auto at = script.find(quoted);
  if (at == std::string::npos) return assets;
  script.replace(at, quoted.size(), "\"" + std::string(origin) + "\"");
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(script.data()), script.size());
  auto packed = platform::brotli_compress(bytes);
  if (!packed) return assets;

  // Policy hashes cover the uncompressed script text. The old entry is exchanged along with the
  // file, as a browser refuses a script whose hash no longer matches.
  const std::string old_hash = "'sha256-" + platform::sha256_base64(*plain) + "'";
  std::replace(assets.global_script_hashes.begin(), assets.global_script_hashes.end(), old_hash,
               "'sha256-" + platform::sha256_base64(bytes) + "'");
  file->second = std::move(*packed);
  return assets;
}

}  // namespace eq::config
