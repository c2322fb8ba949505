// The GTK shell's parts that need no display: the command bridge's request reading and caller
// decision, the local pages, the single-copy hand-over, the sound names and the exit signals.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "config/app_config.h"
#include "config/app_context.h"
#include "shell_gtk/bridge_request.h"
#include "shell_gtk/desktop_notifier.h"
#include "shell_gtk/exit_signals.h"
#include "shell_gtk/local_pages.h"
#include "shell_gtk/main_window.h"
#include "shell_gtk/origins.h"
#include "shell_gtk/single_instance.h"
#include "support/process_settings_restorer.h"

namespace eq::shell_gtk {
namespace {

TEST(BridgeRequest, CommandNameFromTheAddress) {
  struct Case {
    const char* uri;
    const char* name;  // nullptr: refused
  };
  const Case cases[] = {
      {"ipc://localhost/test_notification", "test_notification"},
      {"ipc://localhost/notification%3Anotify", "notification:notify"},
      {"ipc://localhost/notification:notify", "notification:notify"},
      {"ipc://localhost/return_to_launcher?x=1#y", "return_to_launcher"},
      {"ipc://localhost/Test%20Notification", "Test Notification"},
      {"ipc://localhost/%D9%85", "\xd9\x85"},
      // Names no command bears: read as sent, for the access check to refuse.
      {"ipc://localhost/", ""},
      {"ipc://localhost", ""},
      {"ipc://localhost/a%0Ab", "a\nb"},
      {"ipc://localhost/%FF", "%FF"},
      {"ipc://localhost/%C0%AF", "%C0%AF"},
      {"ipc://localhostx/test_notification", nullptr},
      {"ipc://evil/test_notification", nullptr},
      {"https://localhost/test_notification", nullptr},
  };
  for (const auto& c : cases) {
    auto got = bridge_command_name(c.uri);
    if (c.name) {
      ASSERT_TRUE(got) << c.uri;
      EXPECT_EQ(*got, c.name) << c.uri;
    } else {
      EXPECT_FALSE(got) << c.uri;
    }
  }
  using namespace std::string_literals;
  EXPECT_EQ(bridge_command_name("ipc://localhost/a%00b").value(), "a\0b"s);
}

// Empty names and names with control characters get the access refusal, like every name
// that no command bears.
TEST(BridgeRequest, NamesNoCommandBearsGetTheAccessRefusal) {
  const auto manifest = config::build_access_manifest(config::service_origin());
  const config::AccessCaller launcher{"main", "main", true, ""};
  for (const char* uri : {"ipc://localhost/", "ipc://localhost/test_notification%0A", "ipc://localhost/%07",
                          "ipc://localhost/%FF"}) {
    auto name = bridge_command_name(uri);
    ASSERT_TRUE(name) << uri;
    auto st = config::access_check(manifest, *name, launcher);
    ASSERT_FALSE(st.ok()) << uri;
    EXPECT_EQ(st.error().message, "Command " + *name + " not allowed by ACL") << uri;
  }
}

// Who is calling, from the browser-set Origin and the calling web view's own page.
TEST(BridgeRequest, CallerDecision) {
  const std::string service = "https://localhost:47443";
  struct Case {
    const char* what;
    std::optional<std::string> origin;
    std::string view_uri;
    std::optional<std::string> label;
    bool attributed;
    bool local;
  };
  const std::vector<Case> cases = {
      {"launcher page", "eq-app://localhost", "eq-app://localhost/index.html", "main", true, true},
      {"launcher page at its root", "eq-app://localhost", "eq-app://localhost/", "main", true, true},
      {"service page", service, service + "/en/view/abc?desktop=1#x", "main", true, false},
      {"service page as the browser reports it", service, service + "/l?f[a]=1&x=a|b&q=100%#s={a}", "main", true, false},
      {"another origin's page", "https://evil.example", "https://evil.example/", "main", true, false},
      {"foreign frame in a service page", "https://localhost:47444", service + "/en/view/abc", "main", false, false},
      {"service frame in a foreign page", service, "https://evil.example/", "main", false, false},
      {"launcher frame in a foreign page", "eq-app://localhost", "https://evil.example/", "main", false, false},
      {"service request from a launcher view", service, "eq-app://localhost/index.html", "main", false, false},
      {"sandboxed frame", "null", service + "/", "main", false, false},
      {"no Origin header", std::nullopt, service + "/", "main", false, false},
      {"blank page", "null", "about:blank", "main", false, false},
      {"data page", "null", "data:text/html,x", "main", false, false},
      {"look-alike local host", "eq-app://localhost.evil", "eq-app://localhost.evil/index.html", "main", false, false},
      {"local scheme with a port", "eq-app://localhost:80", "eq-app://localhost:80/index.html", "main", false, false},
      {"plain http on the service host", "http://localhost:47443", "http://localhost:47443/", "main", true, false},
      {"not a window's web view", service, service + "/", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    auto caller = bridge_caller(BridgeRequestFacts{c.origin, c.view_uri, c.label}, kLocalOrigin);
    ASSERT_EQ(caller.has_value(), c.attributed) << c.what;
    if (!caller) continue;
    EXPECT_EQ(caller->local, c.local) << c.what;
    EXPECT_EQ(caller->page_url, c.view_uri) << c.what;
    EXPECT_EQ(caller->window_label, c.label) << c.what;
  }
}

// The caller decision and the access manifest together, as the bridge applies them.
TEST(BridgeRequest, OnlyTheLauncherAndTheServiceOriginMayCall) {
  const auto manifest = config::build_access_manifest(config::service_origin());
  auto decide = [&](std::string origin, std::string view) {
    auto caller = bridge_caller(BridgeRequestFacts{origin, view, "main"}, kLocalOrigin);
    if (!caller) return false;
    config::AccessCaller ac{"main", "main", caller->local, caller->page_url};
    return config::access_check(manifest, "test_notification", ac).ok();
  };
  const std::string service = config::service_origin();
  EXPECT_TRUE(decide("eq-app://localhost", "eq-app://localhost/index.html"));
  EXPECT_TRUE(decide(service, service + "/en/view/0123?desktop=1"));
  EXPECT_FALSE(decide("https://localhost:47444", "https://localhost:47444/"));
  EXPECT_FALSE(decide("http://localhost:47443", "http://localhost:47443/"));
  EXPECT_FALSE(decide("https://localhost:47444", service + "/"));
}

TEST(LocalPages, LauncherDocumentWithItsPolicy) {
  const auto assets = config::embedded_asset_set();
  LocalPages pages(assets, std::string(kIpcOrigin));
  for (const char* uri : {"eq-app://localhost/index.html", "eq-app://localhost/", "eq-app://localhost",
                          "eq-app://localhost/index.html?invite=x#top", "eq-app://localhost/index%2Ehtml"}) {
    LocalResponse r = pages.respond(uri, kLocalOrigin);
    ASSERT_EQ(r.status, 200) << uri;
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    ASSERT_TRUE(r.content_security_policy);
    EXPECT_EQ(*r.content_security_policy,
              config::content_security_policy_for_document(kIpcOrigin, assets.global_script_hashes));
  }
  LocalResponse doc = pages.respond("eq-app://localhost/index.html", kLocalOrigin);
  const std::string csp = *doc.content_security_policy;
  const std::string script_src = csp.substr(csp.find("script-src"), csp.find(';', csp.find("script-src")) - csp.find("script-src"));
  EXPECT_EQ(script_src.find("unsafe"), std::string::npos) << script_src;
  EXPECT_NE(csp.find("connect-src 'self' ipc: ipc://localhost"), std::string::npos);
  // The document carries no inline script: every script element loads a file of its own origin.
  const std::string html(doc.body.begin(), doc.body.end());
  std::regex script_tag("<script\\b[^>]*>", std::regex::icase);
  int scripts = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script_tag); it != std::sregex_iterator(); ++it) {
    ++scripts;
    EXPECT_NE(it->str().find(" src=\"/"), std::string::npos) << it->str();
  }
  EXPECT_GE(scripts, 1);
  EXPECT_FALSE(std::regex_search(html, std::regex("\\son[a-z]+\\s*=", std::regex::icase)));
}

TEST(LocalPages, FilesAndRefusals) {
  const auto assets = config::embedded_asset_set();
  LocalPages pages(assets, std::string(kIpcOrigin));
  struct Case {
    std::string uri;
    int status;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"eq-app://localhost" + std::string(config::kLauncherScript), 200, "text/javascript; charset=utf-8"},
      {"eq-app://localhost" + std::string(config::kLauncherStyles), 200, "text/css; charset=utf-8"},
      {"eq-app://localhost" + std::string(config::kProductMark), 200, "image/png"},
      {"eq-app://localhost/missing.js", 404, ""},
      {"eq-app://localhost/../index.html", 404, ""},
      {"eq-app://localhost/assets/../index.html", 404, ""},
      {"eq-app://localhost//index.html", 404, ""},
      {"eq-app://localhost/etc/passwd", 404, ""},
      {"eq-app://other/index.html", 404, ""},
      {"eq-app://localhostx/index.html", 404, ""},
      {"file:///etc/passwd", 404, ""},
  };
  for (const auto& c : cases) {
    LocalResponse r = pages.respond(c.uri, kLocalOrigin);
    EXPECT_EQ(r.status, c.status) << c.uri;
    if (c.status == 200) {
      EXPECT_EQ(r.content_type, c.type) << c.uri;
      EXPECT_FALSE(r.content_security_policy) << c.uri;
      EXPECT_FALSE(r.body.empty()) << c.uri;
    }
  }
  // The PNG arrives decompressed.
  LocalResponse png = pages.respond("eq-app://localhost" + std::string(config::kProductMark), kLocalOrigin);
  ASSERT_GE(png.body.size(), 8u);
  EXPECT_EQ(std::string(png.body.begin() + 1, png.body.begin() + 4), "PNG");
}

