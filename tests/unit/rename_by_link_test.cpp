// The rename for file systems without renameat2: never replaces a file, and never reports
// success while the old name is still there.
#include "platform_linux/rename_by_link.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace eq::platform {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Refuses to remove names that end in ".part", as a file system may.
int unlink_refusing_part(const char* path) {
  if (std::string(path).ends_with(".part")) {
    errno = EACCES;
    return -1;
  }
  return ::unlink(path);
}

class RenameByLink : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/eq-rename-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "a.part") << "saved bytes";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(RenameByLink, MovesTheFileUnderAFreeName) {
  ASSERT_EQ(rename_by_link(path("a.part").c_str(), path("a.bin").c_str(), ::unlink), 0);
  EXPECT_FALSE(fs::exists(dir_ / "a.part"));
  EXPECT_EQ(contents(dir_ / "a.bin"), "saved bytes");
}

TEST_F(RenameByLink, NeverReplacesAFile) {
  std::ofstream(dir_ / "a.bin") << "the user's file";
  errno = 0;
  EXPECT_EQ(rename_by_link(path("a.part").c_str(), path("a.bin").c_str(), ::unlink), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(contents(dir_ / "a.bin"), "the user's file");
  EXPECT_EQ(contents(dir_ / "a.part"), "saved bytes");
}

TEST_F(RenameByLink, AnOldNameThatCannotBeRemovedIsAFailureWithoutASecondName) {
  errno = 0;
  EXPECT_EQ(rename_by_link(path("a.part").c_str(), path("a.bin").c_str(), unlink_refusing_part), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(fs::exists(dir_ / "a.bin"));
  EXPECT_EQ(contents(dir_ / "a.part"), "saved bytes");
}

}  // namespace
}  // namespace eq::platform
