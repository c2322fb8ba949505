// The approved-file download end to end: the page's call through the headless shell, the
// folder picker, the loopback service over TLS and what is left in the chosen folder.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "lib/approved_download.h"
#include "support/process_settings_restorer.h"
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
using test::ScopedSignalDisposition;
using test::ScopedSoftLimit;
namespace fs = std::filesystem;

// 48 hex digits, with letters among them, so that putting it in upper case changes it. Cutting off
// the first two characters leaves 46, which is how a test gets a token that is refused.
const std::string kToken = "fedcba9876543210fedcba9876543210fedcba9876543210";
const std::string kProof = "downloadProofCCCCCCCCCCCCCCCCCCCCC.DDDDDDDDDDDD";

// Gives each test its own service and a fresh directory tree. The folder handed to the picker is a
// child of root_, so a test can place things beside it and see whether a download reached outside
// it.
class ApprovedDownloadTest : public testing::CommandsTest {
 protected:
  void SetUp() override {
    service.start();  // first: the shell's access manifest takes the service origin
    CommandsTest::SetUp();
    // mkdtemp writes the unique name over the trailing X characters, so this has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/eq-download-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    folder_ = root_ + "/chosen";
    fs::create_directory(folder_);
  }
  void TearDown() override {
    CommandsTest::TearDown();
    fs::remove_all(root_);
  }

  // Builds the call's JSON. The defaults form a request that is accepted, so a test replaces only
  // the field it is about.
  static std::string args(const std::string& token = kToken, const std::string& email = "ann@x.io",
                          const std::string& proof = kProof) {
    auto o = platform::JsonNode::object();
    o.add("token", platform::JsonNode::string(token));
    o.add("email", platform::JsonNode::string(email));
    o.add("viewerProof", platform::JsonNode::string(proof));
    return platform::json_write(o);
  }
  // Returns without waiting for the result. The call cannot get past the picker until pick() or a
  // direct answer comes, so waiting on the responder straight away suits only calls refused before
  // the picker.
  std::shared_ptr<headless::RecordingResponder> start(const std::string& json = args()) {
    return shell_->call_command("download_approved_file", json, "main", service_page());
  }
  // Waits for the picker and answers it.
  void pick(std::optional<std::string> folder) {
    // A failed ASSERT returns from pick() only, not from the test that called it, so the caller
    // still goes on to its own wait.
    ASSERT_TRUE(shell_->run_until([&] { return shell_->pending_folder_pickers() > 0; }));
    ASSERT_TRUE(shell_->answer_folder_picker(std::move(folder)));
  }
  // The whole path of one download: set the service's reply, call, choose folder_, wait for the
  // answer. The reply is registered under kToken whatever token the JSON holds, so a differently
  // written token must come down to kToken to get it.
  CommandReplyRecord download(const ServiceReply& reply, const std::string& json = args()) {
    service.download(kToken, reply);
    auto responder = start(json);
    pick(folder_);
    return responder->wait(60s);
  }
  // Lists names without descending into subfolders. The directory iterator leaves out only "." and
  // "..", so a temporary file that starts with a dot is listed too: an empty set means that no
  // such file was left either.
  std::set<std::string> entries(const std::string& dir) const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }
  std::set<std::string> entries() const { return entries(folder_); }

  TestService service;
  std::string root_, folder_;
};

// An empty disposition sends no such header at all, which is the case where the default file name
// is used. The tests compare the saved bytes with TestService::pattern from offset 0.
ServiceReply file_reply(std::uint64_t size, std::string disposition) {
  ServiceReply r;
  r.body_size = size;
  if (!disposition.empty()) r.headers = {{"content-disposition", std::move(disposition)}};
  return r;
}

