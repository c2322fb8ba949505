// The exports' behaviour through a real string stack: captions, the modal
// confirmation, the removal look, Page's handle text, unloading and fonts.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_fixture.h"
#include "string_stack.h"

namespace eqtest {
namespace {

class Behaviour : public PluginTest {
 protected:
  // One named way to hold the page and give it back, so that a test can loop over both and show in
  // its trace which one failed.
  struct HoldAndRestore {
    const char* name;
    std::function<void()> run;
  };
  // The two ways the installer holds the page and gives it back: the
  // previous-version question (answered No) and the removal.
  std::vector<HoldAndRestore> HoldAndRestoreSteps() {
    return {
        {"question",
         [this] {
           // Posted and not sent: the click waits in the queue until the nested loop of
           // ConfirmPrevious takes it as the answer No.
           PostMessageW(Button(kCancel), BM_CLICK, 0, 0);
           host_.ConfirmPrevious(main(), stack_);
           // Takes the answer off again, so that the next step starts with an empty stack.
           stack_.Pop();
         }},
        {"removal",
         [this] {
           host_.BeginPreviousRemoval(main(), stack_);
           host_.EndPreviousRemoval(main(), stack_);
         }},
    };
  }
};

// GDI+ start-up and shut-down of the plug-in, counted.
using StartupFunction = int(WINAPI*)(ULONG_PTR*, const void*, void*);
using ShutdownFunction = void(WINAPI*)(ULONG_PTR);
// The import entries that HookGdiplus replaced. The counting functions forward to them, so both
// must be set before the plug-in starts or stops GDI+.
StartupFunction real_startup = nullptr;
ShutdownFunction real_shutdown = nullptr;
int startups = 0;
// The tokens themselves are kept, not just a count, so that a test can check both how often GDI+
// was shut down and with which token.
std::vector<ULONG_PTR> shutdowns;

// Token of the last start-up that went through to GDI+; the failing start-up leaves it alone.
ULONG_PTR started_token = 0;

int WINAPI CountingStartup(ULONG_PTR* token, const void* input, void* output) {
  ++startups;
  int status = real_startup(token, input, output);
  // Read after the real call, because that is what fills the token in.
  started_token = *token;
  return status;
}
// Counts the attempt without reaching GDI+, so the plug-in meets a failed start on a machine where
// GDI+ works.
int WINAPI FailingStartup(ULONG_PTR* token, const void*, void*) {
  ++startups;
  *token = 0;
  return 1;  // GenericError
}
void WINAPI CountingShutdown(ULONG_PTR token) {
  shutdowns.push_back(token);
  real_shutdown(token);
}

// Counts GDI+ start-ups and shut-downs, or makes the start-up fail.
void HookGdiplus(PluginHost& host, bool fail) {
  // The counters are globals that outlive a test, so each hook starts them afresh.
  startups = 0;
  shutdowns.clear();
  void* startup = host.PatchImport("gdiplus.dll", "GdiplusStartup",
                                   reinterpret_cast<void*>(fail ? &FailingStartup : &CountingStartup));
  void* shutdown =
      host.PatchImport("gdiplus.dll", "GdiplusShutdown", reinterpret_cast<void*>(&CountingShutdown));
  // Without both originals the counting functions would have nothing to forward to.
  ASSERT_NE(startup, nullptr);
  ASSERT_NE(shutdown, nullptr);
  real_startup = reinterpret_cast<StartupFunction>(startup);
  real_shutdown = reinterpret_cast<ShutdownFunction>(shutdown);
}

// What a window's WM_ERASEBKGND leaves on a bitmap filled with a marker.
struct Erase {
  // The window procedure's own claim: non-zero says that the background has been erased.
  LRESULT result;
  COLORREF pixel;
};
// Sets what a window claims about its erase beside what it painted: a pixel that is still magenta
// means that nothing was drawn over the marker.
Erase EraseOnMarker(HWND window) {
  HDC screen = GetDC(window);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  RECT all{0, 0, 8, 8};
  HBRUSH marker = CreateSolidBrush(RGB(255, 0, 255));
  FillRect(dc, &all, marker);
  // The braces send the message and store its result; the pixel gets a 0 for now and is read once
  // the erase has run.
  Erase erase{SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 0};
  erase.pixel = GetPixel(dc, 2, 2);
  DeleteObject(marker);
  // A bitmap cannot leave the device context by being deleted, so the previous one is selected
  // again before the clean-up.
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(window, screen);
  return erase;
}

// --- captions ---------------------------------------------------------------

TEST_F(Behaviour, WizardButtonCaptionsBecomePlainWords) {
  struct Case {
    const wchar_t* set;
    // The text expected back, except for the last two rows, which the loop below overrides.
    const wchar_t* stored;
  };
  const Case cases[] = {
      {L"&Next >", L"&Next"},
      {L"< &Back", L"&Back"},
      {L"Cancel", L"Cancel"},
      {L"Continue >", L"Continue >"},
      {L"Ne&xt >", L"&Next"},  // the mnemonic moves to the first letter
      {L"&Install", L"&Install"},
      {L"  Uninstall  ", L"Uninstall"},
      {L"&Finish", L"&Finish"},
      {L"&Close", L"&Close"},
      {L"next >", L"next >"},  // compared with case
      {L"< >", L" "},          // only trimmable characters: as without '&'... kept
      {L"&", L""},
  };
  for (const Case& c : cases) {
    // The same two windows take each caption in turn, so a case also shows that nothing of the
    // caption before it is left.
    for (int id : {kPrimary, kBack}) {
      SetWindowTextW(Button(id), c.set);
      std::wstring expected = c.stored;
      // Trimming would leave nothing of these two captions, so they are expected to stay exactly
      // as they were set, whatever the table says.
      if (std::wstring(c.set) == L"< >") expected = L"< >";
      if (std::wstring(c.set) == L"&") expected = L"&";
      // The arrow that the button's paint adds to "Next" does not appear here, since it is never
      // stored in the window text.
      EXPECT_EQ(TextOf(Button(id)), expected) << "button " << id;
    }
  }
}

// The browse button's parent is the page and not the main window, so SetText in the button's
// procedure passes even a wizard caption on unchanged.
TEST_F(Behaviour, PageButtonsKeepTheirCaption) {
  HWND page = ShowPage(PageKind::Directory, L"directory");
  HWND browse = GetDlgItem(page, 1001);
  SetWindowTextW(browse, L"&Next >");
  EXPECT_EQ(TextOf(browse), L"&Next >");
}

// --- confirmation -------------------------------------------------------------

// Receives messages posted ahead of the decision, so that the test can look at
// the page while the nested loop runs.
struct Probe {
  HWND window = nullptr;
  std::function<void()> action;
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_APP) {
      // The message carries a plain pointer to the probe, so a probe has to outlive the messages
      // it has posted or destroy its window first, as the destructor does.
      auto* probe = reinterpret_cast<Probe*>(lparam);
      probe->action();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }
  explicit Probe(std::function<void()> on_message) : action(std::move(on_message)) {
    WNDCLASSW probe_class{};
    probe_class.lpfnWndProc = Proc;
    probe_class.hInstance = GetModuleHandleW(nullptr);
    probe_class.lpszClassName = L"EqTestProbe";
    // For a second probe this call fails because the class exists already, which does no harm: the
    // first registration names the same static procedure.
    RegisterClassW(&probe_class);
    // A message-only window is neither shown nor a child of the page, so the probe does not turn
    // up in a snapshot or in the focus order.
    window = CreateWindowExW(0, L"EqTestProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  }
  ~Probe() { DestroyWindow(window); }
  // The place in the queue decides when the action runs: a probe posted before a click sees the
  // page before the question is answered.
  void Post() { PostMessageW(window, WM_APP, 0, reinterpret_cast<LPARAM>(this)); }
};

// Posted after the messages that should end the nested loop: it runs only if
// the loop is still going, records that and ends it with a quit.
struct Watchdog {
  // Cleared by the destructor, so that a message still waiting in the queue runs without effect.
  bool armed = true;
  bool fired = false;
  Probe probe{[this] {
    if (!armed) return;
    fired = true;
    // The quit makes a loop that is stuck return, so the test fails at its check of `fired`
    // instead of hanging.
    PostQuitMessage(99);
  }};
  void Post() { probe.Post(); }
  // Disarms before pumping, so that a message left in the queue posts no quit. A quit that is
  // pending all the same is then taken out, or it would end the next case's question at once.
  ~Watchdog() {
    armed = false;
    PumpMessages();
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }
};

struct ButtonSnapshot {
  std::wstring text;
  bool visible;
  bool enabled;
  // Compares field by field, so a field added later counts without a change here.
  bool operator==(const ButtonSnapshot&) const = default;
};

// The state that has to survive a hold: one snapshot taken before and one after must be equal.
struct Snapshot {
  // Handles in Z order, each with its visibility, so a child that was added, destroyed, recreated
  // or moved counts as a difference just like one that was shown or hidden.
  std::vector<std::pair<HWND, bool>> children;
  std::wstring title;
  std::vector<ButtonSnapshot> buttons;
  bool operator==(const Snapshot&) const = default;
};

// GoogleTest finds this function by its name and uses it to print a failed comparison. A child's
// identifier is followed by + when it is visible and by - when it is not.
void PrintTo(const Snapshot& snapshot, std::ostream* out) {
  *out << "title \"" << std::string(snapshot.title.begin(), snapshot.title.end()) << "\"; children";
  for (const auto& child : snapshot.children) {
    *out << " " << GetDlgCtrlID(child.first) << (child.second ? "+" : "-");
  }
  *out << "; buttons";
  for (const ButtonSnapshot& button : snapshot.buttons) {
    *out << " \"" << std::string(button.text.begin(), button.text.end()) << "\""
         << (button.visible ? " visible" : " hidden") << (button.enabled ? " enabled" : " disabled");
  }
}

Snapshot Take(HWND main_window, HWND page) {
  Snapshot snapshot;
  for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    // IsWindowVisible also asks the ancestors, so while the main window is hidden each child reads
    // as hidden, whatever its own style says.
    snapshot.children.emplace_back(child, IsWindowVisible(child) != FALSE);
  }
  snapshot.title = TextOf(GetDlgItem(page, 6101));
  for (int id : {kPrimary, kCancel, kBack}) {
    HWND button = GetDlgItem(main_window, id);
    snapshot.buttons.push_back(
        {TextOf(button), IsWindowVisible(button) != FALSE, IsWindowEnabled(button) != FALSE});
  }
  return snapshot;
}

class BehaviourConfirm : public Behaviour {
 protected:
  // A finish page with its check boxes, the Back button visible but disabled.
  HWND PreparePage() {
    HWND page = ShowPage(PageKind::Finish, L"finish");
    // One child is hidden beforehand, so a restore that simply showed all the children would be
    // caught. The disabled Back button below does the same for the enabled state.
    ShowWindow(GetDlgItem(page, 6302), SW_HIDE);
    SetWindowTextW(Button(kPrimary), L"&Install");
    EnableWindow(Button(kBack), FALSE);
    return page;
  }
};

TEST_F(BehaviourConfirm, AnswersByTheWayTheQuestionEnds) {
  struct Case {
    const char* name;
    // Queues the event that ends the question. It has to post, because the nested loop that should
    // receive the event is not running yet.
    std::function<void(FakeInstaller&)> decide;
    const wchar_t* answer;
    int quit_code;  // -1: no quit expected
  };
  const Case cases[] = {
      {"button 1", [](FakeInstaller& f) { PostMessageW(f.Button(kPrimary), BM_CLICK, 0, 0); },
       L"1", -1},
      {"button 2", [](FakeInstaller& f) { PostMessageW(f.Button(kCancel), BM_CLICK, 0, 0); },
       L"0", -1},
      {"close", [](FakeInstaller& f) { PostMessageW(f.main(), WM_CLOSE, 0, 0); }, L"0", -1},
      {"quit", [](FakeInstaller&) { PostQuitMessage(7); }, L"0", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND page = PreparePage();
    Snapshot before = Take(main(), page);
    // Both records are static and last from case to case, so each case has to start them from
    // nothing.
    FakeInstaller::Commands().clear();
    FakeInstaller::Closes() = 0;

    // Tells a probe that ran from one that never did, whose expectations would otherwise count as
    // met without having been checked.
    bool looked = false;
    Probe probe([&] {
      looked = true;
      EXPECT_EQ(TextOf(GetDlgItem(page, 6101)), L"Uninstall Emberquaint Secure Viewer");
      EXPECT_EQ(TextOf(GetDlgItem(page, 6103)), L"Do you want to continue?");
      EXPECT_EQ(TextOf(Button(kPrimary)), L"Uninstall");
      EXPECT_TRUE(IsWindowEnabled(Button(kPrimary)));
      EXPECT_TRUE(IsWindowEnabled(Button(kCancel)));
      EXPECT_FALSE(IsWindowVisible(Button(kBack)));
      EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 6301))) << "the page's own children hide";
      // The focus starts on the button that answers 0, so a key pressed at once does not start a
      // removal.
      EXPECT_EQ(GetFocus(), Button(kCancel));
    });
    probe.Post();
    // Queued behind the probe, so the question is still open and unanswered while the probe looks
    // at the page.
    c.decide(installer());
    host_.ConfirmPrevious(main(), stack_);

