// A transfer and the exchange through which its consumer reads it (see http_transfer.h).
#include "platform_linux/http_transfer.h"

#include <algorithm>
#include <cstring>

#include "platform_linux/http_multi_loop.h"
#include "platform_linux/http_redirect_policy.h"

namespace eq::platform {

// The caller holds mu_. A counter, unlike a bare wake-up, also records a change that comes between
// a consumer's poll and its wait.
void Transfer::notify_locked() {
  ++changes_;
  cv_.notify_all();
}

void Transfer::ring() {
  // try_send does not block, so ringing cannot hold up the calling thread; its result is ignored.
  if (bell_) bell_->channel.try_send(asio::error_code{}, 0);
}

// What a poll answers once no bytes are waiting.
Transfer::State Transfer::settled_locked(std::string* error) const {
  // An error outranks the end of the body, so a failed transfer is not taken for a complete one.
  if (error_) {
    *error = *error_;
    return State::Failed;
  }
  return finished_ ? State::Ready : State::Pending;
}

Transfer::State Transfer::poll_head(std::string* error) {
  std::lock_guard lock(mu_);
  // Noted under the same lock as the state read below, so a change right after this poll makes
  // wait_change return at once.
  seen_ = changes_;
  // A head that has arrived is reported even if the transfer failed later; the error then comes
  // out of the body polls.
  if (head_ready_) return State::Ready;
  return error_ ? settled_locked(error) : State::Pending;
}

Transfer::State Transfer::poll_body(HttpExchange::BodyTarget target, std::size_t* count, std::string* error) {
  std::unique_lock lock(mu_);
  seen_ = changes_;
  *count = 0;
  // Queued bytes are handed out before an error or the end is reported. For a target with room,
  // Ready with a count of zero means the body has ended.
  if (chunks_.empty()) return settled_locked(error);
  auto& front = chunks_.front();
  bool used_up = true;
  if (auto** whole = std::get_if<std::vector<std::uint8_t>*>(&target)) {
    // Earlier reads into a span may have taken the start of this chunk; those bytes are dropped so
    // that the caller gets only unread ones.
    if (front_offset_ > 0) front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(front_offset_));
    *count = front.size();
    std::swap(front, **whole);  // front now holds the caller's old buffer, to recycle
  } else {
    auto out = std::get<std::span<std::uint8_t>>(target);
    *count = std::min(out.size(), front.size() - front_offset_);
    std::memcpy(out.data(), front.data() + front_offset_, *count);
    front_offset_ += *count;
    // A 10-byte chunk read through a 4-byte span gives 4, 4 and 2 bytes; the chunk leaves the
    // queue only after the third read.
    used_up = front_offset_ == front.size();
  }
  if (used_up) {
    recycle_locked(std::move(front));
    chunks_.pop_front();
    front_offset_ = 0;
  }
  buffered_ -= *count;
  after_consumption(lock);
  return State::Ready;
}

void Transfer::lend(std::span<std::uint8_t> storage) {
  std::unique_lock lock(mu_);
  lent_ = storage;
  landed_ = 0;
  // Bytes that came before the storage go in first, in order.
  while (!chunks_.empty() && landed_ < lent_.size()) {
    auto& front = chunks_.front();
    const std::size_t n = std::min(lent_.size() - landed_, front.size() - front_offset_);
    std::memcpy(lent_.data() + landed_, front.data() + front_offset_, n);
    landed_ += n;
    buffered_ -= n;
    front_offset_ += n;
    if (front_offset_ == front.size()) {
      recycle_locked(std::move(front));
      chunks_.pop_front();
      front_offset_ = 0;
    }
  }
  after_consumption(lock);
}

void Transfer::take_back_storage() {
  // Under the lock that every write into the storage holds: once this returns, none is
  // under way and none follows.
  std::lock_guard lock(mu_);
  lent_ = {};
}

std::size_t Transfer::landed() {
  std::lock_guard lock(mu_);
  return landed_;
}

Transfer::State Transfer::poll_landed(std::size_t have, std::size_t* count, std::string* error) {
  std::lock_guard lock(mu_);
  seen_ = changes_;
  *count = have;
  // News comes before any error: with `have` at 100 and 300 bytes landed, the count is 300, and a
  // failure shows only once the consumer has caught up. Ready with the count still at `have` means
  // full storage or the end of the body.
  if (landed_ > have) {
    *count = landed_;
    return State::Ready;
  }
  if (landed_ == lent_.size()) return State::Ready;
  return settled_locked(error);
}

