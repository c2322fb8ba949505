// The two image resources of the plug-in: RCDATA 101 and 102, English (US).
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_host.h"

namespace eqtest {
namespace {

// Copies a resource into a vector, so the bytes outlive the module; a resource that is not found
// gives an empty vector.
std::vector<uint8_t> ResourceBytes(HMODULE module, int id, WORD language) {
  HRSRC resource = FindResourceExW(module, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(id), language);
  if (resource == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, resource);
  const auto* bytes = static_cast<const uint8_t*>(LockResource(loaded));
  return {bytes, bytes + SizeofResource(module, resource)};
}

// A Unix path as Wine's Z: drive shows it.
std::wstring WinePath(const char* unix_path) {
  std::wstring path = L"Z:";
  // Each byte becomes one wide character, which suits plain ASCII paths.
  for (const char* c = unix_path; *c; ++c) path.push_back(*c == '/' ? L'\\' : wchar_t(*c));
  return path;
}

std::vector<uint8_t> FileBytes(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that cannot be opened looks the same as an empty one, so callers have to check for
  // emptiness themselves.
  if (file == INVALID_HANDLE_VALUE) return bytes;
  bytes.resize(GetFileSize(file, nullptr));
  DWORD read = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  // Keeps just the bytes that were really read.
  bytes.resize(read);
  CloseHandle(file);
  return bytes;
}

// The fields of a PNG's leading IHDR chunk that the tests compare.
struct PngHeader {
  uint32_t width;
  uint32_t height;
  int depth;
  int colour_type;
  int interlace;
};

bool ReadPngHeader(const std::vector<uint8_t>& png, PngHeader& header) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The last byte used is at offset 28, hence at least 29 bytes. Shorter data or a wrong signature
  // leaves the header untouched.
  if (png.size() < 29 || !std::equal(kSignature, kSignature + 8, png.begin())) return false;
  // PNG numbers are big-endian: the bytes 00 00 04 E6 give 4 * 256 + 230 = 1254.
  auto be32 = [&](size_t at) {
    return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 |
           png[at + 3];
  };
  header = {be32(16), be32(20), png[24], png[25], png[28]};
  // The signature takes 8 bytes and the chunk length 4, so the chunk's name stands at 12 and its
  // data starts at 16. The header is already filled by now; only the result tells whether it
  // counts.
  return std::string(png.begin() + 12, png.begin() + 16) == "IHDR";
}

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data, the DLL can be searched for resources without running its code.
    module_ = LoadLibraryExW(BesideProgram(L"EmberquaintUI.dll").c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }
  HMODULE module_ = nullptr;
};

// The sublanguage sits above the 10 bits of the primary language: 1 * 1024 + 9 = 1033.
constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

TEST_F(Resources, IllustrationIsTheRgbaPngOf1254Square) {
  ASSERT_EQ(kEnglishUs, 1033);
  std::vector<uint8_t> png = ResourceBytes(module_, 101, kEnglishUs);
  PngHeader header{};
  ASSERT_TRUE(ReadPngHeader(png, header));
  EXPECT_EQ(header.width, 1254u);
  EXPECT_EQ(header.height, 1254u);
  EXPECT_EQ(header.depth, 8);
  EXPECT_EQ(header.colour_type, 6) << "RGBA";
  EXPECT_EQ(header.interlace, 0);
  EXPECT_EQ(png, FileBytes(WinePath(EQ_ILLUSTRATION_PNG_PATH)));
}

TEST_F(Resources, ProductMarkIsTheLaunchersFileByteForByte) {
  std::vector<uint8_t> png = ResourceBytes(module_, 102, kEnglishUs);
  std::vector<uint8_t> mark = FileBytes(WinePath(EQ_MARK_PNG_PATH));
  // Without this check, a missing file and a missing resource would both be empty and compare as
  // equal.
  ASSERT_FALSE(mark.empty()) << EQ_MARK_PNG_PATH;
  EXPECT_EQ(png, mark);
  PngHeader header{};
  ASSERT_TRUE(ReadPngHeader(png, header));
  EXPECT_EQ(header.width, 512u);
  EXPECT_EQ(header.height, 512u);
  EXPECT_EQ(header.colour_type, 6);
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found) {
  reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
  // TRUE keeps the enumeration going, so further languages are collected as well.
  return TRUE;
}

TEST_F(Resources, EachImageIsHeldInEnglishOnly) {
  for (int id : {101, 102}) {
    std::vector<WORD> languages;
    EnumResourceLanguagesW(module_, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(id), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    // Comparing the whole list catches both a missing image, which leaves it empty, and a second
    // language.
    EXPECT_EQ(languages, std::vector<WORD>{kEnglishUs}) << id;
  }
}

}  // namespace
}  // namespace eqtest
