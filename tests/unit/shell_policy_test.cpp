// The shell policy that the GTK shell and the headless double share, driven through the
// double: the command bridge (access, argument body, notification routing, not-found, a
// dropped call still answered) and the run-event sequence (ready, close, exit).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "config/app_context.h"
#include "config/embedded_assets.h"
#include "platform/command_bridge.h"
#include "shell_headless/headless_shell.h"

namespace eq {
namespace {

using headless::CommandReplyRecord;
using headless::HeadlessShell;
using Kind = CommandReplyRecord::Kind;

// A command handler that keeps what it was given, so a test decides when the call goes.
struct KeptCalls {
  // A call kept here stays unanswered; clearing the vector gives up this holder, not copies held
  // elsewhere.
  std::vector<platform::CommandCall> calls;
  // Counts each entry into the handler, including calls that are not kept.
  int seen = 0;
};

// Consumes the builder, so a test sets every hook and flag first and keeps shared pointers to
// whatever it wants to read back later.
std::unique_ptr<HeadlessShell> shell_with(platform::ShellBuilder builder) {
  return std::make_unique<HeadlessShell>(std::move(builder), config::build_app_context(config::embedded_asset_set()));
}

// A caller URL on the service origin, which the access check accepts for window main; the refusal
// cases change the URL or the window.
std::string service_page() { return config::service_origin() + "/en/view/x"; }

// Turns an event into text so that a whole sequence can be compared as one vector: an exit request
// with code 4 becomes "exit-requested 4". Kinds not listed give "other", so an unexpected event
// breaks the comparison instead of vanishing.
std::string event_name(const platform::RunEvent& e) {
  switch (e.kind) {
    case platform::RunEventKind::Ready:
      return "ready";
    case platform::RunEventKind::ExitRequested:
      return "exit-requested " + std::to_string(e.exit_code);
    case platform::RunEventKind::Exit:
      return "exit " + std::to_string(e.exit_code);
    case platform::RunEventKind::WindowCloseRequested:
      return "close-requested " + e.window_label;
    default:
      return "other";
  }
}

TEST(ShellPolicy, ACallDroppedWithoutAReplyIsAnsweredOnce) {
  auto kept = std::make_shared<KeptCalls>();
  platform::ShellBuilder b;
  // The call comes in by value, so the parameter is itself a holder: unless it is moved out, it is
  // dropped when the handler returns.
  b.command_handler = [kept](platform::CommandCall call) {
    ++kept->seen;
    if (call.name == "test_notification") {
      kept->calls.push_back(std::move(call));  // held, then dropped
    } else if (call.name == "return_to_launcher") {
      platform::command_reply_null(call);  // answered, then dropped
    }
    // True claims the command even though no reply was given; false would be answered as a command
    // that was not found.
    return true;  // request_notification_permission: dropped at once
  };
  auto shell = shell_with(std::move(b));

  // The handler's parameter is the last holder here, so the error is already recorded when
  // call_command returns.
  auto at_once = shell->call_command("request_notification_permission", "{}", "main", service_page());
  EXPECT_EQ(at_once->current().kind, Kind::Error);
  EXPECT_EQ(at_once->current().error, platform::kDroppedCallError);
  EXPECT_EQ(at_once->reply_count(), 1);

  // The call was moved into kept, so the handler's return drops nothing and the count stays at
  // zero.
  auto held = shell->call_command("test_notification", R"({"locale":"en"})", "main", service_page());
  EXPECT_EQ(held->reply_count(), 0) << "not answered while a holder keeps the call";
  // A copy of the call, dropped on another thread: only the last holder's drop answers.
  platform::CommandCall copy = kept->calls.front();
  // After this, copy is the one remaining holder, so there must still be no answer.
  kept->calls.clear();
  EXPECT_EQ(held->reply_count(), 0);
  // The copy moves into the closure and from there into gone, which is destroyed as the thread
  // body ends. The lambda is mutable so that c can be moved from, and the join puts the drop
  // before the checks below.
  std::thread([c = std::move(copy)]() mutable { platform::CommandCall gone = std::move(c); }).join();
  EXPECT_EQ(held->wait().error, platform::kDroppedCallError);
  EXPECT_EQ(held->reply_count(), 1);

  // A null reply counts as a Json reply, not as an error, and the drop that follows must leave it
  // in place.
  auto answered = shell->call_command("return_to_launcher", "{}", "main", service_page());
  EXPECT_EQ(answered->current().kind, Kind::Json);
  EXPECT_EQ(answered->reply_count(), 1) << "a drop after the reply adds nothing";
  EXPECT_EQ(kept->seen, 3);
}

// Valid JSON is not enough: "[]", "1" and "null" parse but are not objects, and they get the same
// error as the three bodies that do not parse.
TEST(ShellPolicy, ArgumentBodyMustBeAJsonObject) {
  // The handler is moved into the shell, so the count lives behind a shared pointer; an int
  // captured by value would count in the shell's copy.
  auto seen = std::make_shared<int>(0);
  platform::ShellBuilder b;
  b.command_handler = [seen](platform::CommandCall call) {
    ++*seen;
    platform::command_reply_null(call);
    return true;
  };
  auto shell = shell_with(std::move(b));
  struct Case {
    const char* body;
    bool accepted;
  } cases[] = {{"{}", true},   {R"({"locale":"en"})", true}, {"[]", false},     {"1", false},
               {"null", false}, {"not json", false},         {"", false},       {"{", false}};
  for (const auto& c : cases) {
    // Taken anew for each case, so that each checks its own step: the two accepted bodies bring
    // the count to 2, and the six refused ones must leave it there.
    const int before = *seen;
    auto r = shell->call_command("test_notification", c.body, "main", service_page())->current();
    if (c.accepted) {
      EXPECT_EQ(r.kind, Kind::Json) << c.body;
      EXPECT_EQ(*seen, before + 1) << c.body;
    } else {
      EXPECT_EQ(r.kind, Kind::Error) << c.body;
      EXPECT_EQ(r.error, platform::kArgumentsNotAnObject) << c.body;
      EXPECT_EQ(*seen, before) << "the handler never sees " << c.body;
    }
  }
}

// The first two cases carry bodies that would be refused as arguments. Getting the access error
// instead shows which check comes first.
TEST(ShellPolicy, AccessIsDecidedBeforeTheBodyAndTheHandler) {
  auto seen = std::make_shared<int>(0);
  platform::ShellBuilder b;
  b.command_handler = [seen](platform::CommandCall) {
    ++*seen;
    // False means the handler does not know the command, which gives the "not found" answer of the
    // last case.
    return false;
  };
  // With the facility installed, the refusal of notification:notify cannot come from its absence,
  // which would read "not found".
  b.notification_facility = true;
  auto shell = shell_with(std::move(b));
  // The calls are made by the array's initialisers, so all five have run before the loop starts;
  // the loop reads recorded replies.
  struct Case {
    const char* what;
    std::shared_ptr<headless::RecordingResponder> reply;
    std::string error;
  } cases[] = {
      {"unattributed caller", shell->call_command_unattributed("test_notification", "not json"),
       "Command test_notification not allowed by ACL"},
      {"another origin", shell->call_command("notification:notify", "[]", "main", "https://evil.example/"),
       "Command notification:notify not allowed by ACL"},
      {"another window", shell->call_command("test_notification", "{}", "other", service_page()),
       "Command test_notification not allowed by ACL"},
      {"a name no command bears", shell->call_command("no_such_command", "{}", "main", service_page()),
       "Command no_such_command not allowed by ACL"},
      {"permitted but not handled", shell->call_command("test_notification", "{}", "main", service_page()),
       "command test_notification not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply->current().error, c.error) << c.what;
    EXPECT_EQ(c.reply->reply_count(), 1) << c.what;
  }
  EXPECT_EQ(*seen, 1) << "only the permitted call reaches the handler";
  // A refused notification must leave no trace in the facility either.
  EXPECT_TRUE(shell->notes().empty());
}

TEST(ShellPolicy, NotificationCommandsGoToTheFacilityOnlyWhenItIsInstalled) {
  const std::string note = R"({"options":{"title":"Hello","body":"there","sound":"Default"}})";
  {
    // Neither a handler nor the facility is installed. The access check lets the command through,
    // so the answer is "not found" and not an access error.
    auto without = shell_with({});
    auto r = without->call_command("notification:notify", note, "main", service_page())->current();
    EXPECT_EQ(r.error, "command notification:notify not found");
    EXPECT_TRUE(without->notes().empty());
  }
  platform::ShellBuilder b;
  b.notification_facility = true;
  // With the facility present, the handler must not be offered these commands, not even one with a
  // faulty body; being called at all fails the test.
  b.command_handler = [](platform::CommandCall) -> bool {
    ADD_FAILURE() << "a notification command reached the command handler";
    return false;
  };
  auto shell = shell_with(std::move(b));
  // Adds the prefix to the name exactly as given. "notify " therefore becomes "notification:notify
  // " with its trailing space, which explains the double space in the last expected message.
  auto call = [&](const std::string& name, const std::string& body) {
    return shell->call_command("notification:" + name, body, "main", service_page())->current();
  };
  // The reply is compared as raw JSON text, so a string result keeps its quotes.
  EXPECT_EQ(call("request_permission", "{}").json, "\"granted\"");
  // The options are there but the title is missing: the facility answers with an error and records
  // no note.
  EXPECT_EQ(call("notify", R"({"options":{"body":"no title"}})").error, "invalid notification: title must be a text");
  EXPECT_TRUE(shell->notes().empty());
  EXPECT_EQ(call("notify", note).kind, Kind::Json);
  // An assertion, because the next lines index the first note.
  ASSERT_EQ(shell->notes().size(), 1u);
  EXPECT_EQ(shell->notes()[0].title, "Hello");
  EXPECT_EQ(shell->notes()[0].sound, "Default");
  // The rejected notify used up no number, so the first note shown has id 1. The sound is recorded
  // in the note but is not part of this list.
  EXPECT_EQ(call("get_active", "{}").json, R"([{"id":1,"title":"Hello","body":"there"}])");
  // The argument is the id that get_active has just reported.
  shell->close_note_by_user(1);
  EXPECT_EQ(call("get_active", "{}").json, "[]") << "a note the user closed is no longer active";
  // A name with the facility's prefix that the facility does not have.
  EXPECT_EQ(call("notify ", "{}").error, "Command notification:notify  not allowed by ACL");
}

// The locale in the body picks how the handler ends. An exception derived from std::exception is
// answered with its what() text, and any other thrown value with the fixed kCommandFailed text.
TEST(ShellPolicy, AHandlerThatThrowsIsAnsweredWithWhatItThrewAndTheBridgeGoesOn) {
  auto seen = std::make_shared<std::vector<std::string>>();
  platform::ShellBuilder b;
  b.command_handler = [seen](platform::CommandCall call) -> bool {
    auto read = platform::command_read_text(call, "locale");
    // A locale that cannot be read becomes empty, which matches none of the throwing branches.
    const std::string locale = read ? *read : "";
    // Recorded before any throw, so the final comparison shows that each call arrived, including
    // those that follow a throw.
    seen->push_back(locale);
    if (locale == "std") throw std::runtime_error("the disk is full");
    if (locale == "other") throw 42;
    platform::command_reply_null(call);
    // The reply has already gone out here, so the exception must neither replace it nor add a
    // second one.
    if (locale == "after") throw std::logic_error("too late");
    return true;
  };
  auto shell = shell_with(std::move(b));
  struct Case {
    const char* locale;
    Kind kind;
    std::string error;
  } cases[] = {
      {"std", Kind::Error, "the disk is full"},
      {"other", Kind::Error, platform::kCommandFailed},
      {"after", Kind::Json, ""},  // the reply given before the throw stands
      {"en", Kind::Json, ""},
  };
  for (const auto& c : cases) {
    std::shared_ptr<headless::RecordingResponder> reply;
    // The call sits inside the assertion because an exception that escaped the bridge would come
    // out of call_command itself. For "std" the body is {"locale":"std"}.
    ASSERT_NO_THROW(reply = shell->call_command("test_notification", std::string(R"({"locale":")") + c.locale + "\"}",
                                                "main", service_page()))
        << c.locale;
    EXPECT_EQ(reply->current().kind, c.kind) << c.locale;
    EXPECT_EQ(reply->current().error, c.error) << c.locale;
    // Unwinding also drops the handler's copy of the call; that drop must not add a dropped-call
    // answer to the one for the exception.
    EXPECT_EQ(reply->reply_count(), 1) << c.locale;
  }
  EXPECT_EQ(*seen, (std::vector<std::string>{"std", "other", "after", "en"}));
}

// The body as a transport delivers it: in pieces, up to the limit, or failing part-way.
TEST(ShellPolicy, TheBodyIsReadWholeUpToItsLimit) {
  auto seen = std::make_shared<std::vector<std::string>>();
  platform::ShellBuilder b;
  b.command_handler = [seen](platform::CommandCall call) {
    auto locale = platform::command_read_text(call, "locale");
    // The question mark stands for a locale that could not be read, so a body garbled on the way
    // shows up in the comparison.
    seen->push_back(locale ? *locale : "?");
    platform::command_reply_null(call);
    return true;
  };
  auto shell = shell_with(std::move(b));
  // A JSON object of exactly `size` bytes.
  auto body_of = [](std::size_t size) {
    // The opening part is 14 bytes and the brace is 1, so a size of 4096 gets 4081 spaces, which
    // JSON allows before the closing brace. A size below 15 would wrap round in the unsigned
    // subtraction.
    std::string body = R"({"locale":"en")";
    body += std::string(size - body.size() - 1, ' ');
    return body + "}";
  };
  // Multi-byte UTF-8 text. In pieces of one byte every such character is split, so the pieces have
  // to be joined before the text is checked or parsed.
  const std::string arabic = "{\"locale\":\"\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a\"}";
  struct Case {
    const char* what;
    std::string body;
    // How many bytes the double hands over at a time; a piece may be larger than the limit, or far
    // smaller than the body.
    std::size_t piece;
    std::optional<std::string> failure;
    std::string error;  // empty: accepted
    // Compared for accepted bodies alone; the refused rows leave it empty.
    std::string locale;
  } cases[] = {
      {"at the limit", body_of(platform::kMaxCommandBody), 64 * 1024, std::nullopt, "", "en"},
      {"at the limit, small pieces", body_of(platform::kMaxCommandBody), 1000, std::nullopt, "", "en"},
      {"one byte past it", body_of(platform::kMaxCommandBody + 1), 64 * 1024, std::nullopt,
       platform::kCommandBodyTooLarge, ""},
      {"past it within a piece", body_of(platform::kMaxCommandBody + 1), platform::kMaxCommandBody + 1, std::nullopt,
       platform::kCommandBodyTooLarge, ""},
      {"past it in small pieces", body_of(platform::kMaxCommandBody + 1), 1000, std::nullopt,
       platform::kCommandBodyTooLarge, ""},
      {"a character cut between pieces", arabic, 1, std::nullopt, "", "\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a"},
      {"a read that fails part-way", body_of(4096), 1000, "the connection was reset", "the connection was reset", ""},
      {"an empty body", "", 64 * 1024, std::nullopt, platform::kArgumentsNotAnObject, ""},
  };
  for (const auto& c : cases) {
    shell->set_body_piece(c.piece);
    // Both settings stay on the shell between calls, so each row sets both. Otherwise the failure
    // of one row would carry over into the empty-body row after it.
    shell->set_body_failure(c.failure);
    const auto before = seen->size();
    auto r = shell->call_command("test_notification", c.body, "main", service_page())->current();
    if (c.error.empty()) {
      EXPECT_EQ(r.kind, Kind::Json) << c.what << ": " << r.error;
      // An assertion, because back() needs at least one recorded entry.
      ASSERT_EQ(seen->size(), before + 1) << c.what;
      EXPECT_EQ(seen->back(), c.locale) << c.what;
    } else {
      EXPECT_EQ(r.error, c.error) << c.what;
      EXPECT_EQ(seen->size(), before) << c.what << ": the handler never sees it";
    }
  }
  // A refused call is answered before its body is read.
  shell->set_body_failure("never read");
  // Had the body been read first, the answer would be "never read" instead of the access error.
  EXPECT_EQ(shell->call_command("test_notification", "{}", "main", "https://evil.example/")->current().error,
            "Command test_notification not allowed by ACL");
}

// Records the shell's events in order and lets a test veto exits or closes through the two members
// below.
class RunEvents : public ::testing::Test {
 protected:
  std::unique_ptr<HeadlessShell> shell(platform::ShellBuilder b = {}) {
    auto s = shell_with(std::move(b));
    // The hook captures the fixture, so the shell must not outlive it; the tests keep the shell in
    // a local variable. Each event is recorded before any veto, so vetoed requests appear in the
    // list too.
    s->set_run_event_hook([this](platform::Shell&, platform::RunEvent& e) {
      events_.push_back(event_name(e));
      // Each vetoed request uses up one veto, so with vetoes_ at 1 the first request is refused
      // and the second goes through.
      if (e.kind == platform::RunEventKind::ExitRequested && vetoes_ > 0) {
        --vetoes_;
        e.veto_exit = true;
      }
      if (e.kind == platform::RunEventKind::WindowCloseRequested && veto_close_) platform::window_veto_close(e);
    });
    return s;
  }
  std::vector<std::string> events_;
  int vetoes_ = 0;
  // Unlike the exit vetoes this is a switch: it holds until the test turns it off.
  bool veto_close_ = false;
};

// request_exit returns whether the exit goes ahead. The vetoed 4 stores no code and brings no exit
// event, 3 ends the loop, and 5 comes too late to raise an event or replace the 3.
TEST_F(RunEvents, AnExitRequestCanBeVetoedAndOtherwiseEndsWithTheExitEvent) {
  auto s = shell();
  vetoes_ = 1;
  EXPECT_FALSE(s->request_exit(4));
  EXPECT_FALSE(s->exit_requested().has_value());
  EXPECT_TRUE(s->request_exit(3));
  EXPECT_FALSE(s->request_exit(5)) << "the loop is already ending";
  EXPECT_EQ(s->exit_requested(), 3);
  EXPECT_EQ(events_, (std::vector<std::string>{"exit-requested 4", "exit-requested 3", "exit 3"}));
}

TEST_F(RunEvents, ClosingTheLastWindowEndsTheProgramWithZero) {
  auto s = shell();
  // The double already has a window labelled main, so there are two from here on.
  s->add_window("other");
  veto_close_ = true;
  // request_close returns true when the close was vetoed, so main is still open after this.
  EXPECT_TRUE(s->request_close("main"));
  veto_close_ = false;
  EXPECT_FALSE(s->request_close("other"));
  EXPECT_FALSE(s->exit_requested().has_value()) << "a window is left";
  EXPECT_FALSE(s->request_close("main"));
  // Closing the last window goes through the ordinary exit request with code 0, which is why a
  // hook sees it and could veto it.
  EXPECT_EQ(s->exit_requested(), 0);
  EXPECT_EQ(events_, (std::vector<std::string>{"close-requested main", "close-requested other", "close-requested main",
                                               "exit-requested 0", "exit 0"}));
}

TEST_F(RunEvents, TheLoopRunsTheSetUpThenReadyAndReturnsTheExitCode) {
  platform::ShellBuilder b;
  // The set-up blocks in the join, so shell_exit_app has to return without waiting for the loop.
  // The request is kept until the loop runs: "ready" still comes before "exit-requested 7".
  b.setup_hook = [](platform::Shell& app) {
    // Asked from another thread, as a tray or a task would.
    std::thread([&app] { app.shell_exit_app(7); }).join();
    return ok_status();
  };
  auto s = shell(std::move(b));
  // The fixture's hook records into the same vector, yet each event is expected once, so a loop
  // that fed both would fail here.
  EXPECT_EQ(s->shell_run_app([this](platform::Shell&, platform::RunEvent& e) { events_.push_back(event_name(e)); }), 7);
  EXPECT_EQ(events_, (std::vector<std::string>{"ready", "exit-requested 7", "exit 7"}));

  // Emptied so that the check after the failed set-up sees that run alone.
  events_.clear();
  platform::ShellBuilder failing;
  failing.setup_hook = [](platform::Shell&) -> Status { return make_error("no tray host"); };
  auto f = shell(std::move(failing));
  // A failed set-up shows up as the return value; the list stays empty, so there is no exit event
  // either.
  EXPECT_EQ(f->shell_run_app([this](platform::Shell&, platform::RunEvent& e) { events_.push_back(event_name(e)); }),
            platform::kSetupFailedExitCode);
  EXPECT_TRUE(events_.empty()) << "no Ready after a failed set-up";
}

// Once the loop has ended nothing would carry an exit request out: it ends the process at once,
// with its own code.
TEST(ShellPolicyDeathTest, AnExitRequestThatCanNoLongerReachTheLoopEndsTheProcessWithItsCode) {
  // In this style the child runs the test binary afresh instead of continuing from a fork, which
  // matters because the code under test starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool on_loop_thread : {false, true}) {
    EXPECT_EXIT(
        {
          platform::ShellBuilder b;
          b.setup_hook = [](platform::Shell& app) {
            // Ends the loop with 3 at once, which leaves a shell whose loop is over. Any other
            // result exits with 90, which cannot be mistaken for the expected 6.
            std::thread([&app] { app.shell_exit_app(3); }).join();
            return ok_status();
          };
          auto s = shell_with(std::move(b));
          if (s->shell_run_app([](platform::Shell&, platform::RunEvent&) {}) != 3) std::_Exit(90);
          if (on_loop_thread) {
            // This call must not return: a statement that runs to its end fails EXPECT_EXIT.
            s->shell_exit_app(6);
          } else {
            // The loop thread waits in the join while the other thread ends the process.
            std::thread([&s] { s->shell_exit_app(6); }).join();
          }
        },
        testing::ExitedWithCode(6), "")
        << (on_loop_thread ? "asked on the loop thread" : "asked from another thread");
  }
}

}  // namespace
}  // namespace eq
