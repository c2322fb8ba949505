/*
 * Keeps toasts and notes in memory in place of a desktop. A note gets a rising id and stays listed
 * until the program or the simulated user closes it, which then calls the registered closed
 * handler.
 */
#include "shell_headless/headless_shell.h"

namespace eq::headless {

using namespace eq::platform;

Status HeadlessShell::toast_raise(const Toast& toast) {
  std::lock_guard l(m_);
  record_locked("toast_raise " + toast.title);
  // A refused toast is still in the request record but not among the toasts.
  if (toast_failure_) return make_error(*toast_failure_);
  toasts_.push_back(toast);
  return ok_status();
}

void HeadlessShell::note_show(const Note& note, std::function<void(std::uint32_t)> shown) {
  std::uint32_t id = 0;
  {
    std::lock_guard l(m_);
    record_locked("note_show " + note.title);
    id = next_note_id_++;
    notes_.emplace_back(id, note);
  }
  // Called without the lock, so the callback may use the shell, even to close this note.
  if (shown) shown(id);
}

void HeadlessShell::note_close(std::uint32_t id) {
  std::function<void(std::uint32_t)> closed;
  {
    std::lock_guard l(m_);
    record_locked("note_close " + std::to_string(id));
    // An unknown or already closed id ends here, so one note is not reported closed twice.
    if (std::erase_if(notes_, [id](const auto& n) { return n.first == id; }) == 0) return;
    closed = note_closed_;
  }
  if (closed) closed(id);
}

void HeadlessShell::note_on_closed(std::function<void(std::uint32_t)> fn) {
  std::lock_guard l(m_);
  note_closed_ = std::move(fn);
}

std::vector<Toast> HeadlessShell::toasts() const {
  std::lock_guard l(m_);
  return toasts_;
}

std::vector<Note> HeadlessShell::notes() const {
  std::lock_guard l(m_);
  std::vector<Note> out;
  for (const auto& n : notes_) out.push_back(n.second);
  return out;
}

void HeadlessShell::set_toast_failure(std::optional<std::string> e) {
  std::lock_guard l(m_);
  toast_failure_ = std::move(e);
}

// Unlike `note_close` this adds no request line, as the program did not ask for it.
void HeadlessShell::close_note_by_user(std::uint32_t id) {
  std::function<void(std::uint32_t)> closed;
  {
    std::lock_guard l(m_);
    if (std::erase_if(notes_, [id](const auto& n) { return n.first == id; }) == 0) return;
    closed = note_closed_;
  }
  if (closed) closed(id);
}

}  // namespace eq::headless
