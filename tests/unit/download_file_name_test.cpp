// The saved file's name: from content-disposition, cleaned, and made free in the folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/download_file_name.h"
#include "lib/utf8_lossy.h"
#include "platform/os.h"

namespace eq {
namespace {

namespace fs = std::filesystem;

TEST(DownloadFileName, FromContentDisposition) {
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
  EXPECT_EQ(file_name_from_content_disposition("attachment; filename=" + mixed), std::string(179, 'b') + "c");
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "%C3%A9";
  std::string expected;
  for (int i = 0; i < 180; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(file_name_from_content_disposition("attachment; filename*=UTF-8''" + wide), expected);
  // 10,000 characters of anything still give a bounded, clean name.
  std::string huge(10'000, '.');
  huge[100] = 'z';
  EXPECT_EQ(file_name_from_content_disposition("attachment; filename=" + huge), std::string(100, '.') + "z");
  huge[100] = '.';
  EXPECT_EQ(file_name_from_content_disposition("attachment; filename=" + huge), "Emberquaint-file");
  EXPECT_EQ(file_name_from_content_disposition("attachment; filename=" + std::string(10'000, '/')), "Emberquaint-file");
}

TEST(DownloadFileName, SanitizeKeepsEverythingElse) {
  EXPECT_EQ(sanitize_file_name("  CON .  ", 180), "  CON .  ");
  EXPECT_EQ(sanitize_file_name("abcdef", 3), "abc");
  EXPECT_EQ(sanitize_file_name("a\x01" "b\x1f" "c", 180), "abc");
  EXPECT_EQ(sanitize_file_name("", 180), "");
}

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
    char tmpl[] = "/tmp/eq-names-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }
  std::string dir_;
};

TEST_F(UniquePathTest, NumbersTakenNames) {
  EXPECT_EQ(unique_download_path(dir_, "report.pdf"), dir_ + "/report.pdf");
  EXPECT_EQ(unique_download_path(dir_ + "/", "report.pdf"), dir_ + "/report.pdf");
  touch("report.pdf");
  EXPECT_EQ(unique_download_path(dir_, "report.pdf"), dir_ + "/report (1).pdf");
  touch("report (1).pdf");
  EXPECT_EQ(unique_download_path(dir_, "report.pdf"), dir_ + "/report (2).pdf");
  touch("archive.tar.gz");
  EXPECT_EQ(unique_download_path(dir_, "archive.tar.gz"), dir_ + "/archive.tar (1).gz");
  touch(".profile");
  EXPECT_EQ(unique_download_path(dir_, ".profile"), dir_ + "/.profile (1)");
  touch("Emberquaint-file");
  EXPECT_EQ(unique_download_path(dir_, "Emberquaint-file"), dir_ + "/Emberquaint-file (1)");
  // A link to nothing counts as free; a folder of that name is taken.
  ASSERT_EQ(symlink("/nonexistent/target", (dir_ + "/dangling.txt").c_str()), 0);
  EXPECT_EQ(unique_download_path(dir_, "dangling.txt"), dir_ + "/dangling.txt");
  fs::create_directory(dir_ + "/sub");
  EXPECT_EQ(unique_download_path(dir_, "sub"), dir_ + "/sub (1)");
}

TEST_F(UniquePathTest, AfterAllNumbersTheLastResortName) {
  touch("a.bin");
  for (int i = 1; i <= 9999; ++i) touch("a (" + std::to_string(i) + ").bin");
  EXPECT_EQ(unique_download_path(dir_, "a.bin"), dir_ + "/Emberquaint-file-" + std::to_string(platform::process_id()));
  fs::remove(dir_ + "/a (9999).bin");
  EXPECT_EQ(unique_download_path(dir_, "a.bin"), dir_ + "/a (9999).bin");
}

}  // namespace
}  // namespace eq
