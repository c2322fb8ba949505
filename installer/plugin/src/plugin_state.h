// The plug-in's process-wide state: one set per loaded library, used only on
// the installer's user-interface thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gdiplus_flat.h"

namespace eq {

struct PageState;

struct FontCacheEntry {
  int height;  // negative pixel height given to CreateFontW
  int weight;
  HFONT font;
};

extern HWND MainWindow;
extern HWND PageWindow;
extern std::wstring PageKey;
extern float Scale;
extern std::vector<FontCacheEntry> FontCache;
extern GpBitmap* PageIllustration;
extern GpBitmap* ProductMark;
extern ULONG_PTR GdiplusToken;
extern std::unique_ptr<PageState> HeldPageState;
extern bool ConfirmDone;
extern bool ConfirmResult;
extern HMODULE ModuleHandle;

// The owner-drawn look needs GDI+: without it the installer's own drawing
// stays (a subclass that erases nothing would leave a blank wizard).
inline bool CanPaint() { return GdiplusToken != 0; }

// Installer controls the plug-in relies on.
constexpr int IDC_PRIMARY = 1;
constexpr int IDC_CANCEL = 2;
constexpr int IDC_BACK = 3;
constexpr int IDC_PAGE_AREA = 1018;
constexpr int IDC_HEADER_TITLE = 1037;
constexpr int IDC_BROWSE = 1001;
constexpr int IDC_FOLDER_EDIT = 1019;
constexpr int IDC_DIR_INTRO = 1006;
constexpr int IDC_DIR_GROUP = 1020;
constexpr int IDC_SPACE_REQUIRED = 1023;
constexpr int IDC_SPACE_AVAILABLE = 1024;
constexpr int IDC_PROGRESS = 1004;
constexpr int IDC_STATUS = 1006;
constexpr int IDC_DETAILS = 1016;
constexpr int IDC_SHOW_DETAILS = 1027;

// The plug-in's own labels.
constexpr int IDC_PAGE_TITLE = 6101;
constexpr int IDC_PAGE_LEAD = 6102;
constexpr int IDC_PAGE_BODY = 6103;
constexpr int IDC_PAGE_NOTE = 6104;
constexpr int IDC_PAGE_HEADING = 6105;
constexpr int IDC_HEADER_WORDMARK = 6201;
constexpr int IDC_HEADER_PRODUCT = 6202;
constexpr int IDC_FOOTER_TEXT = 6203;

// Check boxes made by the installer script.
constexpr int IDC_FINISH_OPTION1 = 6301;
constexpr int IDC_FINISH_OPTION2 = 6302;
constexpr int IDC_UNINSTALL_OPTION = 6303;

// Maintenance option buttons carry identifiers below this one.
constexpr int kFirstPluginId = 6100;

// Subclass ids.
constexpr UINT_PTR kFrameSubclass = 1;
constexpr UINT_PTR kConfirmSubclass = 2;
constexpr UINT_PTR kLabelSubclass = 3;
constexpr UINT_PTR kControlSubclass = 1;

constexpr const wchar_t* kFontProperty = L"EQ.Font";
constexpr const wchar_t* kHoverProperty = L"EQ.Hover";

constexpr int kIllustrationResource = 101;
constexpr int kProductMarkResource = 102;

}  // namespace eq
