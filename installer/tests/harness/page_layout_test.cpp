// Each page key's labels, boxes and fonts, and the installer controls that the
// layout moves, hides, re-fonts or takes over.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_fixture.h"

namespace eqtest {
namespace {

// Checks the labels and installer controls that a page key leaves behind. The tests take rows from
// PageCases, bring a page up through ShowPage or CallPage, and hand page and row to ExpectLabels,
// or look up the installer's own controls by id. A row holds unconverted numbers; Converted and
// Font turn them into what the window should report.
struct LabelCase {
  int id;
  const wchar_t* text;  // empty: hidden
  Box box;
  int size;
  int weight;
};

struct PageCase {
  const wchar_t* key;
  // Several keys can share a kind: welcome, ready and removed all use Empty, so the key alone
  // decides their labels.
  PageKind kind;
  std::vector<LabelCase> labels;
};

// Read as x, y, width, height. The title ends at 27 + 94 = 121, the lead runs from 139 to 201 and
// the body starts at 218, so the three don't overlap.
constexpr Box kTitle{40, 27, 465, 94};
constexpr Box kLead{40, 139, 450, 62};
constexpr Box kBody{40, 218, 450, 67};

// Built on the first call and kept for the rest of the run, so references to its rows stay valid.
// Welcome must stay the first row, because LabelsFollowTheScale fetches it with front().
const std::vector<PageCase>& PageCases() {
  static const std::vector<PageCase> cases = {
      {L"welcome",
       PageKind::Empty,
       {{6101, L"Welcome to Emberquaint Secure Viewer", {40, 27, 375, 148}, 36, 700},
        {6102, L"Open protected files with the official Emberquaint desktop app.",
         {40, 180, 450, 62}, 18, 400},
        {6103,
         L"View supported protected content with identity watermarks and owner-controlled "
         L"access.",
         {40, 258, 450, 67}, 16, 400},
        {6104, L"Select Next to continue.", {40, 356, 455, 28}, 16, 400}}},
      {L"directory",
       PageKind::Directory,
       {{6101, L"Choose installation location", kTitle, 31, 700},
        {6102, L"Select where Emberquaint Secure Viewer will be installed.", kLead, 18, 400},
        {6103, L"", kBody, 16, 400},
        {6105, L"Installation folder", {40, 214, 450, 24}, 15, 600},
        {6104,
         L"The app will be installed for this Windows account using the selected location, "
         L"when supported by the installer configuration.",
         {40, 314, 455, 65}, 14, 400}}},
      {L"ready",
       PageKind::Empty,
       {{6101, L"Ready to install", kTitle, 31, 700},
        {6102, L"Emberquaint Secure Viewer is ready to be installed on your computer.", kLead, 18,
         400},
        {6103, L"The app will be configured to open supported Emberquaint links.", kBody, 16,
         400}}},
      {L"installing",
       PageKind::Progress,
       {{6101, L"Installing Emberquaint Secure Viewer", kTitle, 31, 700},
        {6102, L"The application is being installed.", kLead, 18, 400},
        {6103, L"", kBody, 16, 400},
        {6105, L"Installation progress", {40, 226, 450, 25}, 16, 400}}},
      {L"uninstalling",
       PageKind::Progress,
       {{6101, L"Uninstall Emberquaint Secure Viewer", kTitle, 31, 700},
        {6102, L"This will remove Emberquaint Secure Viewer from your computer.", kLead, 18, 400},
        {6103, L"", kBody, 16, 400}}},
      {L"finish",
       PageKind::Finish,
       {{6101, L"Emberquaint Secure Viewer is ready", kTitle, 31, 700},
        {6102, L"Installation completed successfully.", kLead, 18, 400},
        {6103, L"You can now open supported protected links using the Emberquaint desktop app.",
         kBody, 16, 400}}},
      {L"uninstall",
       PageKind::Uninstall,
       {{6101, L"Uninstall Emberquaint Secure Viewer", kTitle, 31, 700},
        {6102, L"This will remove Emberquaint Secure Viewer from your computer.", kLead, 18, 400},
        {6103, L"Do you want to continue?", kBody, 16, 400}}},
      {L"removed",
       PageKind::Empty,
       {{6101, L"Emberquaint Secure Viewer has been removed.", kTitle, 31, 700},
        {6102, L"", kLead, 18, 400},
        {6103, L"", kBody, 16, 400}}},
      {L"maintenance",
       PageKind::Maintenance,
       {{6101, L"Emberquaint Secure Viewer Setup", {40, 27, 455, 88}, 31, 700}}},
  };
  return cases;
}

class PageLayout : public PluginTest {
 protected:
  // ASSERT_NE returns from this helper alone, so a missing label ends the checks of this page
  // while the calling test goes on, in EveryKeySetsItsLabels with the next key.
  void ExpectLabels(HWND page, const PageCase& page_case) {
    for (const LabelCase& label : page_case.labels) {
      HWND window = GetDlgItem(page, label.id);
      ASSERT_NE(window, nullptr) << "label " << label.id;
      std::wstring text = label.text;
      EXPECT_EQ(TextOf(window), text) << "label " << label.id;
      // A label with empty text must exist and be hidden. IsWindowVisible also takes the parents
      // into account, so labels with text pass only while the page itself is shown.
      EXPECT_EQ(IsWindowVisible(window) != FALSE, !text.empty()) << "label " << label.id;
      // Converted at the moment of comparison, so the same row serves before and after a change of
      // scale.
      EXPECT_EQ(BoxOf(window), Converted(label.box)) << "label " << label.id;
      EXPECT_EQ(FontOf(window), Font(label.size, label.weight)) << "label " << label.id;
    }
  }