TEST(LocalPages, DamagedFileIsAServerError) {
  config::EmbeddedAssets assets;
  assets.files.push_back({"/index.html", {0x01, 0x02, 0x03}});
  LocalPages pages(assets, std::string(kIpcOrigin));
  EXPECT_EQ(pages.respond("eq-app://localhost/index.html", kLocalOrigin).status, 500);
}

TEST(MainWindow, StartAddress) {
  EXPECT_EQ(window_start_url("index.html", "eq-app://localhost"), "eq-app://localhost/index.html");
  EXPECT_EQ(window_start_url("/index.html", "eq-app://localhost"), "eq-app://localhost/index.html");
  EXPECT_EQ(window_start_url("https://example.com/x", "eq-app://localhost"), "https://example.com/x");
}

TEST(Notifications, SoundNames) {
  EXPECT_EQ(sound_theme_name("Default"), "message-new-instant");
  EXPECT_EQ(sound_theme_name("Reminder"), "alarm-clock-elapsed");
  EXPECT_EQ(sound_theme_name("bell"), "bell");
}

TEST(SingleInstance, HandoverMessage) {
  Handover h{{"/opt/My Apps/viewer", "", "emberquaint://review/abc", std::string("a\0b\n\xff", 5), "--x=\"y\""},
             "/home/u/with space"};
  auto back = decode_handover(encode_handover(h));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->arguments, h.arguments);
  EXPECT_EQ(back->working_directory, h.working_directory);

  const std::string bytes = encode_handover(h);
  for (size_t cut : {size_t(0), size_t(3), size_t(6), bytes.size() - 1}) EXPECT_FALSE(decode_handover(bytes.substr(0, cut))) << cut;
  EXPECT_FALSE(decode_handover(bytes + "x"));
  EXPECT_FALSE(decode_handover("XXXX" + bytes.substr(4)));
  // A count far beyond the bytes present is refused before anything is reserved.
  std::string huge = "EQH1";
  huge += std::string("\0\0\0\0", 4);
  huge += std::string("\xff\xff\xff\x7f", 4);
  EXPECT_FALSE(decode_handover(huge));
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/eq-shell-parts-XXXXXX";
    path_ = g_mkdtemp(tmpl);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A later start hands its arguments and folder to the copy that holds the guard; once that
