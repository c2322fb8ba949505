// The rename that never replaces a file, played on file systems that lack renameat2's
// no-replace flag or hard links: those calls answer what such file systems answer, the rest
// run for real in a scratch folder.
#include "platform_linux/rename_noreplace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>


namespace eq::platform {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Every entry of the folder with its contents.
std::map<std::string, std::string> folder_state(const fs::path& dir) {
  std::map<std::string, std::string> state;
  for (const auto& e : fs::directory_iterator(dir)) state[e.path().filename().string()] = contents(e.path());
  return state;
}

// The system's calls, each made to fail with a chosen errno instead (0: the real call), with
// a record of the calls made.
struct FakeFileSystem {
  int renameat2_error = 0;
  int link_error = 0;
  int rename_error = 0;
  int unlink_error_for_part = 0;  // removing a name that ends in ".part" fails with this
  std::function<void(const char* path)> before_create;  // another program acting just before
  std::vector<std::string> made;

  static RenameCalls calls(std::shared_ptr<FakeFileSystem> fake) {
    const RenameCalls real = system_rename_calls();
    auto failing = [](int error) {
      errno = error;
      return -1;
    };
    RenameCalls c;
    c.rename_noreplace = [=](const char* from, const char* to) {
      fake->made.push_back("renameat2");
      return fake->renameat2_error ? failing(fake->renameat2_error) : real.rename_noreplace(from, to);
    };
    c.link = [=](const char* from, const char* to) {
      fake->made.push_back("link");
      return fake->link_error ? failing(fake->link_error) : real.link(from, to);
    };
    c.create_exclusive = [=](const char* path) {
      fake->made.push_back("create_exclusive");
      if (fake->before_create) fake->before_create(path);
      return real.create_exclusive(path);
    };
    c.rename = [=](const char* from, const char* to) {
      fake->made.push_back("rename");
      return fake->rename_error ? failing(fake->rename_error) : real.rename(from, to);
    };
    c.unlink = [=](const char* path) {
      fake->made.push_back("unlink");
      if (fake->unlink_error_for_part && std::string(path).ends_with(".part"))
        return failing(fake->unlink_error_for_part);
      return real.unlink(path);
    };
    return c;
  }
};

using Calls = std::vector<std::string>;
const Calls kByRenameat2 = {"renameat2"};
const Calls kByLink = {"renameat2", "link", "unlink"};
const Calls kByReservation = {"renameat2", "link", "create_exclusive", "rename"};

class RenameNoReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/eq-rename-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "a.part") << "saved bytes";
    std::ofstream(dir_ / "neighbour.txt") << "another program's file";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  struct Outcome {
    int result;
    int error;
    Calls made;
  };
  Outcome run(const std::shared_ptr<FakeFileSystem>& fake) {
    errno = 0;
    const int result = rename_noreplace(path("a.part").c_str(), path("a.bin").c_str(), FakeFileSystem::calls(fake));
    return {result, result == 0 ? 0 : errno, fake->made};
  }
  std::map<std::string, std::string> renamed() const {
    return {{"a.bin", "saved bytes"}, {"neighbour.txt", "another program's file"}};
  }

  fs::path dir_;
};

TEST_F(RenameNoReplace, AnOldNameThatCannotBeRemovedAfterTheLinkIsAFailureWithoutASecondName) {
  auto fake = std::make_shared<FakeFileSystem>();
  fake->renameat2_error = EINVAL;
  fake->unlink_error_for_part = EACCES;
  const auto before = folder_state(dir_);
  const Outcome got = run(fake);
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.error, EACCES);
  EXPECT_EQ(folder_state(dir_), before);
}

}  // namespace
}  // namespace eq::platform