TEST_F(ApprovedDownloadTest, SavesTheExactBytesUnderAFreeNameAndLeavesTheExistingFileAlone) {
  // The stream is a temporary, closed at the end of the statement, so the content is on disk
  // before the download looks for a free name.
  std::ofstream(folder_ + "/report.pdf") << "the user's own file";
  std::string upper = kToken;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // Blanks around the token and the email, and upper case in both, are accepted: the request
  // checked below carries the plain lower-case forms.
  auto reply = download(file_reply(5'000'000, "attachment; filename=\"report.pdf\""),
                        args(" \n" + upper + "\t", " Ann+Box@X.IO\n"));
  ASSERT_EQ(reply.kind, CommandReplyRecord::Kind::Json) << reply.error;
  const std::string saved = folder_ + "/report (1).pdf";
  // The reply gives two different things: the name the server sent, without a number, and the path
  // really used, with " (1)" before the extension.
  EXPECT_EQ(reply.json, serialize_download_result({"report.pdf", saved}));
  EXPECT_EQ(read_file(saved), TestService::pattern(0, 5'000'000));
  EXPECT_EQ(read_file(folder_ + "/report.pdf"), "the user's own file");
  EXPECT_EQ(entries(), (std::set<std::string>{"report.pdf", "report (1).pdf"}));
  EXPECT_EQ(shell_->folder_picker_titles(), std::vector<std::string>{"Choose where to save the protected file"});

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, TestService::download_path(kToken));
  EXPECT_EQ(r.body, "email=ann%2Bbox%40x.io");
  std::vector<std::string> names;
  for (const auto& [k, v] : r.headers) names.push_back(k);
  // The comparison covers order and letter case as well as the names, so adding, dropping or
  // moving a request header fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "accept", "user-agent", "authorization", "content-type",
                                              "Content-Length"}));
  EXPECT_EQ(r.header("accept"), "application/octet-stream");
  EXPECT_EQ(r.header("user-agent"), "EmberquaintSecureViewer/0.3.19");
  // EXPECT_TRUE on the comparison, because EXPECT_EQ would print both values, and with them the
  // credential, into the log on failure.
  EXPECT_TRUE(r.header("authorization") == "Bearer " + kProof) << "the bearer credential differs";
  EXPECT_EQ(r.header("content-type"), "application/x-www-form-urlencoded");
  // The page's reply must not carry the proof. Looking for its first 20 characters also catches a
  // shortened copy.
  EXPECT_EQ(reply.json.find(kProof.substr(0, 20)), std::string::npos);
}

TEST_F(ApprovedDownloadTest, RefusedInputsShowNoPickerAndSendNothing) {
  // One fault at a time: a blank after the proof, a token of 46 characters, an email without an @.
  // The proof is not trimmed as the token and the email are.
  for (const auto& json : {args(kToken, "ann@x.io", kProof + " "), args(kToken.substr(2)), args(kToken, "nobody")}) {
    auto reply = start(json)->wait();
    EXPECT_EQ(reply.error, "invalid approved download request");
  }
  // A field that is absent gives another error than one with a bad value. Here email and
  // viewerProof are both absent, and the test asks only that the message names email.
  auto missing = start(R"({"token":")" + kToken + R"("})")->wait();
  EXPECT_EQ(missing.kind, CommandReplyRecord::Kind::Error);
  EXPECT_NE(missing.error.find("email"), std::string::npos) << missing.error;
  shell_->drain();
  EXPECT_TRUE(shell_->folder_picker_titles().empty());
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ApprovedDownloadTest, FolderChoiceFailuresComeBeforeAnyRequest) {
  // A good reply stands ready, so a request sent too early would succeed and be recorded. The
  // empty request list at the end shows that the folder is checked first.
  service.download(kToken, file_reply(10, ""));
  auto cancelled = start();
  pick(std::nullopt);
  EXPECT_EQ(cancelled->wait().error, "download_failed:cancelled");

  auto gone = start();
  pick(root_ + "/removed-meanwhile");
  EXPECT_EQ(gone->wait().error, "download_failed:folder");

  // This path exists but is a file: existing is not enough, the choice must be a directory.
  std::ofstream(root_ + "/a-file") << "x";
  auto not_folder = start();
  pick(root_ + "/a-file");
  EXPECT_EQ(not_folder->wait().error, "download_failed:folder");

  auto no_picker = start();
  ASSERT_TRUE(shell_->run_until([&] { return shell_->pending_folder_pickers() > 0; }));
  // The picker itself fails here, which is reported as a folder error and not as a cancellation by
  // the user.
  ASSERT_TRUE(shell_->fail_folder_picker());
  EXPECT_EQ(no_picker->wait().error, "download_failed:folder");

  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(entries().empty());
}