// copy is gone, the next start holds the guard itself.
TEST(SingleInstance, LaterStartHandsOver) {
  TempDir dir;
  GuardOutcome outcome = GuardOutcome::HandedOver;
  auto first = SingleInstance::acquire(dir.path(), "com.example.test", Handover{{"/first"}, "/"}, outcome);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(outcome, GuardOutcome::Held);
  ASSERT_TRUE(*first);

  std::mutex mu;
  std::vector<Handover> received;
  (*first)->listen([&](Handover h, const std::function<bool()>&) {
    std::lock_guard lock(mu);
    received.push_back(std::move(h));
    return true;
  });

  const Handover later{{"/opt/viewer", "emberquaint://review/abc", "with space"}, "/some/where"};
  GuardOutcome later_outcome = GuardOutcome::Held;
  std::optional<std::string> later_error;
  std::thread second([&] {
    auto r = SingleInstance::acquire(dir.path(), "com.example.test", later, later_outcome);
    if (!r) later_error = r.error().message;
  });
  second.join();
  ASSERT_FALSE(later_error) << *later_error;
  EXPECT_EQ(later_outcome, GuardOutcome::HandedOver);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].arguments, later.arguments);
    EXPECT_EQ(received[0].working_directory, later.working_directory);
  }

  first->reset();
  GuardOutcome again_outcome = GuardOutcome::HandedOver;
  auto again = SingleInstance::acquire(dir.path(), "com.example.test", Handover{{"/x"}, "/"}, again_outcome);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again_outcome, GuardOutcome::Held);
  EXPECT_TRUE(*again);
}

