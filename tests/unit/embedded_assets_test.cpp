/*
 * Compares the launcher files built into the program with the served copies in the folder that
 * EQ_LAUNCHER_DIST names at build time. The embedded bytes are Brotli data, so they are
 * decompressed before they are compared or hashed. The script's hash is computed again here from
 * the decompressed bytes, so a changed script with a stale hash fails.
 */
#include "config/embedded_assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <iterator>

#include "platform/compression.h"

#ifndef EQ_LAUNCHER_DIST
#error "the test needs the served launcher files"
#endif

namespace eq::config {
namespace {

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EmbeddedAssets, FourFilesThatDecompressToTheServedFiles) {
  auto set = embedded_asset_set();
  std::vector<std::string> paths;
  for (const auto& [p, bytes] : set.files) {
    paths.push_back(p);
    auto plain = platform::brotli_decompress(bytes);
    ASSERT_TRUE(plain.ok()) << p;
    std::string served = read(std::string(EQ_LAUNCHER_DIST) + p);
    EXPECT_EQ(std::string(plain->begin(), plain->end()), served) << p;
  }
  // The order of the files is checked too, not just which ones are present.
  EXPECT_EQ(paths, (std::vector<std::string>{std::string(kLauncherDocument), std::string(kLauncherScript),
                                             std::string(kLauncherStyles), std::string(kProductMark)}));
}

TEST(EmbeddedAssets, HashSourceIsTheScriptsSha256) {
  auto set = embedded_asset_set();
  ASSERT_EQ(set.global_script_hashes.size(), 1u);
  const std::string& h = set.global_script_hashes[0];
  // The opening quote and "sha256-" take 8 characters, the Base64 of 32 bytes takes 44 and the
  // closing quote 1.
  EXPECT_EQ(h.size(), 53u);
  auto script = platform::brotli_decompress(*set.find(kLauncherScript));
  ASSERT_TRUE(script.ok());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(script->data(), script->size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  EXPECT_EQ(h, "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'");
  ASSERT_EQ(set.page_script_hashes.size(), 1u);
  EXPECT_EQ(set.page_script_hashes[0].first, "/index.html");
  EXPECT_TRUE(set.page_script_hashes[0].second.empty());
}

// 32 x 32 pixels of 4 bytes each make 4096.
TEST(EmbeddedAssets, DefaultWindowIconIs32By32Rgba) { EXPECT_EQ(default_window_icon_rgba().size(), 4096u); }

}  // namespace
}  // namespace eq::config