    EXPECT_TRUE(looked);
    EXPECT_EQ(stack_.Pop(), std::optional<std::wstring>(c.answer));
    EXPECT_EQ(stack_.Depth(), 0u);
    // BM_CLICK makes a button notify its parent, so the click that answered the question has to be
    // kept from the installer's own handling, where Cancel would have another meaning.
    EXPECT_EQ(FakeInstaller::Commands(), std::vector<int>{}) << "the installer saw a click";
    EXPECT_EQ(FakeInstaller::Closes(), 0);
    EXPECT_TRUE(IsWindow(main()));
    EXPECT_EQ(Take(main(), page), before);
    MSG quit;
    // A quit that ended the question must still be there for the installer's own loop, with its
    // code: 7 in the last case. Taking it out here also keeps it away from whatever pumps messages
    // next.
    bool quit_pending = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
    EXPECT_EQ(quit_pending, c.quit_code >= 0);
    if (quit_pending) {
      EXPECT_EQ(static_cast<int>(quit.wParam), c.quit_code);
    }
  }
}

TEST_F(BehaviourConfirm, AfterTheQuestionTheInstallerSeesItsButtonsAgain) {
  PreparePage();
  PostMessageW(Button(kCancel), BM_CLICK, 0, 0);
  host_.ConfirmPrevious(main(), stack_);
  stack_.Pop();
  FakeInstaller::Commands().clear();
  // Sent and not posted, so the command has been recorded by the time the call returns.
  SendMessageW(Button(kPrimary), BM_CLICK, 0, 0);
  EXPECT_EQ(FakeInstaller::Commands(), std::vector<int>{kPrimary});
}

