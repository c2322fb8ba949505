// One request of the transfer engine from submission to the end of its body. Its consumer
// takes head and body from a bounded buffer through an HttpExchange; a full buffer pauses
// the transfer, so memory stays flat however long the body is. A consumer may instead lend
// storage of its own, into which the body is written once, straight from libcurl.
//
// Threads: the engine's thread alone touches the easy handle and the fields marked "engine
// thread only"; consumers and the engine meet under the transfer's mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "platform_linux/http_engine.h"

namespace eq::platform {

// One request from submission to the end of its body.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  using State = HttpExchange::State;
  // Buffered bytes that pause the transfer. At 1 MiB a fast link paused it about once a MiB,
  // and each pause and resume cost the consumer more than the extra memory does.
  static constexpr std::size_t kPauseAt = 2 << 20;
  static constexpr std::size_t kCoalesceBelow = 256 << 10;   // a queued chunk grows up to this

  Transfer(std::shared_ptr<const HttpClientSettings> settings, std::shared_ptr<HttpExchangeGroup> group,
           HttpRequest request, std::optional<HttpClock::time_point> deadline, std::shared_ptr<Doorbell> bell)
      : bell_(std::move(bell)),
        settings_(std::move(settings)),
        group_(std::move(group)),
        request_(std::move(request)),
        deadline_(deadline),
        redirects_left_(settings_->max_redirects),
        follows_redirects_(settings_->max_redirects > 0) {}

  // Consumer side (see HttpExchange).
  State poll_head(std::string* error);
  State poll_body(HttpExchange::BodyTarget target, std::size_t* count, std::string* error);
  void wait_change(HttpClock::time_point until);
  void lend(std::span<std::uint8_t> storage);
  void take_back_storage();
  std::size_t landed();
  State poll_landed(std::size_t have, std::size_t* count, std::string* error);
  void abandon();

  // Ends a transfer that never reached the engine's thread.
  void fail_unsent(std::string error);

  HttpReplyHead head_;  // written once before head_ready_, read by the consumer after it
  const std::shared_ptr<Doorbell> bell_;
  const std::shared_ptr<const HttpClientSettings> settings_;
  const std::shared_ptr<HttpExchangeGroup> group_;  // may be null

 private:
  friend class HttpEngine::Impl;
  friend class HttpExchange;
  friend std::size_t transfer_header_cb(char*, std::size_t, std::size_t, void*);
  friend std::size_t transfer_write_cb(char*, std::size_t, std::size_t, void*);

  State settled_locked(std::string* error) const;
  void notify_locked();
  void ring();
  void recycle_locked(std::vector<std::uint8_t> buffer);
  void after_consumption(std::unique_lock<std::mutex>& lock);
  bool deliver(const char* data, std::size_t size);  // false: pause
  void queue_locked(const char* data, std::size_t size);
  void announce();  // tells the consumer about deliveries since the last call
  void on_header_line(std::string_view line);

  // Shared, under mu_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t changes_ = 0;
  std::uint64_t seen_ = 0;  // changes_ when the consumer last looked
  bool head_ready_ = false;
  std::deque<std::vector<std::uint8_t>> chunks_;
  std::vector<std::vector<std::uint8_t>> spares_;  // emptied buffers with their memory
  std::size_t front_offset_ = 0;
  std::size_t buffered_ = 0;
  // Storage lent by the consumer: body bytes go straight in while nothing is queued in
  // chunks_ before them and it has room; landed_ bytes of it are written.
  std::span<std::uint8_t> lent_;
  std::size_t landed_ = 0;
  bool finished_ = false;
  std::optional<std::string> error_;
  bool paused_ = false;
  bool resume_asked_ = false;
  std::weak_ptr<HttpEngine::Impl> engine_;

  // Engine thread only.
  HttpRequest request_;
  const std::optional<HttpClock::time_point> deadline_;
  int redirects_left_ = 0;
  const bool follows_redirects_;
  bool unannounced_ = false;
  int hop_status_ = 0;
  bool hop_head_done_ = false;
  bool hop_is_redirect_ = false;
  HttpHeaders hop_headers_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  std::atomic<bool> abandoned_{false};
};

std::size_t transfer_header_cb(char* data, std::size_t size, std::size_t n, void* user);
std::size_t transfer_write_cb(char* data, std::size_t size, std::size_t n, void* user);

}  // namespace eq::platform