// A copy that holds the guard but never says that it has the hand-over: hung (its socket
// accepts nothing), or its socket was removed by a cleaner of the runtime folder. The later
// start gives up within its wait and says why.
TEST(SingleInstance, LaterStartFacingACopyThatDoesNotAnswerGivesUp) {
  for (bool socket_removed : {false, true}) {
    SCOPED_TRACE(socket_removed ? "socket removed" : "copy hung");
    TempDir dir;
    GuardOutcome outcome = GuardOutcome::HandedOver;
    auto first = SingleInstance::acquire(dir.path(), "com.example.test", Handover{{"/first"}, "/"}, outcome);
    ASSERT_TRUE(first) << first.error().message;
    const std::string socket_path = dir.path() + "/com.example.test.sock";
    ASSERT_EQ(::unlink(socket_path.c_str()), 0);
    int hung = -1;
    if (!socket_removed) {
      // In its place, a socket whose owner never gets round to accepting.
      hung = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
      ASSERT_EQ(::bind(hung, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::listen(hung, 4), 0);
    }
    (*first)->listen([](Handover, const std::function<bool()>&) {
      ADD_FAILURE() << "nothing can reach this copy";
      return true;
    });
    const auto started = std::chrono::steady_clock::now();
    auto later = SingleInstance::acquire(dir.path(), "com.example.test", Handover{{"/later"}, "/"}, outcome);
    const auto waited = std::chrono::steady_clock::now() - started;
    if (hung >= 0) ::close(hung);
    ASSERT_FALSE(later);
    EXPECT_EQ(outcome, GuardOutcome::NotAnswering);
    EXPECT_NE(later.error().message.find("already running but not answering"), std::string::npos)
        << later.error().message;
    EXPECT_LE(waited, std::chrono::seconds(kHandoverWaitSeconds + 2)) << "gives up after its own wait";
  }
}

// A copy that is still starting answers at once and gives its verdict once its hook is in
// place: the later start waits for it rather than giving up.
TEST(SingleInstance, LaterStartWaitsForACopyThatIsStillStarting) {
  TempDir dir;
  GuardOutcome outcome = GuardOutcome::HandedOver;
  auto first = SingleInstance::acquire(dir.path(), "com.example.test", Handover{{"/first"}, "/"}, outcome);
  ASSERT_TRUE(first) << first.error().message;
  GuardOutcome later_outcome = GuardOutcome::Held;
  std::optional<Result<std::unique_ptr<SingleInstance>>> later;
  std::thread second([&] {
    later.emplace(SingleInstance::acquire(dir.path(), "com.example.test", Handover{{"/later"}, "/"}, later_outcome));
  });
  // Longer than the wait for a first answer: the start of the first copy is slow.
  std::this_thread::sleep_for(std::chrono::seconds(kHandoverWaitSeconds + 1));
  std::promise<Handover> received;
  (*first)->listen([&](Handover h, const std::function<bool()>&) {
    received.set_value(std::move(h));
    return true;
  });
  second.join();
  ASSERT_TRUE(*later) << later->error().message;
  EXPECT_EQ(later_outcome, GuardOutcome::HandedOver);
  EXPECT_EQ(received.get_future().get().arguments, std::vector<std::string>{"/later"});
}

// A copy that is ended (killed, say) while a later start's link is open: the kernel closes
// its lock and its sockets, in whichever order. The link then ends without a verdict, and the
// guard is free: the later start holds it rather than report a copy that does not answer.
TEST(SingleInstance, LaterStartWhoseCopyEndsWithTheLinkOpenHoldsTheGuard) {
  struct Case {
    const char* name;
    bool said_received;  // the copy had said that it has the hand-over
    bool lock_last;      // the link closes before the lock goes
  };
  for (const Case& c : {Case{"ends before its first answer", false, false},
                        Case{"ends while its verdict is awaited", true, false},
                        Case{"ends with its lock let go last", true, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The running copy, by hand: its lock and its socket, as the guard lays them out.
    const int lock = ::open((dir.path() + "/com.example.test.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir.path() + "/com.example.test.sock").c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 4), 0);

    GuardOutcome later_outcome = GuardOutcome::HandedOver;
    std::optional<Result<std::unique_ptr<SingleInstance>>> later;
    std::thread second([&] {
      later.emplace(SingleInstance::acquire(dir.path(), "com.example.test", Handover{{"/later"}, "/"}, later_outcome));
    });
    const int link = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(link, 0);
    // The whole hand-over is read, as the copy's listener does before it answers.
    const std::string expected = encode_handover(Handover{{"/later"}, "/"});
    std::size_t want = 4 + expected.size();
    char buffer[4096];
    while (want > 0) {
      const ssize_t n = ::read(link, buffer, std::min(want, sizeof buffer));
      ASSERT_GT(n, 0);
      want -= static_cast<std::size_t>(n);
    }
    if (c.said_received) {
      ASSERT_EQ(::write(link, "\x16", 1), 1);
    }
    if (!c.lock_last) ::close(lock);
    ::close(link);
    ::close(listening);
    if (c.lock_last) {
      // Some moments later, well within the later start's own wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ::close(lock);
    }
    second.join();
    EXPECT_EQ(later_outcome, GuardOutcome::Held);
    EXPECT_TRUE(*later && **later) << (*later ? "no guard" : later->error().message);
  }
}

// A copy is ended while a later start's link is open, and the next copy takes the guard at
// once: the later start hands over to that copy rather than wait for a guard that stays held.
TEST(SingleInstance, LaterStartWhoseCopyEndsWithTheLinkOpenHandsOverToTheNextCopy) {
  TempDir dir;
  const std::string socket_path = dir.path() + "/com.example.test.sock";
  // The copies, by hand: the lock stays held from the one to the next.
  const int lock = ::open((dir.path() + "/com.example.test.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  auto listen_on_socket = [&] {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ::unlink(socket_path.c_str());
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(s, 4), 0);
    return s;
  };
  // Accepts a later start and reads its whole hand-over; the link, or -1 when none comes
  // within the time a later start keeps trying.
  auto take_hand_over = [](int listening) {
    pollfd waiting{listening, POLLIN, 0};
    if (::poll(&waiting, 1, kLeavingWaitSeconds * 1000) != 1) return -1;
    const int link = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    std::size_t want = 4 + encode_handover(Handover{{"/later"}, "/"}).size();
    char buffer[4096];
    while (link >= 0 && want > 0) {
      const ssize_t n = ::read(link, buffer, std::min(want, sizeof buffer));
      if (n <= 0) return -1;
      want -= static_cast<std::size_t>(n);
    }
    return link;
  };
  int listening = listen_on_socket();
  GuardOutcome later_outcome = GuardOutcome::NotAnswering;
  std::optional<Result<std::unique_ptr<SingleInstance>>> later;
  std::thread second([&] {
    later.emplace(SingleInstance::acquire(dir.path(), "com.example.test", Handover{{"/later"}, "/"}, later_outcome));
  });
  int link = take_hand_over(listening);
  EXPECT_GE(link, 0);
  EXPECT_EQ(::write(link, "\x16", 1), 1);
  ::close(link);
  ::close(listening);
  // The next copy answers on a socket of its own.
  listening = listen_on_socket();
  link = take_hand_over(listening);
  EXPECT_GE(link, 0);
  EXPECT_EQ(::write(link, "\x16\x06", 2), 2);
  second.join();
  ::close(link);
  ::close(listening);
  ::close(lock);
  EXPECT_EQ(later_outcome, GuardOutcome::HandedOver);
  EXPECT_TRUE(*later && !**later) << (*later ? "holds a guard" : later->error().message);
}

// A later start by hand: it sends its hand-over and reads the copy's answers one by one, so
// that the test knows when the copy has it. Each answer is awaited as long as a later start
// waits for it.
class HandOverByHand {
 public:
  HandOverByHand(const std::string& socket_path, const std::string& link) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const std::string message = encode_handover(Handover{{"/viewer", link}, "/"});
    std::string framed;
    for (int i = 0; i < 4; ++i) framed.push_back(static_cast<char>((message.size() >> (8 * i)) & 0xff));
    framed += message;
    connected_ = connected_ && ::write(fd_, framed.data(), framed.size()) == static_cast<ssize_t>(framed.size());
  }
  ~HandOverByHand() { ::close(fd_); }
  HandOverByHand(const HandOverByHand&) = delete;
  HandOverByHand& operator=(const HandOverByHand&) = delete;

  // The copy has read the hand-over.
  bool received() { return next_answer(kHandoverWaitSeconds) == '\x16'; }
  // The copy's event loop took it.
  bool taken() { return next_answer(kVerdictWaitSeconds) == '\x06'; }

 private:
  char next_answer(int seconds) {
    timeval wait{seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char answer = 0;
    return connected_ && ::read(fd_, &answer, 1) == 1 ? answer : '\0';
  }
  int fd_ = -1;
  bool connected_ = false;
};

// The link of a hand-over, the argument after the program path.
std::string link_of(const Handover& h) { return h.arguments.size() > 1 ? h.arguments[1] : std::string(); }

// Later starts that reach the copy one after another are taken in that order, also those
// that wait for a copy that is still starting or whose event loop is busy: its window ends
// on the newest link.
TEST(SingleInstance, HandOversAreTakenInTheOrderInWhichTheyArrived) {
  // Unordered, which of the waiting starts goes first is the scheduler's choice: a few rounds.
  for (int round = 0; round < 5; ++round)
  for (bool loop_busy : {false, true}) {
    SCOPED_TRACE(testing::Message() << (loop_busy ? "the copy's loop is busy" : "the copy is still starting")
                                    << ", round " << round);
    TempDir dir;
    std::mutex mu;
    std::condition_variable changed;
    std::vector<std::string> taken;  // GUARDED_BY(mu)
    bool loop_free = !loop_busy;     // GUARDED_BY(mu)
    auto free_the_loop = [&] {
      std::lock_guard lock(mu);
      loop_free = true;
      changed.notify_all();
    };
    auto hook = [&](Handover h, const std::function<bool()>&) {
      std::unique_lock lock(mu);
      taken.push_back(link_of(h));
      changed.notify_all();
      changed.wait(lock, [&] { return loop_free; });
      return true;
    };
    GuardOutcome outcome = GuardOutcome::HandedOver;
    auto copy = SingleInstance::acquire(dir.path(), "com.example.test", Handover{{"/first"}, "/"}, outcome);
    ASSERT_TRUE(copy) << copy.error().message;
    // Whatever fails below, the hook is let go before the copy goes.
    std::shared_ptr<void> let_go(nullptr, [&](void*) { free_the_loop(); });
    const std::string socket_path = dir.path() + "/com.example.test.sock";
    std::vector<std::string> expected;
    std::optional<HandOverByHand> holding_the_loop;
    if (loop_busy) {
      (*copy)->listen(hook);
      holding_the_loop.emplace(socket_path, "held");
      ASSERT_TRUE(holding_the_loop->received());
      std::unique_lock lock(mu);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(kVerdictWaitSeconds), [&] { return !taken.empty(); }));
      expected.push_back("held");
    }
    std::vector<std::unique_ptr<HandOverByHand>> starts;
    for (const char* link : {"older", "newer"}) {
      starts.push_back(std::make_unique<HandOverByHand>(socket_path, link));
      ASSERT_TRUE(starts.back()->received()) << link;
      expected.push_back(link);
    }
    if (loop_busy) {
      free_the_loop();
    } else {
      (*copy)->listen(hook);
    }
    if (holding_the_loop) {
      EXPECT_TRUE(holding_the_loop->taken());
    }
    for (auto& start : starts) EXPECT_TRUE(start->taken());
    std::lock_guard lock(mu);
    EXPECT_EQ(taken, expected);
  }
}

// A copy as the program runs one: the guard, and a hook that takes every link until the copy
// quits and refuses them from then on.
struct RunningCopy {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> taken;      // GUARDED_BY(mu)
  std::map<std::string, int> refused;  // GUARDED_BY(mu); how often, by link
  bool quitting = false;               // GUARDED_BY(mu)
  // Last, so that it goes first: its threads use the hook's state.
  std::unique_ptr<SingleInstance> guard;

  // The guard in `dir`, taken as a program's first start takes it.
  void take_guard(const std::string& dir) {
    GuardOutcome outcome = GuardOutcome::HandedOver;
    auto acquired = SingleInstance::acquire(dir, "com.example.test", Handover{{"/first"}, "/"}, outcome);
    ASSERT_TRUE(acquired && *acquired) << (acquired ? "no guard" : acquired.error().message);
    guard = std::move(*acquired);
  }

  void run() {
    guard->listen([this](Handover h, const std::function<bool()>&) {
      std::lock_guard lock(mu);
      changed.notify_all();
      if (quitting) {
        ++refused[link_of(h)];
        return false;
      }
      taken.push_back(link_of(h));
      return true;
    });
  }
  std::vector<std::string> taken_links() {
    std::lock_guard lock(mu);
    return taken;
  }
};

// Later starts at once, each a thread of its own as a process would be. One that ends up
// holding the guard runs as the next copy at once.
class LaterStarts {
 public:
  LaterStarts(const std::string& dir, const std::string& name, int count, RunningCopy& next) {
    for (int i = 0; i < count; ++i) links_.push_back(name + "-" + std::to_string(i));
    outcomes_.resize(links_.size());
    for (std::size_t i = 0; i < links_.size(); ++i)
      threads_.emplace_back([this, &dir, &next, i] {
        GuardOutcome outcome = GuardOutcome::NotAnswering;
        auto r = SingleInstance::acquire(dir, "com.example.test", Handover{{"/viewer", links_[i]}, "/"}, outcome);
        if (r && *r) {
          std::lock_guard lock(mu_);
          holder_ = links_[i];
          next.guard = std::move(*r);
          next.run();
        }
        std::lock_guard lock(mu_);
        outcomes_[i] = {outcome, r ? std::string() : r.error().message};
      });
  }
  ~LaterStarts() { join(); }
  void join() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  const std::vector<std::string>& links() const { return links_; }
  // After `join`: each start's outcome and error, and the link of the start that took over.
  const std::vector<std::pair<GuardOutcome, std::string>>& outcomes() const { return outcomes_; }
  const std::optional<std::string>& holder() const { return holder_; }

 private:
  std::mutex mu_;
  std::vector<std::string> links_;
  std::vector<std::pair<GuardOutcome, std::string>> outcomes_;
  std::optional<std::string> holder_;
  std::vector<std::thread> threads_;
};

// A copy that is quitting takes no hand-over: the later starts are not told they handed
// over; once it has gone, one of them holds the guard and the others hand over to it.
TEST(SingleInstance, LaterStartsMeetingAQuittingCopyTakeOverOnceItHasGone) {
  TempDir dir;
  RunningCopy copy;
  RunningCopy next;
  ASSERT_NO_FATAL_FAILURE(copy.take_guard(dir.path()));
  copy.quitting = true;
  copy.run();
  LaterStarts starts(dir.path(), "later", 2, next);
  {
    std::unique_lock lock(copy.mu);
    ASSERT_TRUE(copy.changed.wait_for(lock, std::chrono::seconds(kVerdictWaitSeconds),
                                      [&] { return copy.refused.size() == 2; }));
  }
  copy.guard.reset();
  starts.join();
  ASSERT_TRUE(starts.holder()) << "a later start took over";
  for (std::size_t i = 0; i < 2; ++i) {
    const bool holder = starts.links()[i] == *starts.holder();
    EXPECT_EQ(starts.outcomes()[i].first, holder ? GuardOutcome::Held : GuardOutcome::HandedOver)
        << starts.links()[i] << ": " << starts.outcomes()[i].second;
    if (!holder) {
      EXPECT_EQ(next.taken_links(), std::vector<std::string>{starts.links()[i]});
    }
  }
}

// Bursts of later starts while the copy starts (longer than a later start waits for an
// answer), while it runs, and while it quits with its stop held long: every start ends
// handed over or, once the quitting copy has gone, holding the guard itself, and no link is
// lost. None is told that the copy does not answer while one does.
TEST(SingleInstance, BurstsOfLaterStartsWhileTheCopyStartsRunsAndQuits) {
  constexpr int kBurst = 6;
  TempDir dir;
  RunningCopy copy;
  RunningCopy next;
  ASSERT_NO_FATAL_FAILURE(copy.take_guard(dir.path()));

  auto expect_handed_over = [](const LaterStarts& starts) {
    for (std::size_t i = 0; i < starts.links().size(); ++i)
      EXPECT_EQ(starts.outcomes()[i].first, GuardOutcome::HandedOver)
          << starts.links()[i] << ": " << starts.outcomes()[i].second;
  };
  {
    SCOPED_TRACE("while the copy starts");
    LaterStarts starts(dir.path(), "starting", kBurst, next);
    // The copy's start takes longer than a later start waits for a first answer.
    std::this_thread::sleep_for(std::chrono::seconds(kHandoverWaitSeconds + 1));
    copy.run();
    starts.join();
    expect_handed_over(starts);
    auto taken = copy.taken_links();
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, starts.links());
  }
  {
    SCOPED_TRACE("while the copy runs");
    const std::size_t before = copy.taken_links().size();
    LaterStarts starts(dir.path(), "running", kBurst, next);
    starts.join();
    expect_handed_over(starts);
    auto taken = copy.taken_links();
    taken.erase(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(std::min(before, taken.size())));
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, starts.links());
  }
  {
    SCOPED_TRACE("while the copy quits");
    {
      std::lock_guard lock(copy.mu);
      copy.quitting = true;
    }
    LaterStarts starts(dir.path(), "quitting", kBurst, next);
    {
      std::unique_lock lock(copy.mu);
      ASSERT_TRUE(copy.changed.wait_for(lock, std::chrono::seconds(kVerdictWaitSeconds),
                                        [&] { return copy.refused.size() == starts.links().size(); }))
          << "every later start is told that the copy is quitting";
    }
    // The stop is held longer than a later start waits for an answer, then ends.
    std::this_thread::sleep_for(std::chrono::seconds(kHandoverWaitSeconds + 1));
    copy.guard.reset();
    starts.join();
    ASSERT_TRUE(starts.holder()) << "a later start took over";
    std::vector<std::string> handed_over;
    for (std::size_t i = 0; i < starts.links().size(); ++i) {
      const auto& [o, error] = starts.outcomes()[i];
      EXPECT_EQ(o, starts.links()[i] == *starts.holder() ? GuardOutcome::Held : GuardOutcome::HandedOver)
          << starts.links()[i] << ": " << error;
      if (starts.links()[i] != *starts.holder()) handed_over.push_back(starts.links()[i]);
    }
    auto taken = next.taken_links();
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, handed_over) << "the next copy took the others' links";
  }
}