// Covers a page that was never laid out and one that has been destroyed. No answer is posted in
// either case, so a call that entered its loop would not come back.
TEST_F(BehaviourConfirm, WithoutAPageAnswersNoAtOnce) {
  host_.ConfirmPrevious(main(), stack_);
  EXPECT_EQ(stack_.Pop(), std::optional<std::wstring>(L"0"));

  HWND page = ShowPage(PageKind::Empty, L"ready");
  DestroyWindow(page);
  host_.ConfirmPrevious(main(), stack_);
  EXPECT_EQ(stack_.Pop(), std::optional<std::wstring>(L"0"));
}

// Keys for the question: `keys_before` go to the control with the focus first,
// then (once that is where `focus_between` says) the keys of `keys_after`.
struct KeyCase {
  const char* name;
  std::vector<UINT> keys_before;
  int focus_between;  // control identifier on the main window
  std::vector<UINT> keys_after;
  const wchar_t* answer;
};

// The keys go to the control that has the focus at this moment. Keys meant for another control can
// therefore be posted only after the Tab before them has been processed, which is why the tests
// spread them over two probes.
void PressKey(UINT key) {
  HWND focus = GetFocus();
  PostMessageW(focus, WM_KEYDOWN, key, 1);
  // A repeat count of 1 with the top two bits set, previous state and transition, as in the
  // release of a real key.
  PostMessageW(focus, WM_KEYUP, key, 0xC0000001);
}

