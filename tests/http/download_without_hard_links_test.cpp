// The approved-file download into a real FUSE mount that has neither renameat2's no-replace
// flag nor hard links, as the desktop's network-share mounts, sshfs and exFAT or NTFS through
// FUSE: the pass-through file system of tests/support/no_link_fs.py, mounted and unmounted by
// the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>

#include "lib/approved_download.h"
#include "support/commands_fixture.h"
#include "support/test_files.h"
#include "test_service_client.h"

extern char** environ;

namespace eq {
namespace {

using namespace std::chrono_literals;
using headless::CommandReplyRecord;
using test::read_file;
using test::ServiceReply;
using test::TestService;
namespace fs = std::filesystem;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kProof = "fuseProofCCCCCCCCCCCCCCCCCCCCCCCCC.DDDDDDDDDDDD";

// Waits until `fd` can be read, at most `bound`.
bool readable_within(int fd, std::chrono::milliseconds bound) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(bound.count()));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// The first line that `fd` gives, with its newline; less at its end or after `bound` without
// news. A pipe may hand a line over in pieces (Python writes a print's text and its end apart).
std::string read_line(int fd, std::chrono::milliseconds bound = 60s) {
  std::string line;
  char c = 0;
  while (line.empty() || line.back() != '\n') {
    if (!readable_within(fd, bound)) break;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    line.push_back(c);
  }
  return line;
}

bool mounted_at(const std::string& dir) {
  std::ifstream mounts("/proc/self/mounts");
  for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);)
    if (point == dir) return true;
  return false;
}

// The file system of `backing` at `mount_point`, from `mount` until `unmount` (or the object's
// end). The file system process ends with the mount.
class NoLinkMount {
 public:
  struct Refusal {
    bool lacks_permission = false;  // no /dev/fuse, or this process may not mount
    std::string why;
  };

  ~NoLinkMount() { (void)unmount(); }

  // Returns once the kernel has opened the file system; nothing when it is mounted.
  std::optional<Refusal> mount(const std::string& backing, const std::string& mount_point, const std::string& log) {
    if (::access("/dev/fuse", F_OK) != 0) return Refusal{true, "/dev/fuse is missing"};
    mount_point_ = mount_point;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return Refusal{false, "pipe failed"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string python = EQ_TEST_PYTHON, script = EQ_NO_LINK_FS_SCRIPT, from = backing, at = mount_point;
    char* argv[] = {python.data(), script.data(), from.data(), at.data(), nullptr};
    const int spawned = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    from_fs_ = out[0];
    if (spawned != 0) return Refusal{false, "cannot start " + python};
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));

