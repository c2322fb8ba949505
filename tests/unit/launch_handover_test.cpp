// Page loads, the command-line hand-over, the launcher address and second starts, driven
// through the headless shell.
#include <thread>

#include "support/commands_fixture.h"
#include "platform/json.h"

namespace eq::testing {
namespace {

using platform::PageLoadPhase;

// The address becomes a quoted JSON string before launch_script receives it, so the tests compare
// the complete script and not only the link in it.
std::string script_for(const std::string& url) { return launch_script(platform::json_quote_string(url)); }

// Sixteen digits three times make 48 hex digits, the form of id that a second start treats as a
// token.
const std::string kHex48 = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string kHex48Lower = "0123456789abcdef0123456789abcdef0123456789abcdef";

using HandOver = CommandsTest;

// A running copy whose main window shows its first page.
class SecondStart : public CommandsTest {
 protected:
  // The committed load matters: a second start that arrives before the first commit is held back,
  // and these tests expect it to be handled at once.
  void SetUp() override {
    CommandsTest::SetUp();
    shell_->page_load("main", PageLoadPhase::Committed, local_page());
  }
};

TEST_F(HandOver, FirstPageLoadHandsOverTheFirstValidLinkOnce) {
  // Only the last two arguments are links. The first of them has blanks around it, which are
  // trimmed; its id is put in lower case and its query reordered, so AbC-1?theme=light&locale=ar
  // arrives as abc-1?locale=ar&theme=light.
  set_arguments({"/opt/emberquaint/emberquaint-secure-viewer", "--minimized", "not a link", "\xff\xfe",
                 " " + kLinkPrefix + "AbC-1?theme=light&locale=ar ", kLinkPrefix + "second"});
  shell_->page_load("main", PageLoadPhase::Started, local_page());
  EXPECT_TRUE(shell_->scripts_run("main").empty()) << "the document being left never gets the link";
  shell_->page_load("main", PageLoadPhase::Committed, local_page());
  EXPECT_EQ(shell_->scripts_run("main"), std::vector<std::string>{script_for(kLinkPrefix + "abc-1?locale=ar&theme=light")});

  shell_->page_load("main", PageLoadPhase::Finished, local_page());
  // Leaving for the service's page and coming back commits two more documents, yet the single
  // hand-over is already spent.
  shell_->page_load("main", PageLoadPhase::Started, service_page());
  shell_->page_load("main", PageLoadPhase::Committed, service_page());
  shell_->page_load("main", PageLoadPhase::Committed, local_page());
  EXPECT_EQ(shell_->scripts_run("main").size(), 1u) << "never handed over again";
}

TEST_F(HandOver, ANavigationThatNeverCommitsOnlyClosesTheVideo) {
  // A reply without content or a download: the load starts, nothing commits.
  set_arguments({"/opt/emberquaint/emberquaint-secure-viewer", kLinkPrefix + "abc"});
  // The generation rises by one each time the video is closed, so the tests compare it with its
  // value at the beginning, not with a fixed number.
  const auto before = viewer_->video().generation();
  shell_->page_load("main", PageLoadPhase::Started, "http://127.0.0.1:8080/no-content");
  EXPECT_EQ(viewer_->video().generation(), before + 1);
  EXPECT_EQ(launcher_url(*viewer_), std::nullopt) << "a page that was never shown is not the launcher";
  EXPECT_TRUE(shell_->scripts_run("main").empty());

  shell_->page_load("main", PageLoadPhase::Committed, local_page());
  EXPECT_EQ(launcher_url(*viewer_), local_page());
  EXPECT_EQ(shell_->scripts_run("main"), std::vector<std::string>{script_for(kLinkPrefix + "abc")})
      << "the hand-over still waits for the first commit";
}

// Here the first argument is skipped even when it is a valid link. A second start differs: it
// examines every argument, the first included.
TEST_F(HandOver, ProgramPathIsNeverTakenAsTheLink) {
  set_arguments({kLinkPrefix + "program-path", kLinkPrefix + "real"});
  // Finished is the only phase reported here, and it is enough to trigger the hand-over when no
  // commit was seen before it.
  shell_->page_load("main", PageLoadPhase::Finished, local_page());
  EXPECT_EQ(shell_->scripts_run("main"), std::vector<std::string>{script_for(kLinkPrefix + "real")});
}

TEST_F(HandOver, NoLinkAtTheFirstLoadMeansNoHandOverEver) {
  set_arguments({"/opt/emberquaint/emberquaint-secure-viewer", "--flag"});
  // A blank page does not count as the launcher, but its commit still uses up the one chance for
  // the hand-over. The link put into the arguments afterwards is therefore never delivered.
  shell_->page_load("main", PageLoadPhase::Committed, "about:blank");
  set_arguments({"/opt/emberquaint/emberquaint-secure-viewer", kLinkPrefix + "late"});
  shell_->page_load("main", PageLoadPhase::Committed, local_page());
  shell_->page_load("main", PageLoadPhase::Finished, local_page());
  EXPECT_TRUE(shell_->scripts_run("main").empty());
}

TEST_F(HandOver, VideoIsClosedAtEveryLoadStartOnly) {
  // Three starts are reported in all, one for the local page and two for service pages, so the
  // count ends at before + 3. The finish and commit between them add nothing.
  const auto before = viewer_->video().generation();
  shell_->page_load("main", PageLoadPhase::Started, local_page());
  EXPECT_EQ(viewer_->video().generation(), before + 1);
  shell_->page_load("main", PageLoadPhase::Finished, local_page());
  shell_->page_load("main", PageLoadPhase::Committed, local_page());
  EXPECT_EQ(viewer_->video().generation(), before + 1) << "nothing is closed at commit or finish";
  shell_->page_load("main", PageLoadPhase::Started, service_page());
  shell_->page_load("main", PageLoadPhase::Started, service_page() + "/next");
  EXPECT_EQ(viewer_->video().generation(), before + 3) << "loads inside the service's pages too";
}

// The launcher address is the first http or https page outside the service origin. Pages that do
// not qualify leave it unset, so a later page can still fill it; once filled, it stays.
TEST_F(HandOver, LauncherAddressIsRecordedOnceAndNeverOverwritten) {
  shell_->page_load("main", PageLoadPhase::Committed, "about:blank");
  EXPECT_EQ(launcher_url(*viewer_), std::nullopt) << "a blank page does not qualify";
  shell_->page_load("main", PageLoadPhase::Committed, service_page());
  EXPECT_EQ(launcher_url(*viewer_), std::nullopt) << "the service origin does not qualify";
  shell_->page_load("main", PageLoadPhase::Committed, "data:text/html,x");
  shell_->page_load("main", PageLoadPhase::Committed, "file:///tmp/x.html");
  EXPECT_EQ(launcher_url(*viewer_), std::nullopt);

  const std::string launcher = local_page() + "?invite=abc#top";
  // A Finished report records the address as well as a Committed one does.
  shell_->page_load("main", PageLoadPhase::Finished, launcher);
  EXPECT_EQ(launcher_url(*viewer_), launcher) << "path, query and fragment kept";

  // Both of these pages would qualify on their own, so the unchanged value shows that the first
  // record wins, even over another query on the same local page.
  shell_->page_load("main", PageLoadPhase::Committed, "https://elsewhere.example/page");
  shell_->page_load("main", PageLoadPhase::Committed, local_page() + "?other=1");
  EXPECT_EQ(launcher_url(*viewer_), launcher);
}

TEST_F(HandOver, AnyHttpPageOutsideTheServiceOriginQualifies) {
  // Plain http, a numeric host and an explicit port are all accepted.
  shell_->page_load("main", PageLoadPhase::Committed, "http://127.0.0.1:8080/launcher");
  EXPECT_EQ(launcher_url(*viewer_), "http://127.0.0.1:8080/launcher");
}

TEST_F(HandOver, CurrentAddressFailureIsRetriedAtTheNextLoad) {
  // When the shell cannot tell the current address, nothing is recorded and the attempt is not
  // used up, so the Finished report of the same page fills it in.
  shell_->set_current_url_failure("web view gone");
  shell_->page_load("main", PageLoadPhase::Committed, local_page());
  EXPECT_EQ(launcher_url(*viewer_), std::nullopt);
  shell_->set_current_url_failure(std::nullopt);
  shell_->page_load("main", PageLoadPhase::Finished, local_page());
  EXPECT_EQ(launcher_url(*viewer_), local_page());
}

TEST_F(SecondStart, UsesTheFirstOfTwoLinks) {
  shell_->second_start({"/opt/emberquaint/emberquaint-secure-viewer", "--flag", kLinkPrefix + "first?locale=en",
                        kLinkPrefix + "second"},
                       "/home/reader");
  EXPECT_EQ(shell_->scripts_run("main"), std::vector<std::string>{script_for(kLinkPrefix + "first?locale=en")});
  EXPECT_TRUE(shell_->urls_loaded("main").empty());
  // Comparing with the entire list checks the order of the requests and also that the window is
  // brought forward just once.
  EXPECT_EQ(window_requests(), kShowMainWindow);
}

// A token id skips the script and loads a service page directly. With no query on the link, the
// locale falls back to en and the theme to dark, and the upper-case digits become lower case.
TEST_F(SecondStart, WithATokenIdNavigatesToTheLowerCaseReviewPage) {
  shell_->second_start({"/opt/emberquaint/emberquaint-secure-viewer", kLinkPrefix + kHex48}, "/");
  EXPECT_EQ(shell_->urls_loaded("main"),
            std::vector<std::string>{config::service_origin() + "/en/view/" + kHex48Lower + "?desktop=1&theme=dark"});
  EXPECT_TRUE(shell_->scripts_run("main").empty());
  EXPECT_EQ(window_requests(), kShowMainWindow);
}

TEST_F(SecondStart, KeepsTheLinksLocaleAndTheme) {
  shell_->second_start({"prog", kLinkPrefix + kHex48Lower + "?theme=light&locale=ar"}, "/");
  // The locale goes into the path and the theme into the query, whatever their order in the link.
  EXPECT_EQ(shell_->urls_loaded("main"),
            std::vector<std::string>{config::service_origin() + "/ar/view/" + kHex48Lower + "?desktop=1&theme=light"});
}

TEST_F(SecondStart, IdsThatAreNotTokensGoToThePage) {
  // The near misses are 47 digits, 49 digits, and 48 characters of which one is a hyphen; the last
  // is an ordinary word. Both the length and the digits must match.
  const std::vector<std::string> ids = {kHex48Lower.substr(1), kHex48Lower + "0", kHex48Lower.substr(1) + "-",
                                        "sample-review"};
  for (const auto& id : ids) {
    // Each id needs a fresh shell: scripts_run keeps what has run, so the exact one-element
    // comparison would fail from the second id on.
    SetUp();
    shell_->second_start({"prog", kLinkPrefix + id}, "/");
    EXPECT_EQ(shell_->scripts_run("main"), std::vector<std::string>{script_for(kLinkPrefix + id)}) << id;
    EXPECT_TRUE(shell_->urls_loaded("main").empty()) << id;
  }
}

TEST_F(SecondStart, ExaminesTheProgramPathToo) {
  shell_->second_start({kLinkPrefix + "in-first-place"}, "/");
  EXPECT_EQ(shell_->scripts_run("main"), std::vector<std::string>{script_for(kLinkPrefix + "in-first-place")});
}

TEST_F(SecondStart, WithoutALinkOnlyBringsTheWindowForward) {
  (void)shell_->window_hide("main");
  // None of these counts as a link: the bare prefix has no id, and the last one carries a
  // fragment.
  shell_->second_start({"prog", "--flag", kLinkPrefix, "emberquaint://review/a#b"}, "/");
  EXPECT_TRUE(shell_->scripts_run("main").empty());
  EXPECT_TRUE(shell_->urls_loaded("main").empty());
  EXPECT_EQ(window_requests(), kShowMainWindow);
  EXPECT_TRUE(shell_->window("main").visible);
  EXPECT_TRUE(shell_->window("main").maximized);
  EXPECT_TRUE(shell_->window("main").focused);
}

// A missing main window means something else here than during start-up. The first page has already
// been shown, so these starts are not kept for later; they cause no load, no script and no window
// request.
TEST_F(SecondStart, OnceTheMainWindowIsGoneNothingHappensBeyondTheLookups) {
  shell_->remove_window("main");
  shell_->second_start({"prog", kLinkPrefix + kHex48}, "/");
  shell_->second_start({"prog", kLinkPrefix + "abc"}, "/");
  shell_->second_start({"prog"}, "/");
  EXPECT_TRUE(window_requests().empty());
  EXPECT_TRUE(requests_of({"webview_load_url", "webview_run_script"}).empty());
}

TEST_F(HandOver, SecondStartsDuringStartUpAreKeptUntilTheFirstPageIsThere) {
  // The running copy is still starting: its main window does not exist yet.
  shell_->remove_window("main");
  // The three starts cover each course: a link for the page, no link at all, and a token id that
  // navigates.
  shell_->second_start({"prog", kLinkPrefix + "early-sample"}, "/");
  shell_->second_start({"prog", "--flag"}, "/");
  shell_->second_start({"prog", kLinkPrefix + kHex48}, "/");
  EXPECT_TRUE(requests_of({"webview_load_url", "webview_run_script"}).empty());
  EXPECT_TRUE(window_requests().empty());

  shell_->add_window("main");
  shell_->page_load("main", PageLoadPhase::Started, local_page());
  EXPECT_TRUE(requests_of({"webview_load_url", "webview_run_script"}).empty())
      << "a load that has not committed has no document to take a link";

  // The first commit releases the waiting starts. One runs a script, one loads an address, and all
  // three bring the window forward.
  shell_->page_load("main", PageLoadPhase::Committed, local_page());
  EXPECT_EQ(shell_->scripts_run("main"), std::vector<std::string>{script_for(kLinkPrefix + "early-sample")});
  EXPECT_EQ(shell_->urls_loaded("main"),
            std::vector<std::string>{config::service_origin() + "/en/view/" + kHex48Lower + "?desktop=1&theme=dark"});
  EXPECT_EQ(window_requests().size(), 3 * kShowMainWindow.size()) << "each of the three brings the window forward";

  // Further loads must not replay the starts, so the counts stay at one script and one address.
  shell_->page_load("main", PageLoadPhase::Finished, local_page());
  shell_->page_load("main", PageLoadPhase::Committed, service_page());
  EXPECT_EQ(shell_->scripts_run("main").size(), 1u) << "handled once";
  EXPECT_EQ(shell_->urls_loaded("main").size(), 1u);
}

TEST_F(HandOver, AnEarlySecondStartFollowsTheCommandLineLink) {
  set_arguments({"prog", kLinkPrefix + "from-command-line"});
  // The main window exists here, but no page has committed yet, and that alone makes the start
  // wait. At the commit the command-line link goes first and the waiting one after it, so the
  // order of the two scripts matters.
  shell_->second_start({"prog", kLinkPrefix + "from-second-start"}, "/");
  shell_->page_load("main", PageLoadPhase::Committed, local_page());
  EXPECT_EQ(shell_->scripts_run("main"), (std::vector<std::string>{script_for(kLinkPrefix + "from-command-line"),
                                                                   script_for(kLinkPrefix + "from-second-start")}))
      << "the later start's link is the one the page ends with";
}

TEST_F(HandOver, ShowMainWindowFromAnotherThreadIsQueuedForTheLoop) {
  // Joining first means the call has returned before the check, so an empty list proves that the
  // work was queued and is not merely late. The drain then runs it.
  std::thread([this] { show_main_window(*shell_); }).join();
  EXPECT_TRUE(window_requests().empty()) << "nothing runs off the loop thread";
  shell_->drain();
  EXPECT_EQ(window_requests(), kShowMainWindow);
}

}  // namespace
}  // namespace eq::testing