TEST(SingleInstance, RefusesAFolderItCannotUse) {
  GuardOutcome handed = GuardOutcome::Held;
  auto r = SingleInstance::acquire("/proc/no-such-folder", "com.example.test", Handover{{"/x"}, "/"}, handed);
  EXPECT_FALSE(r);
  TempDir dir;
  auto too_long = SingleInstance::acquire(dir.path(), std::string(200, 'a'), Handover{{"/x"}, "/"}, handed);
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().message.find("too long"), std::string::npos);
}

// A stand-in notification server on a private bus: it advertises the given capabilities and
// keeps the bodies it is sent.
class FakeNotificationServer {
 public:
  FakeNotificationServer(GDBusConnection* bus, std::vector<std::string> capabilities)
      : capabilities_(std::move(capabilities)) {
    static const char* kXml = R"(<node><interface name="org.freedesktop.Notifications">
      <method name="GetCapabilities"><arg type="as" direction="out"/></method>
      <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
        <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
        <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
      </interface></node>)";
    info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeNotificationServer::call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info_->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    bus_ = bus;
  }
  ~FakeNotificationServer() {
    g_dbus_connection_unregister_object(bus_, registration_);
    g_dbus_node_info_unref(info_);
  }
  std::vector<std::pair<std::string, std::string>> notes;  // summary, body

 private:
  static void call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                   GDBusMethodInvocation* invocation, void* data) {
    auto* self = static_cast<FakeNotificationServer*>(data);
    if (std::string_view(method) == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      for (const auto& c : self->capabilities_) g_variant_builder_add(&caps, "s", c.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
      return;
    }
    const char *summary = nullptr, *body = nullptr;
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    self->notes.emplace_back(summary, body);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(self->notes.size())));
  }
  std::vector<std::string> capabilities_;
  GDBusNodeInfo* info_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  unsigned registration_ = 0;
};