TEST_F(ApprovedDownloadTest, ARefusalNamesTheServicesCodeOrUnavailable) {
  // The header's text is passed on when it is there, not empty and plain ASCII; a blank or a tab
  // inside it is kept. Otherwise the code is "unavailable", whatever the status.
  struct Case {
    int status;
    std::optional<std::string> header;
    std::string error;
  } cases[] = {
      {403, "grant_expired", "download_failed:grant_expired"},
      {403, "Odd Code\twith tab", "download_failed:Odd Code\twith tab"},  // HTTP drops surrounding blanks
      {403, "cancelled", "download_failed:cancelled"},  // used as it stands
      {403, std::nullopt, "download_failed:unavailable"},
      {403, "", "download_failed:unavailable"},
      {403, "caf\xE9", "download_failed:unavailable"},
      {500, std::nullopt, "download_failed:unavailable"},
      {302, std::nullopt, "download_failed:unavailable"},  // a redirect without a place to go
  };
  for (const auto& c : cases) {
    ServiceReply r;
    r.status = c.status;
    r.body = "<html>refused</html>";
    // No value leaves the header out, while an empty string sends it empty. Both must end as
    // "unavailable".
    if (c.header) r.headers = {{"x-emberquaint-download-error", *c.header}};
    auto reply = download(r);
    EXPECT_EQ(reply.error, c.error);
    EXPECT_TRUE(entries().empty());
  }
}

TEST_F(ApprovedDownloadTest, EmptyRepliesSaveEmptyFilesUnderTheDefaultName) {
  ServiceReply no_content;
  no_content.status = 204;
  // 204 has no body and no name, yet counts as a success: an empty file is saved. The 202 below
  // does the same.
  auto first = download(no_content);
  ASSERT_EQ(first.kind, CommandReplyRecord::Kind::Json) << first.error;
  EXPECT_EQ(first.json, serialize_download_result({"Emberquaint-file", folder_ + "/Emberquaint-file"}));
  ServiceReply accepted;
  accepted.status = 202;
  auto second = download(accepted);
  // The default name has no extension, so the number goes at the very end.
  EXPECT_EQ(second.json, serialize_download_result({"Emberquaint-file", folder_ + "/Emberquaint-file (1)"}));
  EXPECT_EQ(entries(), (std::set<std::string>{"Emberquaint-file", "Emberquaint-file (1)"}));
  EXPECT_EQ(fs::file_size(folder_ + "/Emberquaint-file (1)"), 0u);
}