  void ExpectNoLabels(HWND page) {
    for (int id = 6101; id <= 6105; ++id) EXPECT_EQ(GetDlgItem(page, id), nullptr) << id;
  }
};

TEST_F(PageLayout, EveryKeySetsItsLabels) {
  for (const PageCase& page_case : PageCases()) {
    SCOPED_TRACE(std::string(page_case.key, page_case.key + wcslen(page_case.key)));
    HWND page = ShowPage(page_case.kind, page_case.key);
    ExpectLabels(page, page_case);
  }
}

TEST_F(PageLayout, LabelsFollowTheScale) {
  HWND page = ShowPage(PageKind::Empty, L"welcome");
  RECT window{};
  GetWindowRect(main(), &window);
  // 120 dpi against the standard 96 is a factor of 1.25. The suggested rectangle is the window's
  // present one, so the message asks for no move or resize of its own.
  SendMessageW(main(), WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&window));
  // With the scale still at 1 the label check would only repeat the unscaled case and prove
  // nothing.
  ASSERT_NE(CurrentScale(), 1.0f);
  ExpectLabels(page, PageCases().front());
}

TEST_F(PageLayout, LabelsKeepTheirFontAgainstTheInstaller) {
  HWND page = ShowPage(PageKind::Empty, L"ready");
  HWND title = GetDlgItem(page, 6101);
  // Plays an installer that sets its own font on a control after the layout has run; the title
  // must still report the 31/700 of its row.
  SendMessageW(title, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(SYSTEM_FONT)), TRUE);
  EXPECT_EQ(FontOf(title), Font(31, 700));
}

TEST_F(PageLayout, EmptyLabelIsHiddenAndShownAgainWithText) {
  HWND page = ShowPage(PageKind::Empty, L"removed");
  HWND body = GetDlgItem(page, 6103);
  EXPECT_FALSE(IsWindowVisible(body));
  // The same page gets a second key. Body text is empty for removed and filled for ready, so the
  // hidden window has to come back rather than be replaced.
  CallPage(HandleText(page), L"ready");
  EXPECT_TRUE(IsWindowVisible(body));
  EXPECT_EQ(GetDlgItem(page, 6103), body) << "labels are reused";
}