// The question is answered from the keyboard too: the nested loop lets the
// main window's dialog navigation see the keys.
TEST_F(BehaviourConfirm, KeyboardAnswers) {
  const KeyCase cases[] = {
      {"escape", {}, kCancel, {VK_ESCAPE}, L"0"},
      {"tab to button 1, space", {VK_TAB}, kPrimary, {VK_SPACE}, L"1"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    PreparePage();
    FakeInstaller::Commands().clear();
    Watchdog watchdog;
    // Declared from last to first, as each action refers to the one after it. In the Tab case the
    // first probe posts Tab to Cancel, this one then finds the focus on button 1 and posts Space
    // there, and the watchdog comes behind those keys.
    Probe second([&] {
      EXPECT_EQ(GetFocus(), Button(c.focus_between));
      for (UINT key : c.keys_after) PressKey(key);
      watchdog.Post();
    });
    Probe first([&] {
      EXPECT_EQ(GetFocus(), Button(kCancel));
      for (UINT key : c.keys_before) PressKey(key);
      second.Post();
    });
    first.Post();
    host_.ConfirmPrevious(main(), stack_);
    EXPECT_FALSE(watchdog.fired) << "the keys did not answer";
    EXPECT_EQ(stack_.Pop(), std::optional<std::wstring>(c.answer));
    EXPECT_EQ(FakeInstaller::Commands(), std::vector<int>{}) << "the installer saw a click";
  }
}

// The installer's main window is a dialog with button 1 as its default push
// button. Enter answers what the focused button says, and after the question
// the focus and the default are where they were.
class BehaviourConfirmInDialog : public BehaviourConfirm {
 protected:
  // GoogleTest constructs the fixture before it calls SetUp, so the choice of main window is made
  // by then.
  BehaviourConfirmInDialog() { main_kind_ = MainKind::Dialog; }
};

// Asks the button for its own state; the identifier that the dialog keeps as its default is a
// separate record, read with DM_GETDEFID.
bool IsDefaultButton(HWND button) {
  return (SendMessageW(button, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) != 0;
}

TEST_F(BehaviourConfirmInDialog, EnterAnswersWhatTheFocusedButtonSays) {
  // The third row goes round: with Back hidden, the first Tab moves from Cancel to button 1 and
  // the second one back to Cancel, so Enter answers 0.
  const KeyCase cases[] = {
      {"enter at once", {}, kCancel, {VK_RETURN}, L"0"},
      {"tab to button 1, enter", {VK_TAB}, kPrimary, {VK_RETURN}, L"1"},
      {"tab twice, enter", {VK_TAB, VK_TAB}, kCancel, {VK_RETURN}, L"0"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    HWND page = PreparePage();
    HWND option = GetDlgItem(page, 6301);
    // The focus starts on a page control that the question hides, so it cannot simply stay there
    // and has to be put back.
    SetFocus(option);
    FakeInstaller::Commands().clear();
    Watchdog watchdog;
    Probe second([&] {
      EXPECT_EQ(GetFocus(), Button(c.focus_between));
      EXPECT_TRUE(IsDefaultButton(Button(c.focus_between))) << "the default follows the focus";
      for (UINT key : c.keys_after) PressKey(key);
      watchdog.Post();
    });
    Probe first([&] {
      EXPECT_EQ(GetFocus(), Button(kCancel));
      for (UINT key : c.keys_before) PressKey(key);
      second.Post();
    });
    first.Post();
    host_.ConfirmPrevious(main(), stack_);
    EXPECT_FALSE(watchdog.fired) << "the keys did not answer";
    EXPECT_EQ(stack_.Pop(), std::optional<std::wstring>(c.answer));
    EXPECT_EQ(FakeInstaller::Commands(), std::vector<int>{}) << "the installer saw a click";
    EXPECT_EQ(GetFocus(), option) << "the focus is back where it was";
    EXPECT_FALSE(IsDefaultButton(Button(kCancel))) << "Enter on the page would cancel the installer";
    // The dialog's default identifier and the style of the buttons are kept apart, so both are
    // checked for having come back.
    EXPECT_EQ(LOWORD(SendMessageW(main(), DM_GETDEFID, 0, 0)), kPrimary);
  }
}

TEST_F(BehaviourConfirm, DestroyingTheMainWindowEndsTheQuestion) {
  PreparePage();
  Watchdog watchdog;
  Probe destroy([&] {
    // Destroys the window from inside the nested loop, as the loop itself dispatches this message.
    // The watchdog is posted afterwards and gets its turn only if the loop does not notice.
    DestroyWindow(main());
    watchdog.Post();
  });
  destroy.Post();
  host_.ConfirmPrevious(main(), stack_);
  EXPECT_FALSE(watchdog.fired) << "the loop went on without its window";
  // A question that ends without a click counts as No, here as well as after a close or a quit.
  EXPECT_EQ(stack_.Pop(), std::optional<std::wstring>(L"0"));
  EXPECT_FALSE(IsWindow(main()));
}

// Before the installer shows its window every control is invisible by
// IsWindowVisible; the held look must still give the page back as it was.
TEST_F(Behaviour, EarlyCallsGiveThePageBackOnceTheWindowShows) {
  for (const HoldAndRestore& c : HoldAndRestoreSteps()) {
    SCOPED_TRACE(c.name);
    ShowWindow(main(), SW_HIDE);
    HWND page = ShowPage(PageKind::Finish, L"finish");
    c.run();
    // Only with the main window shown can IsWindowVisible tell which controls were really given
    // back, since it depends on the ancestors too.
    ShowWindow(main(), SW_SHOW);
    for (int id : {6301, 6302, 6101, 6102, 6103}) {
      EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, id))) << id;
    }
    for (int id : {kPrimary, kCancel, kBack}) EXPECT_TRUE(IsWindowVisible(Button(id))) << id;
    EXPECT_EQ(TextOf(GetDlgItem(page, 6101)), L"Emberquaint Secure Viewer is ready");
  }
}

// The installer moved to another page while the removal look was held: the
// new page keeps its own controls and title.
TEST_F(Behaviour, EndAfterThePageChangedLeavesTheNewPageAlone) {
  ShowPage(PageKind::Finish, L"finish");
  host_.BeginPreviousRemoval(main(), stack_);
  // The removal look is held for the first page, and laying out a second one makes the held state
  // belong to a page that is no longer current.
  HWND page = ShowPage(PageKind::Directory, L"directory");
  // Taken after the change of page and before the end of the removal, so neither the new page nor
  // the wizard buttons may differ afterwards.
  Snapshot before = Take(main(), page);
  host_.EndPreviousRemoval(main(), stack_);
  EXPECT_EQ(Take(main(), page), before);
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, 1019)));
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, 1001)));
  EXPECT_EQ(TextOf(GetDlgItem(page, 6101)), L"Choose installation location");
  // The key stays the new page's: a new layout keeps the folder page.
  ChangeDpi(96, RECT{0, 0, 10, 10});
  EXPECT_EQ(TextOf(GetDlgItem(page, 6101)), L"Choose installation location");
}

// --- Page's stack -------------------------------------------------------------

TEST_F(Behaviour, PageWithAnEmptyStackLaysOutNothing) {
  HWND page = installer().MakePage(PageKind::Empty);
  host_.Page(main(), stack_);
  // The title 6101 is added by a layout, so its absence shows that none took place.
  EXPECT_EQ(GetDlgItem(page, 6101), nullptr);
  host_.ConfirmPrevious(main(), stack_);
  EXPECT_EQ(stack_.Pop(), std::optional<std::wstring>(L"0"));
}

TEST_F(Behaviour, PageReadsTheHandleLikeWcstoull) {
  struct Case {
    // A function and not a text, because the handle is known only once the case has made its page.
    std::wstring (*text)(HWND);
    bool laid_out;
  };
  const Case cases[] = {
      {[](HWND page) { return HandleText(page); }, true},
      {[](HWND page) { return L"  +" + HandleText(page) + L"xyz"; }, true},
      {[](HWND page) {  // only the low 32 bits count
         // For a page with the handle 0x1234 this gives the text 4294971956, whose low 32 bits are
         // 0x1234 again.
         return std::to_wstring((1ull << 32) + reinterpret_cast<UINT_PTR>(page));
       },
       true},
      {[](HWND) { return std::wstring(L"window"); }, false},
      {[](HWND) { return std::wstring(L"0"); }, false},
  };
  for (const Case& c : cases) {
    HWND page = installer().MakePage(PageKind::Empty);
    std::wstring text = c.text(page);
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    CallPage(text, L"ready");
    EXPECT_EQ(GetDlgItem(page, 6101) != nullptr, c.laid_out);
    // The handle and the key are both taken off the stack, also when the handle turns out to be of
    // no use.
    EXPECT_EQ(stack_.Depth(), 0u);
  }
}

