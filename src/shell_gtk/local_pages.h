// The launcher files that the shell serves under its own origin, from the embedded asset
// set, decompressed on first use.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded_assets.h"

namespace eq::shell_gtk {

struct LocalResponse {
  int status = 200;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // HTML documents only
  std::vector<std::uint8_t> body;
};

// The file path of a local-origin address ("/" is the launcher document); none for an
// address of another origin.
std::optional<std::string> local_page_path(std::string_view uri, std::string_view local_origin);

std::string content_type_for_path(std::string_view path);

class LocalPages {
 public:
  LocalPages(const config::EmbeddedAssets& assets, std::string ipc_origin);
  // The reply for one request of the local scheme: the file, or 404 for an unknown path.
  LocalResponse respond(std::string_view uri, std::string_view local_origin);

 private:
  const config::EmbeddedAssets& assets_;
  std::string ipc_origin_;
  std::mutex mu_;
  std::map<std::string, std::vector<std::uint8_t>> decompressed_;
};

}  // namespace eq::shell_gtk