TEST_F(PageLayout, ExistingControlWithALabelIdIsTakenOver) {
  HWND page = installer().MakePage(PageKind::Empty);
  // Created before the page call, with the title's id and a deliberately wrong text and box, so a
  // match afterwards can only come from the layout changing this very window.
  HWND own = CreateWindowExW(0, L"STATIC", L"from the installer", WS_CHILD | WS_VISIBLE, 1, 1, 5,
                             5, page, reinterpret_cast<HMENU>(6101), GetModuleHandleW(nullptr),
                             nullptr);
  CallPage(HandleText(page), L"ready");
  EXPECT_EQ(GetDlgItem(page, 6101), own);
  EXPECT_EQ(TextOf(own), L"Ready to install");
  EXPECT_EQ(BoxOf(own), Converted(kTitle));
}

TEST_F(PageLayout, DirectoryPagePlacesFolderControls) {
  HWND page = ShowPage(PageKind::Directory, L"directory");
  for (int id : {1006, 1020, 1023, 1024}) EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, id))) << id;
  HWND edit = GetDlgItem(page, 1019);
  HWND browse = GetDlgItem(page, 1001);
  // The edit box ends at 40 + 340 = 380 and the button starts 12 further on; it ends at 392 + 98 =
  // 490, level with the right edge of the lead text.
  EXPECT_EQ(BoxOf(edit), (Box{40, 247, 340, 39}));
  EXPECT_EQ(BoxOf(browse), (Box{392, 247, 98, 39}));
  EXPECT_EQ(FontOf(edit), Font(16, 400));
  EXPECT_EQ(FontOf(browse), Font(16, 400));
  EXPECT_EQ(TextOf(browse), L"Browse");
}

TEST_F(PageLayout, ProgressPagePlacesProgressControls) {
  HWND page = ShowPage(PageKind::Progress, L"installing");
  EXPECT_EQ(BoxOf(GetDlgItem(page, 1004)), (Box{40, 264, 452, 12}));
  EXPECT_EQ(BoxOf(GetDlgItem(page, 1006)), (Box{40, 293, 452, 30}));
  EXPECT_EQ(BoxOf(GetDlgItem(page, 1027)), (Box{40, 347, 130, 34}));
  // The list spans y 24 to 336, across the labels, the bar and the status line, but ends above the
  // details button at 347.
  EXPECT_EQ(BoxOf(GetDlgItem(page, 1016)), (Box{40, 24, 452, 312}));
  EXPECT_EQ(FontOf(GetDlgItem(page, 1006)), Font(13, 400));
  EXPECT_EQ(FontOf(GetDlgItem(page, 1027)), Font(14, 400));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 1016))) << "the details list stays as it was";
}

TEST_F(PageLayout, UninstallingLeavesTheHeadingAlone) {
  HWND page = ShowPage(PageKind::Progress, L"uninstalling");
  EXPECT_EQ(GetDlgItem(page, 6105), nullptr);
  // Second half: a heading made by an earlier key. Uninstalling has no row for 6105, so the text
  // set by installing has to survive the second call.
  page = ShowPage(PageKind::Progress, L"installing");
  CallPage(HandleText(page), L"uninstalling");
  EXPECT_EQ(TextOf(GetDlgItem(page, 6105)), L"Installation progress");
}

TEST_F(PageLayout, ShowDetailsBringsTheListForwardAndStillReachesTheInstaller) {
  HWND page = ShowPage(PageKind::Progress, L"installing");
  HWND details = GetDlgItem(page, 1016);
  // Shown by the test itself, so the checks below concern what the click does to the labels and
  // the order of the windows.
  ShowWindow(details, SW_SHOW);
  // The record is static and may hold commands from bringing up the page; clearing it lets the
  // last check demand exactly one 1027.
  FakeInstaller::Commands().clear();
  SendMessageW(page, WM_COMMAND, MAKEWPARAM(1027, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(page, 1027)));
  for (int id = 6101; id <= 6105; ++id) {
    HWND label = GetDlgItem(page, id);
    // Not every id exists here: the installing key has no row for 6104.
    if (label != nullptr) {
      EXPECT_FALSE(IsWindowVisible(label)) << id;
    }
  }
  EXPECT_EQ(GetWindow(page, GW_CHILD), details) << "top of the Z order";
  EXPECT_EQ(FakeInstaller::Commands(), std::vector<int>{1027});
}

