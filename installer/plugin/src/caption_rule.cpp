/*
 * Strips a button's text down to its bare word and offers a new caption only when that word is on
 * a fixed list.
 */
#include "caption_rule.h"

namespace eq {

std::wstring WithoutMnemonics(const std::wstring& text) {
  std::wstring plain;
  plain.reserve(text.size());
  for (wchar_t c : text) {
    if (c != L'&') plain.push_back(c);
  }
  return plain;
}

std::optional<std::wstring> WizardCaption(const std::wstring& text) {
  bool had_mnemonic = text.find(L'&') != std::wstring::npos;
  std::wstring plain = WithoutMnemonics(text);
  // "&Next >" becomes "Next >", then "Next", and returns as "&Next". Text made only of blanks and
  // arrows is not trimmed and matches nothing.
  size_t first = plain.find_first_not_of(L" <");
  size_t last = plain.find_last_not_of(L" >");
  std::wstring word = plain;
  if (first != std::wstring::npos && last != std::wstring::npos && first <= last) {
    word = plain.substr(first, last - first + 1);
  }
  for (const wchar_t* known :
       {L"Next", L"Back", L"Cancel", L"Install", L"Uninstall", L"Finish", L"Close"}) {
    if (word == known) return had_mnemonic ? L"&" + word : word;
  }
  return std::nullopt;
}

}  // namespace eq