TEST_F(Behaviour, PageWithANonWindowStillChangesTheKey) {
  HWND page = ShowPage(PageKind::Maintenance, L"maintenance");
  // Reads as a number, unlike the text "window" in the test above, but the test counts on its
  // naming no window.
  CallPage(L"12345", L"ready");
  // The old page is still there but no longer current: a layout of the frame
  // does not reach it, and the confirmation has no page.
  host_.ConfirmPrevious(main(), stack_);
  EXPECT_EQ(stack_.Pop(), std::optional<std::wstring>(L"0"));
  EXPECT_EQ(TextOf(GetDlgItem(page, 6101)), L"Emberquaint Secure Viewer Setup");
}

// --- removal look -------------------------------------------------------------

TEST_F(Behaviour, RemovalLookIsHeldAndRestored) {
  HWND page = ShowPage(PageKind::Finish, L"finish");
  // The caption is part of the snapshot, so whatever the removal look does to the button, this
  // text has to come back.
  SetWindowTextW(Button(kPrimary), L"&Finish");
  Snapshot before = Take(main(), page);
  host_.BeginPreviousRemoval(main(), stack_);
  EXPECT_EQ(TextOf(GetDlgItem(page, 6101)), L"Uninstall Emberquaint Secure Viewer");
  EXPECT_EQ(TextOf(GetDlgItem(page, 6102)),
            L"This will remove Emberquaint Secure Viewer from your computer.");
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 6301)));
  // All three wizard buttons are disabled during the removal, whereas the question leaves button 1
  // and Cancel enabled to take its answer.
  for (int id : {kPrimary, kCancel, kBack}) EXPECT_FALSE(IsWindowEnabled(Button(id))) << id;
  host_.EndPreviousRemoval(main(), stack_);
  EXPECT_EQ(Take(main(), page), before);
  // Unlike ConfirmPrevious, the two removal calls leave no answer on the stack.
  EXPECT_EQ(stack_.Depth(), 0u);
}

