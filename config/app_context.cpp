/*
 * Gathers configuration, icon, page files, access manifest and API scripts into one context, and
 * looks up page files by exact path.
 */
#include "config/app_context.h"

#include "config/launcher_origin.h"

namespace eq::config {

const std::vector<std::uint8_t>* EmbeddedAssets::find(std::string_view path) const {
  for (const auto& [p, bytes] : files)
    if (p == path) return &bytes;
  return nullptr;
}

AppContext build_app_context(EmbeddedAssets assets) {
  AppContext ctx;
  ctx.config = app_config();
  ctx.package = package_info();
  ctx.default_window_icon = WindowIcon{32, 32, default_window_icon_rgba()};
  const std::string origin = service_origin();
  // The page script and the manifest's remote grants take the same origin, so the page's address
  // and its permissions agree.
  if (kTestBuild && origin != kServiceOrigin) assets = with_launcher_origin(std::move(assets), kServiceOrigin, origin);
  ctx.assets = std::move(assets);
  ctx.manifest = build_access_manifest(origin);
  ctx.page_api_scripts = page_api_scripts();
  return ctx;
}

}  // namespace eq::config
