// Native folder picker.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace eq::platform {

// Exactly one call of `answer` follows later, off the caller's stack: the chosen folder, or
// none when the user cancels. When the picker cannot run at all, `failed` is called instead.
struct FolderPickerReply {
  std::function<void(std::optional<std::string> folder)> answer;
  std::function<void()> failed;
};

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  virtual void dialog_choose_folder(const std::string& title, FolderPickerReply reply) = 0;
};

}  // namespace eq::platform