// The removal look disables the button that has the focus, which leaves the
// focus nowhere; the end of the look gives it back.
TEST_F(Behaviour, EndOfTheRemovalGivesTheFocusBack) {
  struct Case {
    const char* name;
    int focused;        // control of the page (6301) or the main window (1, 2), 0: none
    bool destroy;       // the focused control goes while the look is held
    int focused_after;  // on the page or the main window as above
  };
  const Case cases[] = {
      {"button 1", kPrimary, false, kPrimary},
      {"cancel", kCancel, false, kCancel},
      {"a check box of the page", 6301, false, 6301},
      {"a check box that went meanwhile", 6301, true, kPrimary},
      {"no control", 0, false, kPrimary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND page = ShowPage(PageKind::Finish, L"finish");
    // The page's identifiers in the table are above 1000 and the wizard buttons' below, so the
    // number alone tells which window to ask.
    auto control = [&](int id) { return id > 1000 ? GetDlgItem(page, id) : Button(id); };
    // Without a control in the row the main window itself takes the focus, which is not a control
    // that could get it back.
    SetFocus(c.focused != 0 ? control(c.focused) : main());
    host_.BeginPreviousRemoval(main(), stack_);
    // The held look still remembers this control when it is gone, so its end has to fall back to
    // button 1 rather than focus a dead handle.
    if (c.destroy) DestroyWindow(control(c.focused));
    host_.EndPreviousRemoval(main(), stack_);
    EXPECT_EQ(GetFocus(), control(c.focused_after));
  }
}

TEST_F(BehaviourConfirmInDialog, AfterTheRemovalEnterAnswersTheFocusedButton) {
  ShowPage(PageKind::Finish, L"finish");
  SetFocus(Button(kCancel));
  host_.BeginPreviousRemoval(main(), stack_);
  host_.EndPreviousRemoval(main(), stack_);
  EXPECT_EQ(GetFocus(), Button(kCancel));
  FakeInstaller::Commands().clear();
  // Goes to the Cancel button, which has the focus again. The loop below stands in for the
  // installer's own, where IsDialogMessageW turns Enter into a click.
  PressKey(VK_RETURN);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (!IsDialogMessageW(main(), &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  // A command from button 1 here would mean that the focus came back to Cancel without the default
  // going along.
  EXPECT_EQ(FakeInstaller::Commands(), std::vector<int>{kCancel});
}

// The dialog manager selects an edit box's whole text when it gives it the
// focus; the folder box must come back with its caret where the user left it,
// or the next key typed replaces the path.
TEST_F(BehaviourConfirmInDialog, TheFolderBoxGetsItsSelectionBack) {
  struct Selection {
    const char* name;
    DWORD start;
    DWORD end;
  };
  const DWORD length = static_cast<DWORD>(std::wstring(L"C:\\Program Files\\Emberquaint").size());
  // A start equal to the end is a bare caret. Counted from 0, characters 3 up to but not including
  // 16 of the folder above are "Program Files".
  const Selection selections[] = {
      {"caret at the end", length, length},
      {"caret at the start", 0, 0},
      {"part of the path", 3, 16},
  };
  for (const HoldAndRestore& step : HoldAndRestoreSteps()) {
    for (const Selection& selection : selections) {
      SCOPED_TRACE(std::string(step.name) + ", " + selection.name);
      HWND page = ShowPage(PageKind::Directory, L"directory");
      HWND folder = GetDlgItem(page, 1019);
      SetFocus(folder);
      // Set after SetFocus and before the hold, so this is the selection that the step has to
      // remember.
      SendMessageW(folder, EM_SETSEL, selection.start, selection.end);
      step.run();
      EXPECT_EQ(GetFocus(), folder);
      DWORD start = 0;
      DWORD end = 0;
      // The two pointers give the full 32-bit positions; the message's return value has only 16
      // bits for each.
      SendMessageW(folder, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
      EXPECT_EQ(start, selection.start);
      EXPECT_EQ(end, selection.end);
    }
  }
}

TEST_F(Behaviour, SecondBeginHoldsTheRemovalLookItself) {
  HWND page = ShowPage(PageKind::Empty, L"ready");
  SetWindowTextW(Button(kPrimary), L"&Install");
  host_.BeginPreviousRemoval(main(), stack_);
  // Taken between the two calls of Begin, so it is the look that the second one records. There is
  // one held state and not a stack of them: the end gives back this look and not the page with its
  // Install caption.
  Snapshot removal = Take(main(), page);
  host_.BeginPreviousRemoval(main(), stack_);
  host_.EndPreviousRemoval(main(), stack_);
  EXPECT_EQ(Take(main(), page), removal);
  EXPECT_EQ(TextOf(GetDlgItem(page, 6101)), L"Uninstall Emberquaint Secure Viewer");
  // Nothing held any more: a further end changes nothing.
  host_.EndPreviousRemoval(main(), stack_);
  EXPECT_EQ(Take(main(), page), removal);
}

TEST_F(Behaviour, EndWithoutBeginDoesNothing) {
  HWND page = ShowPage(PageKind::Empty, L"ready");
  Snapshot before = Take(main(), page);
  host_.EndPreviousRemoval(main(), stack_);
  EXPECT_EQ(Take(main(), page), before);
}

TEST_F(Behaviour, RestoreSkipsChildrenDestroyedMeanwhile) {
  HWND page = ShowPage(PageKind::Finish, L"finish");
  host_.BeginPreviousRemoval(main(), stack_);
  // The held state still lists this check box, so the restore meets a handle that no longer names
  // a window.
  DestroyWindow(GetDlgItem(page, 6301));
  host_.EndPreviousRemoval(main(), stack_);
  EXPECT_EQ(GetDlgItem(page, 6301), nullptr);
  // The restore goes on past the missing child: the other check box and the title come back as
  // usual.
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, 6302)));
  EXPECT_EQ(TextOf(GetDlgItem(page, 6101)), L"Emberquaint Secure Viewer is ready");
}

TEST_F(Behaviour, BeginWithoutAPageDoesNothing) {
  SetWindowTextW(Button(kPrimary), L"&Install");
  host_.BeginPreviousRemoval(main(), stack_);
  // Still enabled, so the removal look was not applied to the wizard buttons either when there was
  // no page to hold.
  EXPECT_TRUE(IsWindowEnabled(Button(kPrimary)));
  host_.EndPreviousRemoval(main(), stack_);
  EXPECT_EQ(TextOf(Button(kPrimary)), L"&Install");
}

TEST_F(Behaviour, DestroyedPageIsForgotten) {
  HWND page = ShowPage(PageKind::Empty, L"ready");
  // The page goes without a call to the plug-in, which keeps the old handle from counting as a
  // current page only if it notices by itself.
  DestroyWindow(page);
  host_.BeginPreviousRemoval(main(), stack_);
  EXPECT_TRUE(IsWindowEnabled(Button(kPrimary))) << "no page, so no removal look";
}

// --- Init and unloading ---------------------------------------------------------

class BehaviourWithoutGdiplus : public Behaviour {
 protected:
  void BeforeInit() override {
    GetWindowRect(main(), &window_before_);
    // Patched ahead of Init, because that is the call that starts GDI+ and a later hook would miss
    // it.
    HookGdiplus(host_, true);
  }
  RECT window_before_{};
};

// Init stops; the installer keeps its own window, page and drawing.
TEST_F(BehaviourWithoutGdiplus, TheInstallerKeepsItsOwnLook) {
  EXPECT_EQ(startups, 1);
  // Nothing was started, so there is nothing to release and no callback is registered.
  EXPECT_EQ(host_.unload_callback(), nullptr);
  RECT window{};
  GetWindowRect(main(), &window);
  EXPECT_TRUE(EqualRect(&window, &window_before_));
  EXPECT_EQ(GetDlgItem(main(), 6201), nullptr);

  HWND page = installer().MakePage(PageKind::Finish);
  // Both boxes are measured before the call to Page, so a layout that moved the page or the button
  // would show as a difference.
  Box page_box = BoxOf(page);
  Box button_box = BoxOf(Button(kPrimary));
  CallPage(HandleText(page), L"finish");
  EXPECT_EQ(BoxOf(page), page_box);
  EXPECT_EQ(BoxOf(Button(kPrimary)), button_box);
  EXPECT_EQ(GetDlgItem(page, 6101), nullptr);
  SetWindowTextW(Button(kPrimary), L"&Next >");
  EXPECT_EQ(TextOf(Button(kPrimary)), L"&Next >") << "no caption rule without the look";
  // The page erases with its own brush rather than claiming an erase that
  // paints nothing.
  Erase erase = EraseOnMarker(page);
  EXPECT_NE(erase.result, 0);
  EXPECT_EQ(erase.pixel, GetSysColor(COLOR_BTNFACE));

  // The question still works, on the installer's own page.
  PostMessageW(Button(kPrimary), BM_CLICK, 0, 0);
  host_.ConfirmPrevious(main(), stack_);
  EXPECT_EQ(stack_.Pop(), std::optional<std::wstring>(L"1"));

  // A second Init does not try again.
  host_.Init(main(), stack_);
  EXPECT_EQ(startups, 1);
}

// Images, fonts and GDI+ released at unload, counted.
using DisposeFunction = int(WINAPI*)(void*);
using DeleteObjectFunction = BOOL(WINAPI*)(HGDIOBJ);
DisposeFunction real_dispose = nullptr;
DeleteObjectFunction real_delete_object = nullptr;
// Each released handle is recorded, so that the test can tell one object released twice from two
// objects released once.
std::vector<void*> disposed;
std::vector<HGDIOBJ> deleted;

int WINAPI CountingDispose(void* image) {
  disposed.push_back(image);
  return real_dispose(image);
}
BOOL WINAPI CountingDeleteObject(HGDIOBJ object) {
  deleted.push_back(object);
  return real_delete_object(object);
}

class BehaviourUnloadCounted : public Behaviour {
 protected:
  void BeforeInit() override {
    // Counts but lets GDI+ really start, unlike the fixture above, since images and fonts have to
    // exist before their release can be checked.
    HookGdiplus(host_, false);
    void* dispose = host_.PatchImport("gdiplus.dll", "GdipDisposeImage",
                                      reinterpret_cast<void*>(&CountingDispose));
    void* delete_object = host_.PatchImport("gdi32.dll", "DeleteObject",
                                            reinterpret_cast<void*>(&CountingDeleteObject));
    ASSERT_NE(dispose, nullptr);
    ASSERT_NE(delete_object, nullptr);
    real_dispose = reinterpret_cast<DisposeFunction>(dispose);
    real_delete_object = reinterpret_cast<DeleteObjectFunction>(delete_object);
  }
};

TEST_F(BehaviourUnloadCounted, ReleasesImagesFontsAndGdiplusOnce) {
  ShowPage(PageKind::Directory, L"directory");
  ShowPage(PageKind::Finish, L"finish");
  // Forces all painting to happen now, so that fonts which are made only while painting are there
  // before they are counted.
  RedrawWindow(main(), nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  std::vector<HFONT> fonts;
  for (HWND window : {Button(kPrimary), GetDlgItem(main(), 6201), GetDlgItem(main(), 6202)}) {
    fonts.push_back(reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)));
  }
  size_t made = FontsMade().size();
  ASSERT_GT(made, 3u);
  // Drops what layout and painting have released so far, so that the expectations below see the
  // unload alone.
  disposed.clear();
  deleted.clear();
  eq::PluginCallback unload = host_.unload_callback();
  ASSERT_NE(unload, nullptr);
  // The unload comes in two steps, and the second one has to find everything released already: a
  // second release would show in the records as a duplicate.
  unload(eq::NSPIM_GUIUNLOAD);
  unload(eq::NSPIM_UNLOAD);

  EXPECT_EQ(disposed.size(), 2u) << "both images";
  // A set keeps each handle once, so equal sizes mean that no image was disposed twice.
  EXPECT_EQ(std::set<void*>(disposed.begin(), disposed.end()).size(), disposed.size());
  EXPECT_EQ(std::count(disposed.begin(), disposed.end(), nullptr), 0);
  // The record holds all objects deleted since it was cleared, so a font left behind and an extra
  // deletion of something else both break the equality.
  EXPECT_EQ(deleted.size(), made) << "every font made, once";
  EXPECT_EQ(std::set<HGDIOBJ>(deleted.begin(), deleted.end()).size(), deleted.size());
  for (HFONT font : fonts) {
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), font), 1);
  }
  ASSERT_EQ(shutdowns.size(), 1u);
  EXPECT_EQ(shutdowns[0], started_token);
  EXPECT_NE(started_token, 0u);
}

