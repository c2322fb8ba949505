/*
 * Lists a window's direct children from the top of the Z order down and compares class names; a
 * window that is gone has no children.
 */
#include "window_children.h"

namespace eq {

std::vector<HWND> DirectChildren(HWND parent) {
  std::vector<HWND> children;
  if (parent == nullptr || !IsWindow(parent)) return children;
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

bool HasClass(HWND window, const wchar_t* class_name) {
  wchar_t name[32] = {};
  if (GetClassNameW(window, name, 32) == 0) return false;
  return lstrcmpiW(name, class_name) == 0;
}

}  // namespace eq
