// Every way the approved-file download can fail, crossed with body sizes from empty to 64 MiB:
// the reply code, and a folder that afterwards holds what it held before (plus, on success
// only, the one new file with exactly the sent bytes). No ".part" file may ever remain.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "lib/approved_download.h"
#include "support/test_files.h"
#include "test_service_client.h"
#include "support/commands_fixture.h"

namespace eq {
namespace {

using namespace std::chrono_literals;
using headless::CommandReplyRecord;
using test::ServiceReply;
using test::TestService;
using test::read_file;
namespace fs = std::filesystem;

// The test uses this value twice, as the key under which it registers the service's reply and as
// the command's "token" argument, so both must stay the same string.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kProof = "matrixProofCCCCCCCCCCCCCCCCCCCCCC.DDDDDDDDDDDD";
// The rename clash case spells out the stem and extension of this name by hand in its numbered
// files, so a change here needs the same change there.
const std::string kName = "drill.bin";
constexpr std::uint64_t kMiB = 1024 * 1024;

// A new value needs an entry in fault_name, expected_error and matrix. The switch in the test has
// a default branch, so a missing setup there goes unnoticed by the compiler.
enum class Fault {
  None,
  PickerCancelled,
  PickerFailed,
  FolderGone,
  NoService,
  RefusedWithCode,
  RefusedWithoutCode,
  CreateFails,
  BreakAtStart,
  BreakInMiddle,
  BreakBeforeEnd,
  FolderFull,
  RenameClash,
};

// These strings become part of the generated test names, so they must be unique and hold only
// letters, digits and underscores.
const char* fault_name(Fault f) {
  switch (f) {
    case Fault::None: return "Success";
    case Fault::PickerCancelled: return "PickerCancelled";
    case Fault::PickerFailed: return "PickerFailed";
    case Fault::FolderGone: return "FolderGone";
    case Fault::NoService: return "NoService";
    case Fault::RefusedWithCode: return "RefusedWithCode";
    case Fault::RefusedWithoutCode: return "RefusedWithoutCode";
    case Fault::CreateFails: return "CreateFails";
    case Fault::BreakAtStart: return "BreakAtStart";
    case Fault::BreakInMiddle: return "BreakInMiddle";
    case Fault::BreakBeforeEnd: return "BreakBeforeEnd";
    case Fault::FolderFull: return "FolderFull";
    case Fault::RenameClash: return "RenameClash";
  }
  return "?";
}

struct Case {
  Fault fault;
  std::uint64_t size;
};

std::string size_name(std::uint64_t size);
// gtest finds this by argument lookup and uses it to print the parameter; without it a failing
// case would show raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << fault_name(c.fault) << " with " << size_name(c.size); }

// An empty string stands for success: the test picks its success or error checks by it alone, not
// by the fault.
std::string expected_error(const Case& c) {
  switch (c.fault) {
    case Fault::None: return "";
    case Fault::PickerCancelled: return "download_failed:cancelled";
    case Fault::PickerFailed:
    case Fault::FolderGone:
    case Fault::CreateFails: return "download_failed:folder";
    case Fault::NoService: return "download_failed:network";
    // The same text as the header the test sends, tab included, so the service's reason must come
    // through unchanged.
    case Fault::RefusedWithCode: return "download_failed:Quota spent\tagain";
    case Fault::RefusedWithoutCode: return "download_failed:unavailable";
    case Fault::BreakAtStart:
    case Fault::BreakInMiddle:
    case Fault::BreakBeforeEnd: return "download_failed:interrupted";
    // On the full file system an empty file can still be created, since it needs no data page,
    // while a body of one byte already needs one.
    case Fault::FolderFull: return c.size == 0 ? "" : "download_failed:save";  // nothing to write
    case Fault::RenameClash: return "download_failed:finalize";
  }
  return "?";
}

// The faults that act before the body is asked for do not depend on its size; the others
// run with every size where the fault exists (an empty body cannot break, a 1-byte body
// breaks only at its start).
std::vector<Case> matrix() {
  const std::uint64_t sizes[] = {0, 1, kMiB, 64 * kMiB};
  std::vector<Case> cases;
  for (Fault f : {Fault::PickerCancelled, Fault::PickerFailed, Fault::FolderGone, Fault::NoService})
    cases.push_back({f, kMiB});
  for (std::uint64_t size : sizes) {
    for (Fault f : {Fault::None, Fault::RefusedWithCode, Fault::RefusedWithoutCode, Fault::CreateFails,
                    Fault::FolderFull, Fault::RenameClash})
      cases.push_back({f, size});
    if (size >= 1) cases.push_back({Fault::BreakAtStart, size});
    // For size 1 both size / 2 and size - 1 are 0, which would only repeat BreakAtStart. From 2
    // bytes on, at least one byte arrives before the break.
    if (size >= 2) {
      cases.push_back({Fault::BreakInMiddle, size});
      cases.push_back({Fault::BreakBeforeEnd, size});
    }
  }
  return cases;
}

// Whole MiB only, by integer division: 1 gives "1B" and 64 * kMiB gives "64MiB". Two sizes of one
// fault within the same MiB would get the same test name, which gtest rejects.
std::string size_name(std::uint64_t size) {
  if (size >= kMiB) return std::to_string(size / kMiB) + "MiB";
  return std::to_string(size) + "B";
}

// Name -> content of every entry (small files) or its size (large ones).
using Snapshot = std::map<std::string, std::string>;
// A missing folder gives an empty map, so FolderGone can be compared before and after like the
// other cases. Subfolders are not descended into.
Snapshot snapshot(const std::string& dir) {
  Snapshot s;
  if (!fs::exists(dir)) return s;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto size = e.is_regular_file() ? fs::file_size(e.path()) : 0;
    // Above 4096 bytes only the length is compared, so a 64 MiB file becomes "<67108864 bytes>"
    // and stays out of memory and failure messages. The saved file's content is checked separately
    // in the test.
    s[e.path().filename().string()] = size <= 4096 ? read_file(e.path()) : "<" + std::to_string(size) + " bytes>";
  }
  return s;
}

// A small tmpfs at `dir`, unmounted with the object. Mounting needs root and a kernel that
// lets this sandbox do it; `ok()` says whether it worked.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::string& dir, const std::string& options) : dir_(dir) {
    // The mount point must exist before the mount. It stays behind as a plain folder when mounting
    // fails, and the fixture's clean-up of its root removes it.
    fs::create_directories(dir);
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~ScopedTmpfs() {
    // MNT_DETACH takes the mount out of the tree at once, even if something still holds a file in
    // it open.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool ok() const { return mounted_; }
  bool remount_read_only() {
    // MS_REMOUNT changes the existing mount instead of stacking a new one over it, so files
    // written earlier remain readable.
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// Writes until the file system refuses: afterwards not one more data page is free.
bool fill_up(const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return false;
  // Unbuffered, so each fwrite reaches the file system and a refusal shows at the write that
  // caused it, not at a later flush.
  std::setvbuf(f, nullptr, _IONBF, 0);
  const std::string block(4096, 'f');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
  }
  // Read before the single-byte writes below, which may set errno again. A stop for another reason
  // than a full disk makes the function answer false.
  const bool full = errno == ENOSPC;
  for (char c = 'f'; std::fwrite(&c, 1, 1, f) == 1;) {  // the last partial page as well
  }
  std::fclose(f);
  return full;
}

// One service serves the whole suite, while the temporary folder and any mount are made anew for
// each case.
class DownloadFaultMatrix : public testing::CommandsTest, public ::testing::WithParamInterface<Case> {
 protected:
  static void SetUpTestSuite() {
    service_ = new TestService();
    service_->start();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  void SetUp() override {
    if (!service_->running()) service_->start();  // first: the shell's manifest takes its origin
    CommandsTest::SetUp();
    // The service outlives the case, and the test counts requests exactly, so nothing from the
    // previous case may carry over.
    service_->reset();
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/eq-drill-download-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    folder_ = root_ + "/chosen";
    fs::create_directory(folder_);
  }
  void TearDown() override {
    CommandsTest::TearDown();
    // The order matters: the shell goes first, then the mount, then the tree. A mount still in
    // place under root_ would keep remove_all from deleting its folder.
    tmpfs_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Returns before the command has replied: the reply is awaited only after the test has answered
  // or failed the folder picker.
  std::shared_ptr<headless::RecordingResponder> start() {
    auto o = platform::JsonNode::object();
    o.add("token", platform::JsonNode::string(kToken));
    o.add("email", platform::JsonNode::string("drill@x.io"));
    o.add("viewerProof", platform::JsonNode::string(kProof));
    return shell_->call_command("download_approved_file", platform::json_write(o), "main", service_page());
  }
  bool wait_for_picker() {
    return shell_->run_until([&] { return shell_->pending_folder_pickers() > 0; });
  }

  static TestService* service_;
  std::string root_, folder_;
  std::unique_ptr<ScopedTmpfs> tmpfs_;
};

TestService* DownloadFaultMatrix::service_ = nullptr;

TEST_P(DownloadFaultMatrix, RepliesItsCodeAndLeavesTheFolderAsItWas) {
  const Case c = GetParam();
  std::string chosen = folder_;

  ServiceReply reply;
  reply.body_size = c.size;
  reply.headers = {{"content-disposition", "attachment; filename=" + kName}};
  switch (c.fault) {
    case Fault::RefusedWithCode:
      reply.status = 403;
      reply.headers.push_back({"x-emberquaint-download-error", "Quota spent\tagain"});
      break;
    case Fault::RefusedWithoutCode:
      reply.status = 409;
      break;
    case Fault::BreakAtStart:
      reply.break_after = 0;
      break;
    case Fault::BreakInMiddle:
      reply.break_after = c.size / 2;
      break;
    case Fault::BreakBeforeEnd:
      // Only the last byte is missing: of 1 MiB, 1048575 bytes arrive. A download that is complete
      // but for one byte must still count as interrupted.
      reply.break_after = c.size - 1;
      break;
    case Fault::FolderGone:
      // This path is never created, so both snapshots of it are empty.
      chosen = root_ + "/removed-after-the-choice";
      break;
    case Fault::CreateFails: {
      // A read-only file system: the folder can be read, and nothing can be created in it.
      chosen = root_ + "/read-only";
      tmpfs_ = std::make_unique<ScopedTmpfs>(chosen, "size=64k");
      if (!tmpfs_->ok()) GTEST_SKIP() << "tmpfs cannot be mounted here";
      // The temporary stream closes at the end of this statement. That must happen before the
      // remount, which the kernel refuses while a file is open for writing.
      std::ofstream(chosen + "/already-here.txt") << "kept";
      ASSERT_TRUE(tmpfs_->remount_read_only());
      break;
    }
    case Fault::FolderFull: {
      chosen = root_ + "/full";
      tmpfs_ = std::make_unique<ScopedTmpfs>(chosen, "size=256k");
      if (!tmpfs_->ok()) GTEST_SKIP() << "tmpfs cannot be mounted here";
      ASSERT_TRUE(fill_up(chosen + "/filler"));
      break;
    }
    case Fault::RenameClash: {
      // The name, all of its numbered forms and the last-resort name are taken.
      std::ofstream(folder_ + "/" + kName) << "the user's own file";
      for (int i = 1; i <= 9999; ++i) std::ofstream(folder_ + "/drill (" + std::to_string(i) + ").bin");
      std::ofstream(folder_ + "/Emberquaint-file-" + std::to_string(platform::process_id())) << "also kept";
      break;
    }
    default:
      break;
  }
  if (c.fault == Fault::NoService) service_->stop();
  else service_->download(kToken, reply);

  // Taken after the fault is set up, so the filler or clashing files belong to the baseline, and
  // before the command starts.
  const Snapshot before = snapshot(chosen);
  auto responder = start();
  ASSERT_TRUE(wait_for_picker());
  if (c.fault == Fault::PickerFailed) {
    ASSERT_TRUE(shell_->fail_folder_picker());
  } else {
    ASSERT_TRUE(shell_->answer_folder_picker(c.fault == Fault::PickerCancelled ? std::nullopt
                                                                                : std::optional(chosen)));
  }
  const CommandReplyRecord got = responder->wait(120s);

  const std::string error = expected_error(c);
  Snapshot after = snapshot(chosen);
  for (const auto& [name, content] : after)
    EXPECT_EQ(name.find(".part"), std::string::npos) << "left behind: " << name;
  if (error.empty()) {
    ASSERT_EQ(got.kind, CommandReplyRecord::Kind::Json) << got.error;
    const std::string saved = chosen + "/" + kName;
    EXPECT_EQ(got.json, serialize_download_result({kName, saved}));
    const std::string bytes = read_file(saved);
    EXPECT_EQ(bytes.size(), c.size);
    // Compared inside EXPECT_TRUE so that a mismatch does not print up to 64 MiB of content twice.
    EXPECT_TRUE(bytes == TestService::pattern(0, c.size)) << "the saved bytes differ from the sent ones";
    // With the one allowed new file taken out, success and failure share the comparison with the
    // earlier snapshot below.
    after.erase(kName);
  } else {
    EXPECT_EQ(got.kind, CommandReplyRecord::Kind::Error);
    EXPECT_EQ(got.error, error);
  }
  EXPECT_EQ(after, before);

  const auto requests = c.fault == Fault::NoService ? 0u : service_->requests("/api/").size();
  const bool before_request = c.fault == Fault::PickerCancelled || c.fault == Fault::PickerFailed ||
                              c.fault == Fault::FolderGone;
  if (before_request) {
    EXPECT_EQ(requests, 0u) << "nothing is sent before the folder is accepted";
  } else if (c.fault != Fault::NoService) {
    // Exactly one: neither a refusal nor a broken body may lead to a second request, and
    // CreateFails too shows up only after the request was sent.
    EXPECT_EQ(requests, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Drill, DownloadFaultMatrix, ::testing::ValuesIn(matrix()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Gives names such as BreakInMiddle_64MiB, which can be used in a test
                           // filter.
                           return std::string(fault_name(info.param.fault)) + "_" + size_name(info.param.size);
                         });

}  // namespace
}  // namespace eq