// The user sees the text as it is: escaped for a server that reads bodies as markup, as it is
// for one that does not.
TEST(DesktopNotifier, EscapesTheBodyOnlyForAServerThatReadsMarkup) {
  // GTestDBus unsets the session-bus address and the runtime folder when it goes down; the
  // process's own are put back.
  auto now = [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  eq::test::ScopedEnv bus_address("DBUS_SESSION_BUS_ADDRESS", now("DBUS_SESSION_BUS_ADDRESS"));
  eq::test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", now("XDG_RUNTIME_DIR"));
  GTestDBus* test_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(test_bus);
  auto connect = [&] {
    return g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(test_bus),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  };
  GDBusConnection* server_bus = connect();
  GDBusConnection* client_bus = connect();
  ASSERT_NE(server_bus, nullptr);
  ASSERT_NE(client_bus, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(server_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 0u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);

  const std::string body = "2 downloads available until <b>2026-03-01</b> & R&D > 1 UTC.";
  struct Mode {
    std::vector<std::string> capabilities;
    std::string expected;
  } modes[] = {
      {{"body", "body-markup", "sound"}, "2 downloads available until &lt;b&gt;2026-03-01&lt;/b&gt; &amp; R&amp;D &gt; 1 UTC."},
      {{"body", "sound"}, body},
  };
  for (const auto& mode : modes) {
    FakeNotificationServer server(server_bus, mode.capabilities);
    DesktopNotifier notifier(client_bus, "Emberquaint Secure Viewer", "app", {}, 0);
    bool shown = false;
    notifier.notify(DesktopNote{"A <title>", body, std::nullopt}, [&](std::uint32_t) { shown = true; });
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!shown && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    ASSERT_TRUE(shown);
    ASSERT_EQ(server.notes.size(), 1u);
    EXPECT_EQ(server.notes[0].first, "A <title>");  // the summary is never markup
    EXPECT_EQ(server.notes[0].second, mode.expected);
  }
  g_object_unref(client_bus);
  g_object_unref(server_bus);
  g_test_dbus_down(test_bus);
  g_object_unref(test_bus);
}

// Each exit signal reaches the loop while it runs; once released (the exit is carried out),
// the next one ends the process by its default action instead of being swallowed.
TEST(ExitSignalsDeathTest, ASignalAfterTheExitEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    EXPECT_EXIT(
        {
          GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
          int asked = 0;
          std::unique_ptr<ExitSignals> signals;
          signals = std::make_unique<ExitSignals>([&] {
            ++asked;
            signals->release();
            g_main_loop_quit(loop);
          });
          std::raise(sig);
          g_main_loop_run(loop);
          if (asked != 1) std::_Exit(90);
          std::raise(sig);
          std::_Exit(91);
        },
        testing::KilledBySignal(sig), "")
        << "signal " << sig;
  }
}

}  // namespace
}  // namespace eq::shell_gtk