class BehaviourInitWithoutWindow : public Behaviour {
 protected:
  void BeforeInit() override {
    // Hooked before the first Init, so that a start-up made without a window is counted too.
    HookGdiplus(host_, false);
    host_.Init(nullptr, stack_);
  }
};

// Init without a window and then with it starts GDI+ and registers the unload
// callback once, and the unload shuts GDI+ down once.
TEST_F(BehaviourInitWithoutWindow, StartsAndStopsOnce) {
  EXPECT_EQ(startups, 1);
  EXPECT_EQ(PluginHost::Registrations(), 1);
  ASSERT_NE(host_.unload_callback(), nullptr);
  EXPECT_NE(GetDlgItem(main(), 6201), nullptr) << "the real window was taken over";
  host_.unload_callback()(eq::NSPIM_GUIUNLOAD);
  host_.unload_callback()(eq::NSPIM_UNLOAD);
  ASSERT_EQ(shutdowns.size(), 1u);
  EXPECT_NE(shutdowns[0], 0u);
}

TEST_F(Behaviour, SecondInitDoesNothing) {
  // A second main window that the first Init never saw. Taking it over would change its box, add
  // the control 6201 or hide the branding text, and each of these is checked.
  FakeInstaller other;
  RECT before{};
  GetWindowRect(other.main(), &before);
  host_.Init(other.main(), stack_);
  RECT after{};
  GetWindowRect(other.main(), &after);
  EXPECT_TRUE(EqualRect(&before, &after));
  EXPECT_EQ(GetDlgItem(other.main(), 6201), nullptr);
  // Looks at the style bit because IsWindowVisible would also depend on whether this other main
  // window is shown.
  EXPECT_NE(GetWindowLongW(GetDlgItem(other.main(), kBranding), GWL_STYLE) & WS_VISIBLE, 0);
}

