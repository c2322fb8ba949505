// GDI+ through its flat API, as declared by the platform SDK headers.
#pragma once

#include <windows.h>
#include <gdiplus.h>

namespace eq {
using namespace Gdiplus;
using namespace Gdiplus::DllExports;
}  // namespace eq
