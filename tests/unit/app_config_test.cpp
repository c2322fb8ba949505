#include "config/app_config.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <tuple>

#include "config/app_context.h"
#include "config/embedded_assets.h"
#include "platform/compression.h"
#include "support/process_settings_restorer.h"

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

// EQ_SERVICE_ORIGIN while it lives.
class ServiceOriginGiven : public test::ScopedEnv {
 public:
  explicit ServiceOriginGiven(const char* value) : ScopedEnv("EQ_SERVICE_ORIGIN", std::string(value)) {}
};

std::string launcher_script(const AppContext& ctx) {
  auto plain = platform::brotli_decompress(*ctx.assets.find(kLauncherScript));
  return plain ? std::string(plain->begin(), plain->end()) : "";
}

// A test build's loopback service listens on a port chosen when it starts and names its
// origin in EQ_SERVICE_ORIGIN: the origin, the access manifest and the launcher page's own
// origin literal (with its hash source) all follow it.
TEST(AppConfig, TestBuildTakesTheServiceOriginFromTheEnvironment) {
  ASSERT_TRUE(kTestBuild);
  const std::string built = kServiceOrigin;
  const std::string moved = "https://localhost:50123";
  {
    ServiceOriginGiven given("https://localhost:50123/");
    EXPECT_EQ(service_origin(), moved);
    const AppContext ctx = build_app_context(embedded_asset_set());
    EXPECT_EQ(ctx.manifest.capability.remote_urls, std::vector<std::string>{moved});
    EXPECT_TRUE(access_check(ctx.manifest, "test_notification", {"main", "main", false, moved + "/en/view/abc"}).ok());
    EXPECT_FALSE(access_check(ctx.manifest, "test_notification", {"main", "main", false, built + "/en/view/abc"}).ok());

    const std::string script = launcher_script(ctx);
    EXPECT_NE(script.find("const SERVICE_ORIGIN = \"" + moved + "\";"), std::string::npos);
    EXPECT_EQ(script.find('"' + built + '"'), std::string::npos);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
    unsigned char b64[64];
    const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    EXPECT_EQ(ctx.assets.global_script_hashes,
              std::vector<std::string>{"'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'"});
    // The other files are served as built.
    const EmbeddedAssets as_built = embedded_asset_set();
    for (std::string_view path : {kLauncherDocument, kLauncherStyles, kProductMark})
      EXPECT_EQ(*ctx.assets.find(path), *as_built.find(path)) << path;
  }
  {
    ServiceOriginGiven empty("");
    EXPECT_EQ(service_origin(), built);
  }
  EXPECT_EQ(service_origin(), built);
  const AppContext ctx = build_app_context(embedded_asset_set());
  EXPECT_EQ(ctx.assets.global_script_hashes, embedded_asset_set().global_script_hashes);
  EXPECT_NE(launcher_script(ctx).find("const SERVICE_ORIGIN = \"" + built + "\";"), std::string::npos);
}

}  // namespace
}  // namespace eq::config