TEST_F(PageLayout, FinishAndUninstallPlaceTheirCheckBoxes) {
  HWND page = ShowPage(PageKind::Finish, L"finish");
  // The first box ends at 315 + 28 = 343, which leaves 11 before the second at 354.
  EXPECT_EQ(BoxOf(GetDlgItem(page, 6301)), (Box{40, 315, 455, 28}));
  EXPECT_EQ(BoxOf(GetDlgItem(page, 6302)), (Box{40, 354, 455, 28}));
  EXPECT_EQ(FontOf(GetDlgItem(page, 6301)), Font(16, 400));
  EXPECT_EQ(FontOf(GetDlgItem(page, 6302)), Font(16, 400));
  page = ShowPage(PageKind::Uninstall, L"uninstall");
  EXPECT_EQ(BoxOf(GetDlgItem(page, 6303)), (Box{40, 330, 455, 32}));
  EXPECT_EQ(FontOf(GetDlgItem(page, 6303)), Font(16, 400));
}

TEST_F(PageLayout, MaintenanceStacksItsOptions) {
  HWND page = ShowPage(PageKind::Maintenance, L"maintenance");
  HWND text = GetDlgItem(page, kMaintenanceText);
  EXPECT_EQ(BoxOf(text), (Box{40, 139, 452, 70}));
  EXPECT_EQ(FontOf(text), Font(16, 400));
  for (int k = 0; k < kMaintenanceOptions; ++k) {
    HWND option = GetDlgItem(page, kMaintenanceFirstOption + k);
    // Option 1, for example, starts at 235 + 74 = 309. With a height of 44, 30 units stay free
    // between neighbours.
    EXPECT_EQ(BoxOf(option), (Box{56, 235 + 74 * k, 420, 44})) << k;
    EXPECT_NE(GetWindowLongW(option, GWL_STYLE) & BS_MULTILINE, 0) << k;
    EXPECT_EQ(FontOf(option), Font(16, 400)) << k;
  }
  EXPECT_EQ(BoxOf(GetDlgItem(page, kMaintenanceHighId)), (Box{600, 380, 50, 20}));
  // The title is this key's single label, so the remaining label ids must stay unused.
  for (int id = 6102; id <= 6105; ++id) EXPECT_EQ(GetDlgItem(page, id), nullptr) << id;
}

TEST_F(PageLayout, MaintenanceTitleComesFromTheHeader) {
  SetWindowTextW(GetDlgItem(main(), kHeaderTitle), L"Emberquaint Maintenance");
  HWND page = ShowPage(PageKind::Maintenance, L"maintenance");
  EXPECT_EQ(TextOf(GetDlgItem(page, 6101)), L"Emberquaint Maintenance");
  // An empty header falls back to the title in the table. The page call is repeated because the
  // test is about the header text at the time of that call.
  SetWindowTextW(GetDlgItem(main(), kHeaderTitle), L"");
  CallPage(HandleText(page), L"maintenance");
  EXPECT_EQ(TextOf(GetDlgItem(page, 6101)), L"Emberquaint Secure Viewer Setup");
}

TEST_F(PageLayout, UnknownOrCaseChangedKeysLayOutNothing) {
  // Covers changed case, a longer word, no key and a trailing space, so a match that ignores case,
  // trims or compares prefixes would fail.
  for (const wchar_t* key : {L"Welcome", L"DIRECTORY", L"finished", L"", L"welcome "}) {
    SCOPED_TRACE(std::string(key, key + wcslen(key)));
    HWND page = ShowPage(PageKind::Directory, key);
    ExpectNoLabels(page);
    // A directory page is used because the directory key would move this edit box and hide 1006,
    // which makes a wrong match visible.
    EXPECT_EQ(BoxOf(GetDlgItem(page, 1019)), (Box{10, 10, 80, 20}));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, 1006)));
    EXPECT_EQ(BoxOf(page), (Box{0, 101, 900, 406})) << "the page itself is still placed";
  }
}

}  // namespace
}  // namespace eqtest
