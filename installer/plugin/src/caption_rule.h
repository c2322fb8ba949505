// The wizard buttons' caption rule: the installer's "&Next >" and "< &Back"
// become plain words, with the mnemonic on the first letter.
#pragma once

#include <optional>
#include <string>

namespace eq {

// The caption to set instead of the text, or none when the text stays as it came.
std::optional<std::wstring> WizardCaption(const std::wstring& text);

// The caption as painted: every '&' removed.
std::wstring WithoutMnemonics(const std::wstring& text);

}  // namespace eq
