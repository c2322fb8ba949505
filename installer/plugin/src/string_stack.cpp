#include "string_stack.h"

namespace eq {

std::wstring PopString(StackNode** stacktop) {
  if (stacktop == nullptr || *stacktop == nullptr) return {};
  StackNode* top = *stacktop;
  std::wstring text(NodeText(top));
  *stacktop = top->next;
  GlobalFree(top);
  return text;
}

void PushDigit(StackNode** stacktop, int string_size, int n) {
  if (stacktop == nullptr) return;
  // The installer sizes every node for string_size characters behind the link;
  // the digit and its NUL need two of them whatever it passes.
  std::optional<SIZE_T> bytes = NodeBytes<SIZE_T>(string_size);
  if (!bytes) return;
  auto* node = static_cast<StackNode*>(GlobalAlloc(GPTR, *bytes));
  if (node == nullptr) return;
  wchar_t* text = NodeText(node);
  text[0] = static_cast<wchar_t>(L'0' + n);
  text[1] = L'\0';
  node->next = *stacktop;
  *stacktop = node;
}

}  // namespace eq
