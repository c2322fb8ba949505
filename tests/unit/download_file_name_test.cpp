// The saved file's name: from content-disposition, cleaned, and made free in the folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/download_file_name.h"
#include "lib/text.h"
#include "lib/utf8_lossy.h"
#include "platform/os.h"

namespace eq {
namespace {

namespace fs = std::filesystem;

TEST(DownloadFileName, FromContentDisposition) {
  // A header of nullopt stands for a response without one. The first parameter that matches wins,
  // whichever form it has, and matching is exact: another letter case or a space before '=' gives
  // the default name. Separators are dropped rather than cut at, so "..\..\x" becomes "....x".
  // Dots and spaces are then stripped from the end only, which is why ".profile" survives.
  struct Case {
    std::optional<std::string> header;
    std::string name;
  } cases[] = {
      {std::nullopt, "Emberquaint-file"},
      {"attachment", "Emberquaint-file"},
      {"attachment; size=42", "Emberquaint-file"},
      {"attachment; filename=\"report.pdf\"", "report.pdf"},
      {"attachment; filename=report.pdf", "report.pdf"},
      {"attachment; filename=\"\"\"report.pdf\"\"", "report.pdf"},
      {"attachment;filename=a.txt  ", "a.txt"},
      {"attachment; filename*=UTF-8''%E6%97%A5%E6%9C%AC%20report.pdf", "\xE6\x97\xA5\xE6\x9C\xAC report.pdf"},
      {"attachment; filename*=UTF-8''a%FFb.txt", "a\xEF\xBF\xBD" "b.txt"},    // a lone byte becomes U+FFFD
      {"attachment; filename*=UTF-8''100%25%zz+.txt", "100%%zz+.txt"},           // no '+' decoding
      {"attachment; filename=\"first.txt\"; filename*=UTF-8''second.txt", "first.txt"},
      {"attachment; filename*=UTF-8''second.txt; filename=\"first.txt\"", "second.txt"},
      {"attachment; filename=\"a;b.txt\"", "a"},  // ';' splits even inside quotes
      {"attachment; filename=..\\..\\x", "....x"},
      {"attachment; filename=C:\\x", "Cx"},
      {"attachment; filename=\"a/b|c?d*e<f>g\"", "abcdefg"},
      {"attachment; filename=report. . .", "report"},
      {"attachment; filename=\". . .\"", "Emberquaint-file"},
      {"attachment; filename=", "Emberquaint-file"},
      {"attachment; filename=\"\"", "Emberquaint-file"},
      {"attachment; FILENAME=x.txt", "Emberquaint-file"},
      {"attachment; filename = x.txt", "Emberquaint-file"},
      {"attachment; filename*=utf-8''x.txt", "Emberquaint-file"},
      {"attachment; filename*=UTF-8'en'x.txt", "Emberquaint-file"},
      {"attachment; filename=.profile", ".profile"},
      {"attachment; filename*=UTF-8''%E3%80%80x.%E3%80%80.", "x.\xE3\x80\x80"},  // U+3000: White_Space, not a blank
      {"attachment; filename*=UTF-8''%0Aa%09b%7Fc%C2%85d", "abcd"},              // control characters
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_from_content_disposition(c.header), c.name) << *c.header;
}

TEST(DownloadFileName, LongNamesAreCutTo180CharactersAfterCleaning) {
  std::string long_name(200, 'a');
  EXPECT_EQ(file_name_from_content_disposition("attachment; filename=" + long_name), std::string(180, 'a'));
  // Dropped characters do not count; the limit counts characters, not bytes.
  std::string mixed = std::string(10, '|') + std::string(179, 'b') + "\\\\c" + "dd";
  // The ten bars and two backslashes vanish, 179 times 'b' plus the 'c' make 180, and "dd" is cut
  // off.
  EXPECT_EQ(file_name_from_content_disposition("attachment; filename=" + mixed), std::string(179, 'b') + "c");
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "%C3%A9";
  std::string expected;
  for (int i = 0; i < 180; ++i) expected += "\xC3\xA9";
  // 200 two-byte letters are cut to 180, which is 360 bytes, so a clean name can still be too long
  // for a file system.
  EXPECT_EQ(file_name_from_content_disposition("attachment; filename*=UTF-8''" + wide), expected);
  // 10,000 characters of anything still give a bounded, clean name.
  std::string huge(10'000, '.');
  huge[100] = 'z';
  // Leading dots stay and the dots after the 'z' go. With no 'z' nothing is left, and the default
  // name steps in.
  EXPECT_EQ(file_name_from_content_disposition("attachment; filename=" + huge), std::string(100, '.') + "z");
  huge[100] = '.';
  EXPECT_EQ(file_name_from_content_disposition("attachment; filename=" + huge), "Emberquaint-file");
  EXPECT_EQ(file_name_from_content_disposition("attachment; filename=" + std::string(10'000, '/')), "Emberquaint-file");
}

TEST(DownloadFileName, SanitizeKeepsEverythingElse) {
  // This step only drops forbidden characters and cuts. Trimming the end and replacing an empty
  // name are left to file_name_from_content_disposition.
  EXPECT_EQ(sanitize_file_name("  CON .  ", 180), "  CON .  ");
  EXPECT_EQ(sanitize_file_name("abcdef", 3), "abc");
  EXPECT_EQ(sanitize_file_name("a\x01" "b\x1f" "c", 180), "abc");
  EXPECT_EQ(sanitize_file_name("", 180), "");
}

// Bytes that could still begin a valid character are replaced together, as E6 97 is. ED cannot be
// followed by A0, nor F4 by 90, so there each byte gets a U+FFFD of its own.
TEST(Utf8Lossy, ReplacesEachMaximalSubpart) {
  EXPECT_EQ(utf8_lossy("plain"), "plain");
  EXPECT_EQ(utf8_lossy("\xE6\x97\xA5"), "\xE6\x97\xA5");
  EXPECT_EQ(utf8_lossy("\xFF"), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xE6\x97" "a"), "\xEF\xBF\xBD" "a");           // one truncated sequence
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");        // overlong: two
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(utf8_lossy("\xF4\x90\x80\x80"), r + r + r + r);  // beyond U+10FFFF
}

class UniquePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/eq-names-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the file exists before the next
  // check.
  void touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }
  std::string dir_;
};

TEST_F(UniquePathTest, NumbersTakenNames) {
  // The call only proposes a path and creates nothing: asking again gives the same answer until
  // touch takes the name.
  EXPECT_EQ(unique_download_path(dir_, "report.pdf"), dir_ + "/report.pdf");
  EXPECT_EQ(unique_download_path(dir_ + "/", "report.pdf"), dir_ + "/report.pdf");
  touch("report.pdf");
  EXPECT_EQ(unique_download_path(dir_, "report.pdf"), dir_ + "/report (1).pdf");
  touch("report (1).pdf");
  EXPECT_EQ(unique_download_path(dir_, "report.pdf"), dir_ + "/report (2).pdf");
  touch("archive.tar.gz");
  // Only the part after the last dot counts as the extension.
  EXPECT_EQ(unique_download_path(dir_, "archive.tar.gz"), dir_ + "/archive.tar (1).gz");
  touch(".profile");
  // A leading dot starts no extension, so the number goes at the end.
  EXPECT_EQ(unique_download_path(dir_, ".profile"), dir_ + "/.profile (1)");
  touch("Emberquaint-file");
  EXPECT_EQ(unique_download_path(dir_, "Emberquaint-file"), dir_ + "/Emberquaint-file (1)");
  // A link to nothing counts as free; a folder of that name is taken.
  ASSERT_EQ(symlink("/nonexistent/target", (dir_ + "/dangling.txt").c_str()), 0);
  EXPECT_EQ(unique_download_path(dir_, "dangling.txt"), dir_ + "/dangling.txt");
  fs::create_directory(dir_ + "/sub");
  EXPECT_EQ(unique_download_path(dir_, "sub"), dir_ + "/sub (1)");
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Without a '/' rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A clean name may take 720 bytes; the file system takes 255. The stem gives way on a
// character boundary, the extension and the number stay, and the file can be created.
TEST_F(UniquePathTest, LongNamesFitTheFileSystem) {
  const std::size_t limit = platform::file_name_max(dir_);
  // The sizes below are unsigned and subtract from the limit, so a tiny limit would wrap around.
  ASSERT_GE(limit, 40u);
  // Two names are sized from the limit. With 255, the ASCII one has 252 + 4 = 256 bytes, and the
  // exact one has 127 two-byte letters plus one 'x', 255 bytes. An even limit gets two 'x'
  // instead, so the total always matches.
  struct Case {
    const char* what;
    std::string name;
    std::string extension;  // kept whole, '.' included
  } cases[] = {
      {"Arabic", repeat("\xd8\xb9", 180), ""},                         // 360 bytes
      {"Arabic with extension", repeat("\xd8\xb9", 128) + ".pdf", ".pdf"},  // 260 bytes
      {"CJK", repeat("\xe6\x96\x87", 150) + ".tar.gz", ".gz"},
      {"emoji", repeat("\xf0\x9f\x98\x80", 176) + ".txt", ".txt"},
      {"ASCII, one byte over", std::string(limit - 3, 'a') + ".txt", ".txt"},
      {"Arabic exactly at the limit", repeat("\xd8\xb9", (limit - 1) / 2) + std::string((limit - 1) % 2 + 1, 'x'), ""},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder of its own: long names that differ only after the cut share their short forms.
    const std::string dir = dir_ + "/" + std::to_string(++index);
    fs::create_directory(dir);
    auto touch_in = [&](const std::string& name) { std::ofstream(dir + "/" + name) << "x"; };
    const std::string stem = c.name.substr(0, c.name.size() - c.extension.size());
    std::string first = name_of(unique_download_path(dir, c.name));
    ASSERT_LE(first.size(), limit);
    EXPECT_TRUE(is_valid_utf8(first));
    if (c.name.size() <= limit) {
      EXPECT_EQ(first, c.name);
    } else {
      // A character takes at most four bytes, so at most three are lost. With a limit of 255,
      // ".txt" leaves 251 bytes, room for 62 emoji or 248 bytes, and the name has 252.
      EXPECT_GE(first.size(), limit - 3);  // shortened no more than a character needs
    }
    ASSERT_EQ(first.substr(first.size() - c.extension.size()), c.extension);
    // rfind from position 0 tests for a prefix: the shortened stem must be the beginning of the
    // original one.
    EXPECT_EQ(stem.rfind(first.substr(0, first.size() - c.extension.size()), 0), 0u);
    // Creating the file proves that the file system accepts the name, and makes it taken for the
    // second call.
    touch_in(first);
    ASSERT_TRUE(fs::exists(dir + "/" + first));

    // Taken: the numbered form fits too, with its number and extension whole.
    std::string second = name_of(unique_download_path(dir, c.name));
    ASSERT_LE(second.size(), limit);
    EXPECT_TRUE(is_valid_utf8(second));
    EXPECT_EQ(second.substr(second.size() - (" (1)" + c.extension).size()), " (1)" + c.extension);
    EXPECT_EQ(stem.rfind(second.substr(0, second.size() - (" (1)" + c.extension).size()), 0), 0u);
    touch_in(second);
    ASSERT_TRUE(fs::exists(dir + "/" + second));
  }
}

// The arguments are the name, the number, where 0 adds none, and the limit in bytes. The extension
// and number are reserved first: with limit 12, ".pdf" and " (3)" leave four bytes for "abcd".
TEST(DownloadFileName, FittedNames) {
  EXPECT_EQ(fitted_download_name("report.pdf", 0, 255), "report.pdf");
  EXPECT_EQ(fitted_download_name("report.pdf", 12, 255), "report (12).pdf");
  EXPECT_EQ(fitted_download_name("abcdef.pdf", 0, 8), "abcd.pdf");
  EXPECT_EQ(fitted_download_name("abcdef.pdf", 3, 12), "abcd (3).pdf");
  EXPECT_EQ(fitted_download_name("\xd8\xb9\xd8\xb9\xd8\xb9.pdf", 0, 9), "\xd8\xb9\xd8\xb9.pdf");  // not half a letter
  EXPECT_EQ(fitted_download_name("\xd8\xb9\xd8\xb9\xd8\xb9.pdf", 0, 10), "\xd8\xb9\xd8\xb9\xd8\xb9.pdf");
  // The first four bytes are "ab. ", and the space and the dot then come off the end.
  EXPECT_EQ(fitted_download_name("ab. cdef", 0, 4), "ab");  // a cut name does not end in '.' or ' '
  EXPECT_EQ(fitted_download_name(".profile-long", 0, 8), ".profile");
  // The extension alone has 21 bytes, so the name is cut as a whole: 10 less 4 for " (1)" leaves
  // "a.xxxx".
  EXPECT_EQ(fitted_download_name("a." + std::string(20, 'x'), 1, 10), "a.xxxx (1)");  // the extension cannot stay
}

TEST_F(UniquePathTest, AfterAllNumbersTheLastResortName) {
  touch("a.bin");
  // With the plain name this takes every candidate up to 9999. Removing the last one below shows
  // that 9999 itself is still tried.
  for (int i = 1; i <= 9999; ++i) touch("a (" + std::to_string(i) + ").bin");
  EXPECT_EQ(unique_download_path(dir_, "a.bin"), dir_ + "/Emberquaint-file-" + std::to_string(platform::process_id()));
  fs::remove(dir_ + "/a (9999).bin");
  EXPECT_EQ(unique_download_path(dir_, "a.bin"), dir_ + "/a (9999).bin");
}

}  // namespace
}  // namespace eq
