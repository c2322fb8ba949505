/*
 * Stands in for the folder dialog: a request is queued with its reply handle, and the test later
 * answers or fails the oldest one. The titles are kept apart from the queue, so they remain after
 * the answer.
 */
#include "shell_headless/headless_shell.h"

namespace eq::headless {

using namespace eq::platform;

void HeadlessShell::dialog_choose_folder(const std::string& title, FolderPickerReply reply) {
  std::lock_guard l(m_);
  record_locked("dialog_choose_folder " + title);
  picker_titles_.push_back(title);
  pickers_.push_back(std::move(reply));
  cv_.notify_all();
}

std::vector<std::string> HeadlessShell::folder_picker_titles() const {
  std::lock_guard l(m_);
  return picker_titles_;
}

std::optional<FolderPickerReply> HeadlessShell::take_folder_picker() {
  std::lock_guard l(m_);
  if (pickers_.empty()) return std::nullopt;
  FolderPickerReply reply = std::move(pickers_.front());
  pickers_.pop_front();
  return reply;
}

bool HeadlessShell::answer_folder_picker(std::optional<std::string> folder) {
  auto reply = take_folder_picker();
  if (!reply) return false;
  // The handle is already off the queue and the lock released, so the answer may open another
  // picker.
  reply->answer(std::move(folder));
  return true;
}

bool HeadlessShell::fail_folder_picker() {
  auto reply = take_folder_picker();
  if (!reply) return false;
  reply->failed();
  return true;
}

std::size_t HeadlessShell::pending_folder_pickers() const {
  std::lock_guard l(m_);
  return pickers_.size();
}

}  // namespace eq::headless