void Transfer::wait_change(HttpClock::time_point until) {
  std::unique_lock lock(mu_);
  // Returns at once if something changed since the last poll. A timeout is not reported, so the
  // caller polls again either way.
  cv_.wait_until(lock, until, [&] { return changes_ != seen_; });
}

void Transfer::recycle_locked(std::vector<std::uint8_t> buffer) {
  // Buffers keep their memory for the next chunks: fresh memory for every chunk would cost
  // a page fault per 4 KiB of body.
  if (spares_.size() < 4 && buffer.capacity() >= kCoalesceBelow) {
    buffer.clear();
    spares_.push_back(std::move(buffer));
  }
}

void Transfer::fail_unsent(std::string error) {
  {
    std::lock_guard lock(mu_);
    error_ = std::move(error);
    notify_locked();
  }
  ring();
}

void Transfer::after_consumption(std::unique_lock<std::mutex>& lock) {
  // Resuming waits until less than half the pause bound is left: paused at 2 MiB, resumed below 1
  // MiB, so the transfer does not flip on every read. resume_asked_ keeps further reads from
  // posting the same command again.
  if (paused_ && !resume_asked_ && buffered_ < kPauseAt / 2) {
    resume_asked_ = true;
    auto engine = engine_.lock();
    auto self = shared_from_this();
    // The engine is called without mu_ held. The lock stays released on return, so callers must
    // not touch guarded fields after this call.
    lock.unlock();
    if (engine) engine->post({HttpEngine::Impl::Command::Resume, self, nullptr});
  }
}

void Transfer::abandon() {
  // Only the first call goes on. The flag by itself already makes the write callback refuse
  // further data; the command below also reaches a transfer that receives none.
  if (abandoned_.exchange(true)) return;
  std::shared_ptr<HttpEngine::Impl> engine;
  {
    std::lock_guard lock(mu_);
    if (finished_ || error_) return;
    engine = engine_.lock();
  }
  if (engine) engine->post({HttpEngine::Impl::Command::Cancel, shared_from_this(), nullptr});
}

bool Transfer::deliver(const char* data, std::size_t size) {
  {
    std::lock_guard lock(mu_);
    // Direct writes need an empty queue, or new bytes would overtake older ones. With 10 KiB of
    // room, a 16 KiB delivery puts 10 KiB in the storage and queues 6 KiB.
    if (chunks_.empty() && landed_ < lent_.size()) {
      // Straight into the consumer's storage. What does not fit is queued below even past
      // the pause bound: a pause would make libcurl hand over these bytes again.
      const std::size_t n = std::min(size, lent_.size() - landed_);
      std::memcpy(lent_.data() + landed_, data, n);
      landed_ += n;
      data += n;
      size -= n;
    } else if (buffered_ >= kPauseAt) {
      // Nothing of `data` has been taken here, as a pause requires: libcurl passes the same bytes
      // again after the resume. The bound is checked before queueing, so the buffer can exceed it
      // by one delivery.
      paused_ = true;
      return false;
    }
    if (size > 0) queue_locked(data, size);
  }
  // The consumer is told once per pass of the transfer loop (announce), not per
  // callback: waking it for every few kilobytes would cost more than the bytes.
  unannounced_ = true;
  return true;
}

void Transfer::queue_locked(const char* data, std::size_t size) {
  // The back chunk may also be the front one, already partly read; appending is fine because
  // front_offset_ is an index, not a pointer.
  if (!chunks_.empty() && chunks_.back().size() + size <= kCoalesceBelow) {
    chunks_.back().insert(chunks_.back().end(), data, data + size);
  } else {
    std::vector<std::uint8_t> chunk;
    if (!spares_.empty()) {
      chunk = std::move(spares_.back());
      spares_.pop_back();
    } else {
      // Reserving the full coalescing size up front lets later deliveries append without moving
      // the bytes.
      chunk.reserve(std::max(size, kCoalesceBelow));
    }
    chunk.insert(chunk.end(), data, data + size);
    chunks_.push_back(std::move(chunk));
  }
  buffered_ += size;
}