TEST_F(ApprovedDownloadTest, HostileNamesStayInsideTheFolder) {
  // Taken before the loop, with "chosen" already in it. A file that climbed one level up would
  // show as an extra entry when the two listings are compared.
  const auto outside_before = entries(root_);
  // Slashes, backslashes and colons are dropped while dots stay, so ../../escaped.txt becomes
  // ....escaped.txt. Percent codes are decoded before that, so %2F does not survive as a slash. A
  // name with nothing usable left falls back to the default, and 10,000 letters are cut to 180.
  struct Case {
    std::string disposition;
    std::string saved;
  } cases[] = {
      {"attachment; filename=../../escaped.txt", "....escaped.txt"},
      {"attachment; filename=..\\..\\x", "....x"},
      {"attachment; filename=C:\\Windows\\evil.dll", "CWindowsevil.dll"},
      {"attachment; filename*=UTF-8''%2E%2E%2Fup.txt", "..up.txt"},
      {"attachment; filename=\"..\"", "Emberquaint-file"},
      {"attachment; filename=\"/\"", "Emberquaint-file"},
      {"attachment; filename=" + std::string(10'000, 'k'), std::string(180, 'k')},
  };
  for (const auto& c : cases) {
    auto reply = download(file_reply(100, c.disposition));
    ASSERT_EQ(reply.kind, CommandReplyRecord::Kind::Json) << reply.error;
    EXPECT_TRUE(fs::exists(folder_ + "/" + c.saved)) << c.saved;
  }
  EXPECT_EQ(entries(root_), outside_before);
  // Two cases expect the default name, and the existence check for the second is already met by
  // the first one's file. The count shows that the second was saved as well, under another name.
  EXPECT_EQ(entries().size(), std::size(cases));
}

// 128 Arabic letters are 256 bytes of UTF-8, one more than a Linux file name may hold: the
// file is saved under a shortened name, and a second copy under its numbered form.
TEST_F(ApprovedDownloadTest, ANameTooLongForTheFileSystemIsShortenedNotLost) {
  std::string encoded, letters;
  for (int i = 0; i < 128; ++i) {
    // The same letter in two forms: six characters in the header, two bytes in the decoded name.
    encoded += "%D8%B9";
    letters += "\xd8\xb9";
  }
  // 125 letters (250 bytes) and ".pdf"; then 123 letters, " (1)" and ".pdf".
  for (const auto& [numbered, stem_bytes] : {std::pair<std::string, std::size_t>{"", 250}, {" (1)", 246}}) {
    auto reply = download(file_reply(300'000, "attachment; filename*=UTF-8''" + encoded + ".pdf"));
    ASSERT_EQ(reply.kind, CommandReplyRecord::Kind::Json) << reply.error;
    auto result = platform::json_parse(reply.json);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->find("filename")->text, letters + ".pdf");  // the clean name, whole
    const std::string path = result->find("path")->text;
    const std::string saved = path.substr(path.rfind('/') + 1);
    // The limit is in bytes. 250 + 4 for ".pdf" is 254, and 246 + 4 for " (1)" + 4 is 254 too; one
    // more two-byte letter would make 256. The cut must also fall between letters, never inside
    // one.
    EXPECT_LE(saved.size(), 255u);
    EXPECT_EQ(saved, letters.substr(0, stem_bytes) + numbered + ".pdf");
    EXPECT_EQ(read_file(path), TestService::pattern(0, 300'000));
  }
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(ApprovedDownloadTest, ABrokenOrLateBodyLeavesNothingBehind) {
  ServiceReply broken = file_reply(3'000'000, "attachment; filename=a.bin");
  // The service cuts the connection after the first of three million bytes, so part of the body
  // has arrived by then.
  broken.break_after = 1'000'000;
  EXPECT_EQ(download(broken).error, "download_failed:interrupted");
  EXPECT_TRUE(entries().empty());

  ViewerOptions short_limit;
  // The limit covers the whole download and not just a pause between chunks: the slow reply below
  // sends 10 chunks 300 ms apart, about 3 seconds in all, and no single gap comes near 1.5
  // seconds.
  short_limit.download.time_limit = 1500ms;
  start_viewer(short_limit);
  ServiceReply slow = file_reply(200'000, "attachment; filename=a.bin");
  slow.chunk_size = 20'000;
  slow.chunk_delay_ms = 300;
  EXPECT_EQ(download(slow).error, "download_failed:interrupted");
  EXPECT_TRUE(entries().empty());

  ServiceReply silent;
  // Nothing arrives before the limit, not even a status, so the error is "network". Once the reply
  // has begun, running out of time is "interrupted".
  silent.delay_ms = 3000;
  EXPECT_EQ(download(silent).error, "download_failed:network");
  EXPECT_TRUE(entries().empty());
}

TEST_F(ApprovedDownloadTest, AWriteThatFailsIsSaveAndRemovesTheTemporaryFile) {
  // Files of this process may not grow past 1 MiB during this test (the service runs
  // already): a write past it fails instead of raising SIGXFSZ.
  ScopedSignalDisposition no_signal(SIGXFSZ, SIG_IGN);
  // The limit holds for the whole process. It is declared after the signal setting and so undone
  // before it: the signal is still ignored for as long as the limit is in force. The 3,000,000
  // byte body passes 1,048,576 bytes partway, so the failure comes in the middle of writing.
  ScopedSoftLimit small_files(RLIMIT_FSIZE, 1 << 20);
  EXPECT_EQ(download(file_reply(3'000'000, "attachment; filename=big.bin")).error, "download_failed:save");
  EXPECT_TRUE(entries().empty());
}

TEST_F(ApprovedDownloadTest, NoServiceMeansNetwork) {
  // Stopped only now, since SetUp needs the running service for its origin.
  service.stop();
  auto responder = start();
  pick(folder_);
  EXPECT_EQ(responder->wait(60s).error, "download_failed:network");
  EXPECT_TRUE(entries().empty());
}

TEST_F(ApprovedDownloadTest, AFolderThatCannotBeWrittenFailsOnlyAfterTheRequest) {
  ASSERT_EQ(chmod(folder_.c_str(), 0555), 0);
  std::string folder = folder_;
  // Permission bits do not stop root, so the 0555 mode would have no effect there. /proc is a real
  // directory, and so passes the folder check, but no file can be created in it.
  if (access(folder_.c_str(), W_OK) == 0) folder = "/proc";  // root writes anywhere but there
  service.download(kToken, file_reply(10, ""));
  auto responder = start();
  pick(folder);
  EXPECT_EQ(responder->wait(60s).error, "download_failed:folder");
  // The one request shows that the folder was accepted at first and failed only when the file was
  // to be created in it.
  EXPECT_EQ(service.requests().size(), 1u);
  chmod(folder_.c_str(), 0755);
  EXPECT_TRUE(entries().empty());
}

TEST_F(ApprovedDownloadTest, ARenameThatWouldReplaceAFileFailsAndRemovesTheTemporaryFile) {
  // The name, all its numbered forms and the last-resort name are taken.
  std::ofstream(folder_ + "/x.bin") << "keep";
  for (int i = 1; i <= 9999; ++i) std::ofstream(folder_ + "/x (" + std::to_string(i) + ").bin");
  // The shell runs inside the test process, so this process id is the one in the name it tries
  // last.
  const std::string last = "Emberquaint-file-" + std::to_string(platform::process_id());
  std::ofstream(folder_ + "/" + last) << "keep too";
  EXPECT_EQ(download(file_reply(1000, "attachment; filename=x.bin")).error, "download_failed:finalize");
  EXPECT_EQ(read_file(folder_ + "/" + last), "keep too");
  EXPECT_EQ(read_file(folder_ + "/x.bin"), "keep");
  // x.bin, its 9,999 numbered forms and the last-resort name make 10,001. A temporary file left
  // behind would make it 10,002.
  EXPECT_EQ(entries().size(), 10'001u);  // nothing added, nothing lost
}

TEST_F(ApprovedDownloadTest, ATemporaryNameInUseIsNeverShared) {
  // Every temporary name this process could form in the next seconds already exists.
  const std::string prefix = ".emberquaint-" + std::to_string(platform::process_id()) + "-";
  const auto now = platform::clock_unix_millis();
  // The name holds the clock's milliseconds, so 8,000 files cover 8 seconds from now. The download
  // has to form its temporary name within that time for the test to meet a name in use.
  for (std::uint64_t m = now; m < now + 8000; ++m) std::ofstream(folder_ + "/" + prefix + std::to_string(m) + ".part");
  const auto before = entries();
  auto reply = download(file_reply(70'000, "attachment; filename=ok.bin"));
  ASSERT_EQ(reply.kind, CommandReplyRecord::Kind::Json) << reply.error;
  EXPECT_EQ(read_file(folder_ + "/ok.bin"), TestService::pattern(0, 70'000));
  auto after = entries();
  after.erase("ok.bin");
  EXPECT_EQ(after, before);  // the other .part files are as they were (and empty)
  for (const auto& name : after) EXPECT_EQ(fs::file_size(folder_ + "/" + name), 0u);
}

TEST_F(ApprovedDownloadTest, ALinkToNothingAtTheTemporaryNameIsSteppedOver) {
  // Every first temporary name this process could form in the next seconds is a link to
  // nothing: the file is never created through it, and the next name is taken.
  const std::string prefix = ".emberquaint-" + std::to_string(platform::process_id()) + "-";
  const std::string target = root_ + "/nowhere";
  const auto now = platform::clock_unix_millis();
  // The links cover the same 8 seconds of names. A check that follows links would call such a name
  // free, and a plain create would then write to the target outside the folder.
  for (std::uint64_t m = now; m < now + 8000; ++m)
    ASSERT_EQ(symlink(target.c_str(), (folder_ + "/" + prefix + std::to_string(m) + ".part").c_str()), 0);
  const auto before = entries();
  auto reply = download(file_reply(70'000, "attachment; filename=ok.bin"));
  ASSERT_EQ(reply.kind, CommandReplyRecord::Kind::Json) << reply.error;
  EXPECT_EQ(read_file(folder_ + "/ok.bin"), TestService::pattern(0, 70'000));
  // exists() follows links, so it turns true as soon as a file is created through one of them.
  EXPECT_FALSE(fs::exists(target));
  auto after = entries();
  after.erase("ok.bin");
  EXPECT_EQ(after, before);
}

TEST_F(ApprovedDownloadTest, TwoCallsRunTwoDownloads) {
  // Both are in flight together; the second ends later, so it finds the name taken (two
  // renames racing for one free name would end the later one with download_failed:finalize).
  ServiceReply r = file_reply(2'000'000, "attachment; filename=same.bin");
  r.body_delay_ms = 300;
  ServiceReply later = r;
  later.body_delay_ms = 1500;
  // One reply for each of the two requests, the slower one second.
  service.route("POST", TestService::download_path(kToken), std::vector<ServiceReply>{r, later});
  auto first = start();
  auto second = start();
  // Both pickers must be open before either is answered; otherwise the first download could be
  // over before the second begins.
  ASSERT_TRUE(shell_->run_until([&] { return shell_->pending_folder_pickers() == 2; }));
  ASSERT_TRUE(shell_->answer_folder_picker(folder_));
  ASSERT_TRUE(shell_->answer_folder_picker(folder_));
  auto a = first->wait(60s), b = second->wait(60s);
  ASSERT_EQ(a.kind, CommandReplyRecord::Kind::Json) << a.error;
  ASSERT_EQ(b.kind, CommandReplyRecord::Kind::Json) << b.error;
  EXPECT_NE(a.json, b.json);
  EXPECT_EQ(entries(), (std::set<std::string>{"same.bin", "same (1).bin"}));
  EXPECT_EQ(read_file(folder_ + "/same.bin"), read_file(folder_ + "/same (1).bin"));
}

// The final name is chosen, and then the file is renamed to it: a file that takes the name in
// between is left alone, and the download takes the next free name.
TEST_F(ApprovedDownloadTest, ANameTakenBetweenTheChoiceAndTheRenameIsPassedOver) {
  struct Case {
    const char* name;
    int taken_before_renames;  // the first renames each find their target just taken
    bool link_to_nothing;      // same.bin is a link to nothing from the start (free to the choice)
    std::string saved;
  };
  const Case cases[] = {
      {"one name taken", 1, false, "same (1).bin"},
      {"two names taken in turn", 2, false, "same (2).bin"},
      {"a link to nothing at the name", 0, true, "same (1).bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is emptied for each case, because files left by the one before would change which
    // names are free.
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    if (c.link_to_nothing) {
      ASSERT_EQ(symlink((root_ + "/nowhere").c_str(), (folder_ + "/same.bin").c_str()), 0);
    }
    // Shared, because the hook is copied into the viewer's options while the test still reads the
    // list afterwards.
    auto targets = std::make_shared<std::vector<std::string>>();
    ViewerOptions options;
    options.download.rename = [targets, taken = c.taken_before_renames](platform::Runtime& runtime, std::string from,
                                                                        std::string to) {
      targets->push_back(to);
      // The other file appears after the name was chosen and just before the real rename. With two
      // names taken, same.bin and then same (1).bin are filled on the first two calls, and the
      // third call, for same (2).bin, goes through.
      if (static_cast<int>(targets->size()) <= taken) std::ofstream(to) << "another file";
      return platform::file_rename_async(runtime, std::move(from), std::move(to));
    };
    start_viewer(options);
    auto reply = download(file_reply(70'000, "attachment; filename=same.bin"));
    ASSERT_EQ(reply.kind, CommandReplyRecord::Kind::Json) << reply.error;
    EXPECT_EQ(reply.json, serialize_download_result({"same.bin", folder_ + "/" + c.saved}));
    EXPECT_EQ(read_file(folder_ + "/" + c.saved), TestService::pattern(0, 70'000));
    // One call for each name lost and one that succeeds: 2, 3 and 2 calls for the three cases. The
    // link costs a call as well, since the choice sees its name as free and only the rename finds
    // it in use.
    EXPECT_EQ(targets->size(), static_cast<std::size_t>(c.taken_before_renames + 1 + (c.link_to_nothing ? 1 : 0)));
    std::set<std::string> expected{"same.bin", c.saved};
    if (c.taken_before_renames == 2) expected.insert("same (1).bin");
    EXPECT_EQ(entries(), expected);
    // The files that took the names keep their content, so the rename must refuse an existing
    // target and not replace it.
    for (int i = 0; i < c.taken_before_renames; ++i) EXPECT_EQ(read_file(targets->at(i)), "another file");
    if (c.link_to_nothing) {
      EXPECT_TRUE(fs::is_symlink(folder_ + "/same.bin"));
      EXPECT_FALSE(fs::exists(root_ + "/nowhere"));
    }
  }
}

// Holds the first two renames until both have been asked for: two downloads that the server
// names alike finish at the same moment, both having chosen the same free name.
struct RenameTogether {
  // Guards targets, which is filled on the threads that run the blocking step and read by the
  // test.
  std::mutex lock;
  std::condition_variable both;
  std::vector<std::string> targets;

  // A static coroutine that takes self by value: its frame then owns a reference for as long as it
  // is suspended. The lambda that calls it is not a coroutine itself, so none of its captures have
  // to last across a suspension.
  static platform::Task<Status> rename(std::shared_ptr<RenameTogether> self, platform::Runtime& runtime,
                                       std::string from, std::string to) {
    // Takes a copy of the target, because the original is still needed for the real rename
    // afterwards.
    auto meet = [self, to] {
      std::unique_lock hold(self->lock);
      self->targets.push_back(to);
      self->both.notify_all();
      // The first caller sees one target and waits, which releases the lock; the second makes it
      // two, wakes the first and passes. The loser's retry is the third call and skips the wait.
      // Waiting in a blocking task leaves the loop free to bring the second download this far.
      if (self->targets.size() <= 2)  // the bound only ends a test that would hang
        self->both.wait_for(hold, std::chrono::seconds(60), [&] { return self->targets.size() >= 2; });
      return true;
    };
    (void)co_await platform::task_run_blocking(runtime, std::move(meet));
    co_return co_await platform::file_rename_async(runtime, std::move(from), std::move(to));
  }
};

TEST_F(ApprovedDownloadTest, TwoDownloadsFinishingTogetherKeepBothFiles) {
  auto together = std::make_shared<RenameTogether>();
  ViewerOptions options;
  options.download.rename = [together](platform::Runtime& runtime, std::string from, std::string to) {
    return RenameTogether::rename(together, runtime, std::move(from), std::move(to));
  };
  start_viewer(options);
  ServiceReply r = file_reply(2'000'000, "attachment; filename=same.bin");
  service.route("POST", TestService::download_path(kToken), std::vector<ServiceReply>{r, r});
  auto first = start();
  auto second = start();
  ASSERT_TRUE(shell_->run_until([&] { return shell_->pending_folder_pickers() == 2; }));
  ASSERT_TRUE(shell_->answer_folder_picker(folder_));
  ASSERT_TRUE(shell_->answer_folder_picker(folder_));
  auto a = first->wait(60s), b = second->wait(60s);
  ASSERT_EQ(a.kind, CommandReplyRecord::Kind::Json) << a.error;
  ASSERT_EQ(b.kind, CommandReplyRecord::Kind::Json) << b.error;
  {
    std::lock_guard hold(together->lock);
    // At least two and not exactly two, because the download that loses the name asks for another
    // rename with the next one.
    ASSERT_GE(together->targets.size(), 2u);
    EXPECT_EQ(together->targets[0], folder_ + "/same.bin");
    EXPECT_EQ(together->targets[1], folder_ + "/same.bin") << "both chose the one free name";
  }
  // Compared as sets, because either download may win the plain name. What counts is that one
  // reply names each path.
  EXPECT_EQ(std::set<std::string>({a.json, b.json}),
            std::set<std::string>({serialize_download_result({"same.bin", folder_ + "/same.bin"}),
                                   serialize_download_result({"same.bin", folder_ + "/same (1).bin"})}));
  EXPECT_EQ(entries(), (std::set<std::string>{"same.bin", "same (1).bin"}));
  // Both files are checked in full, so neither download may have written over or cut short the
  // other's.
  EXPECT_EQ(read_file(folder_ + "/same.bin"), TestService::pattern(0, 2'000'000));
  EXPECT_EQ(read_file(folder_ + "/same (1).bin"), TestService::pattern(0, 2'000'000));
}

}  // namespace
}  // namespace eq
