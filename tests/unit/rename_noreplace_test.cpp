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

#include "lib/download_rename.h"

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
  bool rename_takes_effect = false;  // the rename is made, then answers rename_error
  int lstat_error = 0;
  int unlink_error_for_part = 0;  // removing a name that ends in ".part" fails with this
  std::function<void(const char* path)> before_create;  // another program acting just before
  std::vector<std::string> made;

  // A file system whose renameat2 and link answer these errnos (0: the real call).
  static std::shared_ptr<FakeFileSystem> answering(int renameat2, int link) {
    auto fake = std::make_shared<FakeFileSystem>();
    fake->renameat2_error = renameat2;
    fake->link_error = link;
    return fake;
  }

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
      if (!fake->rename_error) return real.rename(from, to);
      if (fake->rename_takes_effect && real.rename(from, to) != 0) return -1;
      return failing(fake->rename_error);
    };
    c.lstat = [=](const char* path) {
      fake->made.push_back("lstat");
      return fake->lstat_error ? failing(fake->lstat_error) : real.lstat(path);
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

std::string errno_name(int error) { return error == 0 ? "0" : strerrorname_np(error); }

// renameat2's answer x link's answer -> the way taken, or the failure with its errno. EINVAL,
// ENOSYS and EOPNOTSUPP from renameat2 say the flag is not to be had here; EPERM, ENOSYS,
// EOPNOTSUPP and EMLINK from link say this file cannot get a second name here. Every other
// answer keeps its meaning: EEXIST is a taken name, EXDEV another file system.
TEST_F(RenameNoReplace, EachAnswerOfRenameat2AndLinkLeadsToItsWay) {
  struct Row {
    int renameat2;
    int link;
    Calls way;  // the calls made
    int error;  // 0: renamed
  };
  std::vector<Row> rows = {{0, 0, kByRenameat2, 0}};
  for (int e : {EEXIST, EXDEV, EPERM, EACCES, ENOSPC, EROFS, EIO}) rows.push_back({e, 0, kByRenameat2, e});
  for (int missing : {EINVAL, ENOSYS, EOPNOTSUPP}) {
    rows.push_back({missing, 0, kByLink, 0});
    for (int e : {EPERM, ENOSYS, EOPNOTSUPP, EMLINK}) rows.push_back({missing, e, kByReservation, 0});
    for (int e : {EEXIST, EXDEV, EACCES, ENOSPC, EROFS, EIO}) rows.push_back({missing, e, {"renameat2", "link"}, e});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE("renameat2 " + errno_name(row.renameat2) + ", link " + errno_name(row.link));
    fs::remove(dir_ / "a.bin");
    std::ofstream(dir_ / "a.part") << "saved bytes";
    const auto before = folder_state(dir_);
    auto fake = FakeFileSystem::answering(row.renameat2, row.link);
    const Outcome got = run(fake);
    EXPECT_EQ(got.made, row.way);
    if (row.error == 0) {
      EXPECT_EQ(got.result, 0) << std::strerror(got.error);
      EXPECT_EQ(folder_state(dir_), renamed());
    } else {
      EXPECT_EQ(got.result, -1);
      EXPECT_EQ(errno_name(got.error), errno_name(row.error));
      EXPECT_EQ(folder_state(dir_), before);
    }
  }
}

TEST_F(RenameNoReplace, NeverReplacesAFileThatExists) {
  struct Way {
    const char* name;
    int renameat2;
    int link;
  };
  for (const Way& way : {Way{"renameat2", 0, 0}, Way{"hard link", EINVAL, 0}, Way{"reservation", EINVAL, EPERM}}) {
    SCOPED_TRACE(way.name);
    std::ofstream(dir_ / "a.bin") << "the user's file";
    const auto before = folder_state(dir_);
    auto fake = FakeFileSystem::answering(way.renameat2, way.link);
    const Outcome got = run(fake);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(errno_name(got.error), "EEXIST");
    EXPECT_EQ(folder_state(dir_), before);
  }
}

// Another program creates the name after the caller found it free, just before the
// reservation: the reservation fails as a taken name, and that program's file stays.
TEST_F(RenameNoReplace, ANameTakenJustBeforeItsReservationIsLeftToItsOwner) {
  auto fake = FakeFileSystem::answering(EINVAL, EPERM);
  fake->before_create = [](const char* path) { std::ofstream(path) << "another download"; };
  const Outcome got = run(fake);
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(errno_name(got.error), "EEXIST");
  EXPECT_EQ(got.made, (Calls{"renameat2", "link", "create_exclusive"}));
  EXPECT_EQ(folder_state(dir_), (std::map<std::string, std::string>{{"a.bin", "another download"},
                                                                    {"a.part", "saved bytes"},
                                                                    {"neighbour.txt", "another program's file"}}));
}

// The rename over the reservation fails (EEXIST: a file system whose rename never replaces):
// the reservation goes again, and nothing else is touched.
TEST_F(RenameNoReplace, AFailureAfterTheReservationRemovesOnlyTheReservation) {
  for (int error : {EIO, ENOSPC, EACCES, EEXIST}) {
    SCOPED_TRACE(errno_name(error));
    const auto before = folder_state(dir_);
    auto fake = FakeFileSystem::answering(EINVAL, EPERM);
    fake->rename_error = error;
    const Outcome got = run(fake);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(errno_name(got.error), errno_name(error));
    EXPECT_EQ(got.made, (Calls{"renameat2", "link", "create_exclusive", "rename", "lstat", "unlink"}));
    EXPECT_EQ(folder_state(dir_), before);
  }
}

// A rename over the reservation that took effect but answers a failure (a network or FUSE
// file system that timed out waiting for its own reply): the old name is gone, so the file
// is under the new one, which stays, and the rename answers success. Where the old name
// cannot be examined, the new name stays too, and the failure is answered.
TEST_F(RenameNoReplace, ARenameOverTheReservationThatTookEffectKeepsTheFile) {
  for (int error : {EIO, ETIMEDOUT, EINTR}) {
    SCOPED_TRACE(errno_name(error));
    fs::remove(dir_ / "a.bin");
    std::ofstream(dir_ / "a.part") << "saved bytes";
    auto fake = FakeFileSystem::answering(EINVAL, EPERM);
    fake->rename_error = error;
    fake->rename_takes_effect = true;
    const Outcome got = run(fake);
    EXPECT_EQ(got.result, 0) << std::strerror(got.error);
    EXPECT_EQ(got.made, (Calls{"renameat2", "link", "create_exclusive", "rename", "lstat"}));
    EXPECT_EQ(folder_state(dir_), renamed());
  }
  for (bool took_effect : {true, false}) {
    SCOPED_TRACE(took_effect ? "took effect, old name unknown" : "failed, old name unknown");
    fs::remove(dir_ / "a.bin");
    std::ofstream(dir_ / "a.part") << "saved bytes";
    auto fake = FakeFileSystem::answering(EINVAL, EPERM);
    fake->rename_error = EIO;
    fake->rename_takes_effect = took_effect;
    fake->lstat_error = EIO;
    const Outcome got = run(fake);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(errno_name(got.error), "EIO");
    EXPECT_EQ(got.made, (Calls{"renameat2", "link", "create_exclusive", "rename", "lstat"}));
    EXPECT_EQ(folder_state(dir_).count("a.bin"), 1u) << "the name that may hold the file stays";
  }
}

// The link worked, so a failure to remove the old name is no sign of a file system without
// hard links, whatever its errno.
TEST_F(RenameNoReplace, AnOldNameThatCannotBeRemovedAfterTheLinkIsAFailureWithoutASecondName) {
  for (int error : {EACCES, EPERM}) {
    SCOPED_TRACE(errno_name(error));
    auto fake = std::make_shared<FakeFileSystem>();
    fake->renameat2_error = EINVAL;
    fake->unlink_error_for_part = error;
    const auto before = folder_state(dir_);
    const Outcome got = run(fake);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(errno_name(got.error), errno_name(error));
    EXPECT_EQ(got.made, (Calls{"renameat2", "link", "unlink", "unlink"}));
    EXPECT_EQ(folder_state(dir_), before);
  }
}

// The download's search for a free name on a file system without the flag and without hard
// links: a name taken just before its reservation is passed over for the next free one.
Task<Status> fake_rename(std::shared_ptr<FakeFileSystem> fake, Runtime& runtime, std::string from, std::string to) {
  auto step = [fake, from, to]() -> Status {
    if (rename_noreplace(from.c_str(), to.c_str(), FakeFileSystem::calls(fake)) != 0)
      return make_error(std::string("cannot rename: ") + std::strerror(errno));
    return ok_status();
  };
  auto r = co_await task_run_blocking(runtime, std::move(step));
  if (!r) co_return r.error();
  co_return r.value();
}

// The final path, or "failed: " and the error.
Task<std::string> final_path_of(DownloadRename rename, Runtime& runtime, std::string temp, std::string folder,
                                std::string name) {
  auto got = co_await rename_to_free_name(std::move(rename), runtime, std::move(temp), std::move(folder),
                                          std::move(name));
  co_return got ? got.value() : "failed: " + got.error().message;
}

TEST_F(RenameNoReplace, TheDownloadPassesOverANameTakenJustBeforeItsReservation) {
  auto fake = FakeFileSystem::answering(EINVAL, EPERM);
  auto reservations = std::make_shared<int>(0);
  fake->before_create = [reservations](const char* path) {
    if ((*reservations)++ == 0) std::ofstream(path) << "another download";
  };
  Runtime runtime;
  DownloadRename rename = [fake](Runtime& rt, std::string from, std::string to) {
    return fake_rename(fake, rt, std::move(from), std::move(to));
  };
  EXPECT_EQ(task_block_on(runtime, final_path_of(rename, runtime, path("a.part"), dir_.string(), "a.bin")),
            path("a (1).bin"));
  EXPECT_EQ(folder_state(dir_), (std::map<std::string, std::string>{{"a.bin", "another download"},
                                                                    {"a (1).bin", "saved bytes"},
                                                                    {"neighbour.txt", "another program's file"}}));
}

}  // namespace
}  // namespace eq::platform