void Transfer::announce() {
  if (!unannounced_) return;
  unannounced_ = false;
  {
    std::lock_guard lock(mu_);
    notify_locked();
  }
  ring();
}

// Takes one raw header line per call. Each status line starts a new hop, so what an interim reply
// or a redirect left behind does not leak into the next head.
void Transfer::on_header_line(std::string_view line) {
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    hop_status_ = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // Reads at most three digits after the first space: "HTTP/1.1 404 Not Found" goes 4, 40,
      // 404. A line without them leaves the status at 0.
      for (std::size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
        hop_status_ = hop_status_ * 10 + (line[i] - '0');
    }
    hop_headers_.clear();
    hop_head_done_ = false;
    hop_is_redirect_ = false;
    return;
  }
  if (hop_head_done_) return;  // trailers after a chunked body
  std::string_view content = line;
  while (!content.empty() && (content.back() == '\r' || content.back() == '\n')) content.remove_suffix(1);
  if (content.empty()) {
    if (hop_status_ >= 100 && hop_status_ < 200) {  // an interim reply; the real one follows
      hop_headers_.clear();
      return;
    }
    hop_head_done_ = true;
    // A followed redirect's head is not shown to the consumer, and the flag makes the write
    // callback discard its body. Without a Location, or with redirects off, the 3xx reply itself
    // is delivered.
    if (is_redirect_status(hop_status_) && has_header(hop_headers_, "location") && follows_redirects_) {
      hop_is_redirect_ = true;
      return;
    }
    {
      std::lock_guard lock(mu_);
      head_.status = hop_status_;
      head_.headers = std::move(hop_headers_);
      head_ready_ = true;
      notify_locked();
    }
    ring();
    return;
  }
  if (content.front() == ' ' || content.front() == '\t') {  // obsolete line folding
    // A folded line continues the previous value: "a: b" followed by a tab and "c" gives "b c".
    // Before any header there is nothing to continue, and it is dropped.
    if (!hop_headers_.empty()) {
      hop_headers_.back().second += ' ';
      hop_headers_.back().second += trim_ows(content);
    }
    return;
  }
  auto colon = content.find(':');
  if (colon == std::string_view::npos) return;
  // Split at the first colon only, so a value may hold more of them, as a Location URL does.
  hop_headers_.emplace_back(std::string(content.substr(0, colon)), std::string(trim_ows(content.substr(colon + 1))));
}

std::size_t transfer_header_cb(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<Transfer*>(user)->on_header_line(std::string_view(data, size * n));
  return size * n;
}

std::size_t transfer_write_cb(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (t->abandoned_.load()) return 0;  // aborts the transfer
  // Reported as taken though dropped, because a shorter count would make libcurl abort the
  // transfer.
  if (t->hop_is_redirect_ || len == 0) return len;
  return t->deliver(data, len) ? len : CURL_WRITEFUNC_PAUSE;
}

HttpExchange::HttpExchange(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpExchange::~HttpExchange() {
  // The storage is withdrawn first: abandon only posts a command, and the engine may still be
  // delivering until it handles it.
  transfer_->take_back_storage();
  transfer_->abandon();
}

HttpExchange::State HttpExchange::poll_head(std::string* error) { return transfer_->poll_head(error); }
HttpExchange::State HttpExchange::poll_body(BodyTarget target, std::size_t* count, std::string* error) {
  return transfer_->poll_body(target, count, error);
}
void HttpExchange::wait_change(HttpClock::time_point until) { transfer_->wait_change(until); }
void HttpExchange::lend(std::span<std::uint8_t> storage) { transfer_->lend(storage); }
std::size_t HttpExchange::landed() { return transfer_->landed(); }
HttpExchange::State HttpExchange::poll_landed(std::size_t have, std::size_t* count, std::string* error) {
  return transfer_->poll_landed(have, count, error);
}
// Read without the lock, so call it only after poll_head has returned Ready.
const HttpReplyHead& HttpExchange::head() const { return transfer_->head_; }
const std::shared_ptr<Doorbell>& HttpExchange::bell() const { return transfer_->bell_; }
std::optional<HttpClock::time_point> HttpExchange::deadline() const { return transfer_->deadline_; }

}  // namespace eq::platform