TEST_F(Behaviour, UnloadCallbackIsRegisteredAndHarmlessTwice) {
  eq::PluginCallback unload = host_.unload_callback();
  ASSERT_NE(unload, nullptr);
  HWND page = ShowPage(PageKind::Directory, L"directory");
  HWND title = GetDlgItem(page, 6101);
  HWND wordmark = GetDlgItem(main(), 6201);
  // The property is checked to be there first, so that its absence later shows a removal and not
  // that it was never set.
  ASSERT_NE(GetPropW(title, L"EQ.Font"), nullptr);
  HWND browse = GetDlgItem(page, 1001);
  for (HWND button : {Button(kPrimary), browse}) {
    // The button's procedure sets the hover property on the first move. The message is sent, so
    // the property is there on return, and a leave message that follows would still wait in the
    // queue.
    SendMessageW(button, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    ASSERT_NE(GetPropW(button, L"EQ.Hover"), nullptr);
  }

  // Other kinds are ignored.
  EXPECT_EQ(unload(2), 0u);
  // The caption rule still at work shows that the unknown kind has released nothing.
  SetWindowTextW(Button(kPrimary), L"&Next >");
  EXPECT_EQ(TextOf(Button(kPrimary)), L"&Next");

  EXPECT_EQ(unload(eq::NSPIM_GUIUNLOAD), 0u);
  EXPECT_EQ(unload(eq::NSPIM_UNLOAD), 0u);
  EXPECT_EQ(GetPropW(title, L"EQ.Font"), nullptr);
  EXPECT_EQ(GetPropW(wordmark, L"EQ.Font"), nullptr);
  SetWindowTextW(Button(kPrimary), L"&Next >");
  EXPECT_EQ(TextOf(Button(kPrimary)), L"&Next >") << "the caption rule is gone";
  for (HWND button : {Button(kPrimary), browse}) {
    EXPECT_EQ(GetPropW(button, L"EQ.Hover"), nullptr) << "hover ends with the unload";
    // A leave followed by a new move would set the property again if the button's procedure were
    // still in place.
    SendMessageW(button, WM_MOUSELEAVE, 0, 0);
    SendMessageW(button, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(GetPropW(button, L"EQ.Hover"), nullptr) << "the button look is gone";
  }
  // The windows still paint (with their own procedures) after the unload.
  RedrawWindow(main(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  SendMessageW(main(), WM_DPICHANGED, MAKEWPARAM(120, 120), 0);
}

// The installer always calls Init first. Without it GDI+ does not run, so the
// page keeps the installer's own look, and the confirmation answers no.
TEST(BehaviourBeforeInit, PageKeepsTheInstallersLook) {
  PluginHost host;  // outlives the windows that it subclasses
  FakeInstaller installer;
  ASSERT_TRUE(host.Load());
  StringStack stack;
  HWND page = installer.MakePage(PageKind::Empty);
  // The key goes on first, so that the handle lies on top and is the first entry to be popped.
  stack.Push(L"ready");
  stack.Push(HandleText(page));
  Box before = BoxOf(page);
  host.Page(installer.main(), stack);
  EXPECT_EQ(BoxOf(page), before);
  EXPECT_EQ(GetDlgItem(page, 6101), nullptr);
  EXPECT_EQ(GetDlgItem(installer.main(), 6201), nullptr);
  // No answer is posted, so without a current page the call has to return by itself.
  host.ConfirmPrevious(installer.main(), stack);
  EXPECT_EQ(stack.Pop(), std::optional<std::wstring>(L"0"));
  EXPECT_EQ(host.unload_callback(), nullptr);
}

// A node for string_size characters: sizes that the size type cannot hold are
// refused instead of wrapping to a small block (a 32-bit build's SIZE_T).
TEST(BehaviourStack, NodeSizeIsCheckedForOverflow) {
  struct Case {
    int string_size;
    std::optional<uint32_t> bytes;
  };
  // Two bytes for each character and 8 for the link: 1024 gives 2056, while 0 and -5 count as two
  // characters and give 12. The largest count that fits is (0xFFFFFFFF - 8) / 2 = 0x7FFFFFFB,
  // which needs 0xFFFFFFFE bytes; one more is refused.
  const Case cases[] = {
      {1024, 2056u},
      {0, 12u},
      {-5, 12u},
      {0x7FFFFFFB, 0xFFFFFFFEu},
      {0x7FFFFFFC, std::nullopt},
      {INT_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eq::NodeBytes<uint32_t>(c.string_size), c.bytes) << c.string_size;
  }
  // The wider type holds the largest count easily: 0x7FFFFFFF * 2 + 8 = 0x100000006.
  EXPECT_EQ(eq::NodeBytes<uint64_t>(INT_MAX), std::optional<uint64_t>(0x100000006ull));
}

// --- fonts ----------------------------------------------------------------------

TEST_F(Behaviour, FontsAreMadeOncePerHeightAndWeight) {
  // Held by reference, so that the sizes read further down include the fonts made after this line.
  const auto& made = FontsMade();
  ShowPage(PageKind::Directory, L"directory");
  ShowPage(PageKind::Progress, L"installing");
  ShowPage(PageKind::Finish, L"finish");
  ShowPage(PageKind::Maintenance, L"maintenance");
  size_t after_layout = made.size();
  // Painting asks for 17/700 on button 1 and 17/400 on the others.
  RedrawWindow(main(), nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  SetWindowTextW(Button(kCancel), L"Cancel");
  RedrawWindow(main(), nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  std::set<std::pair<int, int>> distinct(made.begin(), made.end());
  EXPECT_EQ(distinct.size(), made.size()) << "a font was made twice";
  // Pairs of height and weight: at a scale of 1 the logical height 17 is asked for as -17, which
  // in GDI means the height of the characters without the internal leading.
  EXPECT_EQ(std::count(made.begin(), made.end(), std::make_pair(-17, 700)), 1);
  // A weight of 600 must not appear as a font of its own, since it shares the object made for 700.
  EXPECT_EQ(std::count(made.begin(), made.end(), std::make_pair(-17, 600)), 0);
  EXPECT_EQ(std::count(made.begin(), made.end(), std::make_pair(-15, 600)), 0);
  EXPECT_GE(made.size(), after_layout);
  size_t after_paint = made.size();
  RedrawWindow(main(), nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  EXPECT_EQ(made.size(), after_paint) << "a repaint made a font";
  // The wizard buttons were sent the 17/600 font, which is the 17/700 object.
  auto button_font = reinterpret_cast<HFONT>(SendMessageW(Button(kPrimary), WM_GETFONT, 0, 0));
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(Button(kCancel), WM_GETFONT, 0, 0)),
            button_font);
  EXPECT_EQ(FontOf(Button(kPrimary)), (FontFacts{-17, 700}));
}

TEST_F(Behaviour, AScaleChangeAddsFontsBesideTheOldOnes) {
  const auto& made = FontsMade();
  RECT window{};
  GetWindowRect(main(), &window);
  SendMessageW(main(), WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&window));
  float scale = CurrentScale();
  // The same rounding as in Converted: a scale of 1.25 turns 17 into 21.75 and then 21, so the
  // height is -21. The scale is read back and not taken as 120 / 96, because a small work area can
  // lower it.
  int height = -static_cast<int>(static_cast<double>(scale) * 17 + 0.5);
  // With an unchanged height the two counts below would look at one and the same font.
  ASSERT_NE(height, -17);
  EXPECT_EQ(std::count(made.begin(), made.end(), std::make_pair(height, 700)), 1);
  // The font of the old scale is neither dropped from the record nor made a second time.
  EXPECT_EQ(std::count(made.begin(), made.end(), std::make_pair(-17, 700)), 1);
}

}  // namespace
}  // namespace eqtest