    if (read_line(from_fs_) == "mounted\n") {
      mounted_ = true;
      return std::nullopt;
    }
    ::kill(pid_, SIGKILL);  // still running only on a fault
    if (mounted_at(mount_point)) (void)::umount2(mount_point.c_str(), MNT_DETACH);
    end_process();
    const std::string said = read_file(log);
    // libfuse and fusermount say why a mount was refused on their error output.
    const bool lacks_permission = said.find("Permission denied") != std::string::npos ||
                                  said.find("Operation not permitted") != std::string::npos;
    return Refusal{lacks_permission, said.empty() ? "the file system did not come up" : said};
  }

  // True when the mount is gone and its process has ended.
  bool unmount() {
    if (pid_ <= 0) return true;
    bool clean = true;
    if (mounted_ && ::umount2(mount_point_.c_str(), 0) != 0) {
      // Mounted through fusermount by a user without the right to unmount.
      pid_t helper = -1;
      std::string tool = "fusermount3", flag = "-u";
      char* argv[] = {tool.data(), flag.data(), mount_point_.data(), nullptr};
      int status = 0;
      clean = posix_spawnp(&helper, tool.c_str(), nullptr, nullptr, argv, environ) == 0 &&
              ::waitpid(helper, &status, 0) == helper && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    mounted_ = false;
    // The file system process ends by itself once its mount has gone; the bound only ends a
    // test whose unmount did not happen.
    pollfd p{pidfd_, POLLIN, 0};
    if (pidfd_ >= 0 && ::poll(&p, 1, 30'000) != 1) {
      clean = false;
      ::kill(pid_, SIGKILL);
      (void)::umount2(mount_point_.c_str(), MNT_DETACH);
    }
    end_process();
    return clean && !mounted_at(mount_point_);
  }

 private:
  void end_process() {
    int status = 0;
    (void)::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (pidfd_ >= 0) ::close(pidfd_);
    if (from_fs_ >= 0) ::close(from_fs_);
    pidfd_ = from_fs_ = -1;
  }

  std::string mount_point_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int from_fs_ = -1;
  bool mounted_ = false;
};

class DownloadWithoutHardLinks : public testing::CommandsTest {
 protected:
  void SetUp() override {
    service.start();  // first: the shell's access manifest takes the service origin
    CommandsTest::SetUp();
    char tmpl[] = "/tmp/eq-fuse-download-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    backing_ = root_ + "/backing";
    folder_ = root_ + "/chosen";
    fs::create_directory(backing_);
    fs::create_directory(folder_);
  }
  void TearDown() override {
    CommandsTest::TearDown();
    mount_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  CommandReplyRecord download(const ServiceReply& reply) {
    service.download(kToken, reply);
    auto o = platform::JsonNode::object();
    o.add("token", platform::JsonNode::string(kToken));
    o.add("email", platform::JsonNode::string("fuse@x.io"));
    o.add("viewerProof", platform::JsonNode::string(kProof));
    auto responder = shell_->call_command("download_approved_file", platform::json_write(o), "main", service_page());
    EXPECT_TRUE(shell_->run_until([&] { return shell_->pending_folder_pickers() > 0; }));
    EXPECT_TRUE(shell_->answer_folder_picker(folder_));
    return responder->wait(60s);
  }
  std::set<std::string> entries(const std::string& dir) const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  TestService service;
  std::string root_, backing_, folder_;
  std::unique_ptr<NoLinkMount> mount_;
};

// The user's file holds the server's name, and another download takes the first numbered
// name between the choice and the rename: the file is saved whole under the next one, and
// neither of the others is touched.
TEST_F(DownloadWithoutHardLinks, SavesTheWholeFileUnderAFreeNameOnAFuseMount) {
  mount_ = std::make_unique<NoLinkMount>();
  if (auto refused = mount_->mount(backing_, folder_, root_ + "/no_link_fs.log")) {
    if (refused->lacks_permission) GTEST_SKIP() << "no FUSE mount possible here: " << refused->why;
    FAIL() << "the FUSE file system did not mount: " << refused->why;
  }
  {
    // The mount is what it stands for.
    const std::string probe = folder_ + "/probe", other = folder_ + "/probe-2";
    std::ofstream(probe) << "x";
    errno = 0;
    EXPECT_EQ(::syscall(SYS_renameat2, AT_FDCWD, probe.c_str(), AT_FDCWD, other.c_str(), RENAME_NOREPLACE), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(::link(probe.c_str(), other.c_str()), -1);
    EXPECT_EQ(errno, EPERM);
    ASSERT_EQ(::unlink(probe.c_str()), 0);
    ASSERT_EQ(entries(folder_), std::set<std::string>{});
  }

  std::ofstream(folder_ + "/report.pdf") << "the user's own file";
  ViewerOptions options;
  auto renames = std::make_shared<int>(0);
  options.download.rename = [renames](platform::Runtime& runtime, std::string from, std::string to) {
    if ((*renames)++ == 0) std::ofstream(to) << "another download";
    return platform::file_rename_async(runtime, std::move(from), std::move(to));
  };
  start_viewer(options);

  const std::uint64_t size = 3'000'000;
  ServiceReply reply;
  reply.body_size = size;
  reply.headers = {{"content-disposition", "attachment; filename=\"report.pdf\""}};
  const CommandReplyRecord got = download(reply);
  ASSERT_EQ(got.kind, CommandReplyRecord::Kind::Json) << got.error;
  EXPECT_EQ(got.json, serialize_download_result({"report.pdf", folder_ + "/report (2).pdf"}));
  EXPECT_EQ(*renames, 2);
  EXPECT_TRUE(read_file(folder_ + "/report (2).pdf") == TestService::pattern(0, size))
      << "the saved bytes differ from the sent ones";
  EXPECT_EQ(read_file(folder_ + "/report.pdf"), "the user's own file");
  EXPECT_EQ(read_file(folder_ + "/report (1).pdf"), "another download");
  EXPECT_EQ(entries(folder_), (std::set<std::string>{"report.pdf", "report (1).pdf", "report (2).pdf"}));

  EXPECT_TRUE(mount_->unmount());
  EXPECT_FALSE(mounted_at(folder_));
  EXPECT_EQ(entries(backing_), (std::set<std::string>{"report.pdf", "report (1).pdf", "report (2).pdf"}));
  EXPECT_EQ(entries(folder_), std::set<std::string>{});
}

}  // namespace
}  // namespace eq
