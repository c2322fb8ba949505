/*
 * Turns each kind of reply into one record and wakes threads waiting for it. Only the newest
 * record is kept, while the count goes on rising, so a test can detect a call that was answered
 * twice.
 */
#include "shell_headless/recording_responder.h"

namespace eq::headless {

RecordingResponder::~RecordingResponder() = default;

void RecordingResponder::store(CommandReplyRecord r) {
  {
    std::lock_guard l(m_);
    reply_ = std::move(r);
    ++count_;
  }
  cv_.notify_all();
}

void RecordingResponder::deliver_json(std::string json_text) {
  CommandReplyRecord r;
  r.kind = CommandReplyRecord::Kind::Json;
  r.json = std::move(json_text);
  store(std::move(r));
}

void RecordingResponder::deliver_bytes(std::vector<std::uint8_t> bytes) {
  CommandReplyRecord r;
  r.kind = CommandReplyRecord::Kind::Bytes;
  r.bytes = std::move(bytes);
  store(std::move(r));
}

void RecordingResponder::deliver_error(std::string message) {
  CommandReplyRecord r;
  r.kind = CommandReplyRecord::Kind::Error;
  r.error = std::move(message);
  store(std::move(r));
}

CommandReplyRecord RecordingResponder::wait(std::chrono::milliseconds timeout) {
  std::unique_lock l(m_);
  // Testing the count lets a reply that came before the wait return at once. After a timeout the
  // record still has kind `None`.
  cv_.wait_for(l, timeout, [&] { return count_ > 0; });
  return reply_;
}

CommandReplyRecord RecordingResponder::current() {
  std::lock_guard l(m_);
  return reply_;
}

int RecordingResponder::reply_count() const {
  std::lock_guard l(m_);
  return count_;
}

}  // namespace eq::headless
