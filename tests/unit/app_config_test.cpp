#include "config/app_config.h"

#include <gtest/gtest.h>

#include <tuple>

#include "config/app_context.h"
#include "config/embedded_assets.h"

namespace eq::config {
namespace {

TEST(AppConfig, PolicyTextWithTheIpcOriginAndTheScriptHash) {
  EXPECT_EQ(content_security_policy("ipc://localhost"),
            "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
            "connect-src 'self' ipc: ipc://localhost");
  EXPECT_EQ(content_security_policy_for_document("ipc://localhost", {"'sha256-abc='"}),
            "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self' "
            "'sha256-abc='; connect-src 'self' ipc: ipc://localhost");
}

TEST(AppConfig, VersionParsing) {
  EXPECT_EQ(version_parse("0.3.26"), (Version{0, 3, 26, "", ""}));
  EXPECT_EQ(version_parse("1.2.3-rc.1+build.5"), (Version{1, 2, 3, "rc.1", "build.5"}));
  for (const char* bad : {"", "1", "1.2", "01.2.3", "1.2.x", "1.2.3-", "1..3"}) EXPECT_FALSE(version_parse(bad)) << bad;
}

TEST(AppConfig, TheOneWindowAndThePackage) {
  auto ctx = build_app_context(embedded_asset_set());
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Emberquaint Secure Viewer");
  EXPECT_EQ(w.user_agent, "EmberquaintSecureViewer/0.3.26");
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1280, 900, 880, 620));
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_TRUE(w.center && w.maximized && w.content_protected);
  EXPECT_FALSE(w.devtools || w.zoom_hotkeys_enabled || w.incognito || w.javascript_disabled);
  EXPECT_EQ(ctx.package.version, (Version{0, 3, 26, "", ""}));
  EXPECT_EQ(ctx.package.package_name, "emberquaint-secure-viewer");
  EXPECT_EQ(ctx.page_api_scripts.size(), 3u);
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(ctx.manifest.allowed.size(), 26u);
  // The service origin carries no trailing '/'.
  EXPECT_NE(service_origin().back(), '/');
  EXPECT_EQ(service_origin().rfind("https://", 0), 0u);
}

}  // namespace
}  // namespace eq::config
