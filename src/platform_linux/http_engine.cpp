// The transfer engine: one thread drives a libcurl multi handle for every client built on
// it. Each request is a Transfer (private to this file) whose head and body its consumer
// takes from a bounded buffer through an HttpExchange. A full buffer pauses the transfer,
// so memory stays flat however long the body is.
//
// Threads: the engine's thread alone touches the multi handle, the easy handles and the
// fields of a Transfer marked "engine thread only"; consumers and the engine meet under a
// Transfer's mutex, and talk to the thread only through its command queue.
#include "platform_linux/http_engine.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <curl/curl.h>

#include "platform/http_header.h"

namespace eq::platform {

namespace {

void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return http_name_equals(h.first, name); });
}

void remove_header(HttpHeaders& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return http_name_equals(h.first, name); });
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A request header that could smuggle another header or end the head early.
bool unsafe_header(const std::pair<std::string, std::string>& h) {
  auto bad = [](std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; };
  return h.first.empty() || bad(h.first) || bad(h.second) || h.first.find(':') != std::string::npos;
}

// Scheme, host and port of an absolute URL, for telling whether a redirect leaves the origin.
std::optional<std::string> origin_key(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> key;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      std::string h = host;
      std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
      key = std::string(scheme) + "://" + h + ":" + port;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return key;
}

std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  std::string s(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

// ---------------------------------------------------------------- Transfer

// One request from submission to the end of its body.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  using State = HttpExchange::State;
  static constexpr std::size_t kPauseAt = 1 << 20;           // buffered bytes that pause the transfer
  static constexpr std::size_t kCoalesceBelow = 256 << 10;   // a queued chunk grows up to this

  Transfer(std::shared_ptr<const HttpClientSettings> settings, HttpRequest request,
           std::optional<HttpClock::time_point> deadline, std::shared_ptr<Doorbell> bell)
      : bell_(std::move(bell)),
        settings_(std::move(settings)),
        request_(std::move(request)),
        deadline_(deadline),
        redirects_left_(settings_->max_redirects),
        follows_redirects_(settings_->max_redirects > 0) {}

  // Consumer side (see HttpExchange).
  State poll_head(std::string* error);
  State poll_body(HttpExchange::BodyTarget target, std::size_t* count, std::string* error);
  void wait_change(HttpClock::time_point until);
  void abandon();

  // Ends a transfer that never reached the engine's thread.
  void fail_unsent(std::string error);

  HttpReplyHead head_;  // written once before head_ready_, read by the consumer after it
  const std::shared_ptr<Doorbell> bell_;
  const std::shared_ptr<const HttpClientSettings> settings_;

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

void Transfer::notify_locked() {
  ++changes_;
  cv_.notify_all();
}

void Transfer::ring() {
  if (bell_) bell_->try_send(asio::error_code{}, 0);
}

// What a poll answers once no bytes are waiting.
Transfer::State Transfer::settled_locked(std::string* error) const {
  if (error_) {
    *error = *error_;
    return State::Failed;
  }
  return finished_ ? State::Ready : State::Pending;
}

Transfer::State Transfer::poll_head(std::string* error) {
  std::lock_guard lock(mu_);
  seen_ = changes_;
  if (head_ready_) return State::Ready;
  return error_ ? settled_locked(error) : State::Pending;
}

Transfer::State Transfer::poll_body(HttpExchange::BodyTarget target, std::size_t* count, std::string* error) {
  std::unique_lock lock(mu_);
  seen_ = changes_;
  *count = 0;
  if (chunks_.empty()) return settled_locked(error);
  auto& front = chunks_.front();
  bool used_up = true;
  if (auto** whole = std::get_if<std::vector<std::uint8_t>*>(&target)) {
    if (front_offset_ > 0) front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(front_offset_));
    *count = front.size();
    std::swap(front, **whole);  // front now holds the caller's old buffer, to recycle
  } else {
    auto out = std::get<std::span<std::uint8_t>>(target);
    *count = std::min(out.size(), front.size() - front_offset_);
    std::memcpy(out.data(), front.data() + front_offset_, *count);
    front_offset_ += *count;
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

void Transfer::wait_change(HttpClock::time_point until) {
  std::unique_lock lock(mu_);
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

// ---------------------------------------------------------------- HttpEngine::Impl

class HttpEngine::Impl : public std::enable_shared_from_this<HttpEngine::Impl> {
 public:
  Impl() = default;
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Status start();
  void stop();
  void submit(const std::shared_ptr<Transfer>& transfer);

  struct Command {
    enum Kind { Submit, Cancel, Resume } kind;
    std::shared_ptr<Transfer> transfer;
  };
  // False once the engine has stopped: nobody will handle the command.
  bool post(Command command);

 private:
  void run();
  void handle(Command& command);
  bool start_hop(const std::shared_ptr<Transfer>& t);
  void on_done(std::shared_ptr<Transfer> t, int curl_code);
  void end(std::shared_ptr<Transfer> t, std::optional<std::string> error);
  void release_easy(Transfer& t);

  CURLM* multi_ = nullptr;  // constant while the thread runs
  std::thread worker_;
  std::mutex commands_mu_;
  std::vector<Command> commands_;  // under commands_mu_
  bool stopping_ = false;          // under commands_mu_
  bool stopped_ = false;           // under commands_mu_: the thread has ended
  std::mutex stop_mu_;             // one stop at a time
  // Engine thread only.
  std::vector<CURL*> idle_easies_;
  std::vector<std::shared_ptr<Transfer>> active_;
};

void Transfer::after_consumption(std::unique_lock<std::mutex>& lock) {
  if (paused_ && !resume_asked_ && buffered_ < kPauseAt / 2) {
    resume_asked_ = true;
    auto engine = engine_.lock();
    auto self = shared_from_this();
    lock.unlock();
    if (engine) engine->post({HttpEngine::Impl::Command::Resume, self});
  }
}

void Transfer::abandon() {
  if (abandoned_.exchange(true)) return;
  std::shared_ptr<HttpEngine::Impl> engine;
  {
    std::lock_guard lock(mu_);
    if (finished_ || error_) return;
    engine = engine_.lock();
  }
  if (engine) engine->post({HttpEngine::Impl::Command::Cancel, shared_from_this()});
}

bool Transfer::deliver(const char* data, std::size_t size) {
  {
    std::lock_guard lock(mu_);
    if (buffered_ >= kPauseAt) {
      paused_ = true;
      return false;
    }
    if (!chunks_.empty() && chunks_.back().size() + size <= kCoalesceBelow) {
      chunks_.back().insert(chunks_.back().end(), data, data + size);
    } else {
      std::vector<std::uint8_t> chunk;
      if (!spares_.empty()) {
        chunk = std::move(spares_.back());
        spares_.pop_back();
      } else {
        chunk.reserve(std::max(size, kCoalesceBelow));
      }
      chunk.insert(chunk.end(), data, data + size);
      chunks_.push_back(std::move(chunk));
    }
    buffered_ += size;
  }
  // The consumer is told once per pass of the transfer loop (announce), not per
  // callback: waking it for every few kilobytes would cost more than the bytes.
  unannounced_ = true;
  return true;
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

void Transfer::on_header_line(std::string_view line) {
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    hop_status_ = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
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
    if (!hop_headers_.empty()) {
      hop_headers_.back().second += ' ';
      hop_headers_.back().second += trim_ows(content);
    }
    return;
  }
  auto colon = content.find(':');
  if (colon == std::string_view::npos) return;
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
  if (t->hop_is_redirect_ || len == 0) return len;
  return t->deliver(data, len) ? len : CURL_WRITEFUNC_PAUSE;
}

Status HttpEngine::Impl::start() {
  curl_global_once();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) return make_error("http client: cannot create a transfer engine");
  try {
    worker_ = std::thread([this] { run(); });
    // Named here, not by the thread itself, so the name is there once start returns.
    pthread_setname_np(worker_.native_handle(), "eq-http");
  } catch (const std::exception& e) {
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
    return make_error(std::string("http client: cannot start its thread: ") + e.what());
  }
  return ok_status();
}

void HttpEngine::Impl::stop() {
  std::lock_guard stop_lock(stop_mu_);
  {
    std::lock_guard lock(commands_mu_);
    if (multi_ == nullptr) return;
    stopping_ = true;
    curl_multi_wakeup(multi_);
  }
  // Transfers keep only a weak reference to the engine, so the last owner never lets go of
  // it on the engine's own thread.
  if (worker_.joinable()) worker_.join();
  std::lock_guard lock(commands_mu_);
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
}

HttpEngine::Impl::~Impl() { stop(); }

void HttpEngine::Impl::submit(const std::shared_ptr<Transfer>& transfer) {
  transfer->engine_ = weak_from_this();
  if (!post({Command::Submit, transfer})) transfer->fail_unsent("http client closed");
}

bool HttpEngine::Impl::post(Command command) {
  std::lock_guard lock(commands_mu_);
  if (stopping_ || stopped_ || multi_ == nullptr) return false;
  commands_.push_back(std::move(command));
  curl_multi_wakeup(multi_);
  return true;
}

void HttpEngine::Impl::run() {
  auto* multi = multi_;
  std::vector<Command> batch;
  for (;;) {
    {
      std::lock_guard lock(commands_mu_);
      if (stopping_) break;
      batch.swap(commands_);
    }
    for (auto& c : batch) handle(c);
    batch.clear();
    for (const auto& t : active_) t->announce();  // a resumed transfer may have delivered

    int running = 0;
    curl_multi_perform(multi, &running);
    for (const auto& t : active_) t->announce();
    std::vector<std::pair<CURL*, CURLcode>> done;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
      if (msg->msg == CURLMSG_DONE) done.emplace_back(msg->easy_handle, msg->data.result);
    for (const auto& item : done) {
      auto it = std::find_if(active_.begin(), active_.end(), [&](const auto& t) { return t->easy_ == item.first; });
      if (it != active_.end()) on_done(*it, item.second);
    }

    // Our own check of each deadline: a paused transfer must time out too.
    auto now = HttpClock::now();
    auto next_wake = now + std::chrono::seconds(1);
    for (std::size_t i = 0; i < active_.size();) {
      auto t = active_[i];
      if (t->deadline_ && *t->deadline_ <= now) {
        end(t, "operation timed out");
        continue;
      }
      if (t->deadline_) next_wake = std::min(next_wake, *t->deadline_);
      ++i;
    }
    long curl_wait = -1;
    curl_multi_timeout(multi, &curl_wait);
    auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(next_wake - now).count() + 1;
    if (curl_wait >= 0) wait_ms = std::min<long long>(wait_ms, curl_wait);
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(wait_ms, 0)), nullptr);
  }
  // Stopped: every transfer ends now, those still queued included.
  while (!active_.empty()) end(active_.back(), "http client closed");
  for (CURL* e : idle_easies_) curl_easy_cleanup(e);
  idle_easies_.clear();
  std::lock_guard lock(commands_mu_);
  for (auto& c : commands_)
    if (c.kind == Command::Submit) c.transfer->fail_unsent("http client closed");
  commands_.clear();
  stopped_ = true;
}

void HttpEngine::Impl::handle(Command& c) {
  auto& t = c.transfer;
  bool is_active = std::find(active_.begin(), active_.end(), t) != active_.end();
  switch (c.kind) {
    case Command::Submit:
      active_.push_back(t);
      start_hop(t);
      break;
    case Command::Cancel:
      if (is_active) end(t, "abandoned");
      break;
    case Command::Resume:
      if (is_active) {
        {
          std::lock_guard lock(t->mu_);
          t->paused_ = false;
          t->resume_asked_ = false;
        }
        if (t->easy_ != nullptr) curl_easy_pause(t->easy_, CURLPAUSE_CONT);
      }
      break;
  }
}

bool HttpEngine::Impl::start_hop(const std::shared_ptr<Transfer>& t) {
  auto& r = t->request_;
  for (const auto& h : r.headers) {
    if (unsafe_header(h)) {
      end(t, "invalid request header");
      return false;
    }
  }
  std::string scheme = scheme_of(r.url);
  if (scheme != "http" && scheme != "https") {
    end(t, "unsupported address: " + r.url);
    return false;
  }
  long timeout_ms = 0;
  if (t->deadline_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*t->deadline_ - HttpClock::now()).count();
    if (left <= 0) {
      end(t, "operation timed out");
      return false;
    }
    timeout_ms = static_cast<long>(left);
  }

  CURL* e = nullptr;
  if (t->easy_ != nullptr) {
    e = t->easy_;
  } else if (!idle_easies_.empty()) {
    e = idle_easies_.back();
    idle_easies_.pop_back();
  } else {
    e = curl_easy_init();
  }
  if (e == nullptr) {
    end(t, "http client: cannot create a transfer");
    return false;
  }
  t->easy_ = e;
  curl_easy_reset(e);
  t->hop_status_ = 0;
  t->hop_head_done_ = false;
  t->hop_is_redirect_ = false;
  t->hop_headers_.clear();
  t->error_buffer_[0] = '\0';

  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Only the client's roots: no CA file, no CA folder, no system store. The blob lives in
  // the settings, which the transfer holds until it ends.
  const auto& settings = *t->settings_;
  std::string_view roots = settings.ca_bundle_pem.empty() ? http_ca_bundle() : settings.ca_bundle_pem;
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  curl_easy_setopt(e, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Proxies are always set explicitly, so libcurl reads no environment of its own.
  std::string proxy = http_proxy_for_url(settings.proxies, r.url);
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, settings.proxies.no_proxy.c_str());
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &transfer_header_cb);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &transfer_write_cb);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer_);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
  if (!settings.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, settings.user_agent.c_str());

  if (r.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    // A HEAD reply has no body to frame, so its Content-Length is only a header: libcurl
    // would otherwise fail the whole reply over a length it cannot parse (letters, a sign),
    // and the caller would lose the status and every other header.
    curl_easy_setopt(e, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  } else {
    if (r.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (r.method == "POST" || !r.body.empty()) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }
  }

  // The request carries exactly the headers it was given: libcurl's own Accept, Expect and
  // form content type are switched off unless the request sets them.
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  };
  for (const auto& [name, value] : r.headers) add(value.empty() ? name + ";" : name + ": " + value);
  if (!has_header(r.headers, "accept")) add("Accept:");
  if (!has_header(r.headers, "expect")) add("Expect:");
  if (!has_header(r.headers, "content-type")) add("Content-Type:");
  curl_slist_free_all(t->header_list_);
  t->header_list_ = list;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
    end(t, "http client: cannot start the transfer");
    return false;
  }
  return true;
}

void HttpEngine::Impl::on_done(std::shared_ptr<Transfer> t, int code) {
  CURL* e = t->easy_;
  curl_multi_remove_handle(multi_, e);
  if (t->abandoned_.load()) {
    end(t, "abandoned");
    return;
  }
  if (code == CURLE_OK && t->hop_is_redirect_) {
    char* location = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr) {
      end(t, "redirect without a usable location");
      return;
    }
    if (t->redirects_left_ <= 0) {
      end(t, "too many redirects");
      return;
    }
    std::string next = location;
    auto& r = t->request_;
    int status = t->hop_status_;
    if ((status == 303 && r.method != "HEAD") || ((status == 301 || status == 302) && r.method == "POST")) {
      r.method = "GET";
      r.body.clear();
      remove_header(r.headers, "content-type");
      remove_header(r.headers, "content-length");
    }
    // Credentials stay with the origin they were meant for.
    if (origin_key(next) != origin_key(r.url)) {
      remove_header(r.headers, "authorization");
      remove_header(r.headers, "cookie");
    }
    r.url = std::move(next);
    --t->redirects_left_;
    start_hop(t);
    return;
  }
  if (code == CURLE_OK) {
    end(t, std::nullopt);
    return;
  }
  std::string message = curl_easy_strerror(static_cast<CURLcode>(code));
  if (t->error_buffer_[0] != '\0') message += std::string(": ") + t->error_buffer_;
  end(t, std::move(message));
}

void HttpEngine::Impl::release_easy(Transfer& t) {
  if (t.easy_ != nullptr) {
    CURL* e = t.easy_;
    curl_multi_remove_handle(multi_, e);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
    idle_easies_.push_back(e);
    t.easy_ = nullptr;
  }
  curl_slist_free_all(t.header_list_);
  t.header_list_ = nullptr;
}

void HttpEngine::Impl::end(std::shared_ptr<Transfer> t, std::optional<std::string> error) {
  t->unannounced_ = false;  // the end below tells the consumer
  release_easy(*t);
  std::erase(active_, t);
  {
    std::lock_guard lock(t->mu_);
    if (error) {
      t->error_ = std::move(error);
    } else {
      if (!t->head_ready_) {  // a reply without a head line end; still a reply
        t->head_.status = t->hop_status_;
        t->head_.headers = std::move(t->hop_headers_);
        t->head_ready_ = true;
      }
      t->finished_ = true;
    }
    t->notify_locked();
  }
  t->ring();
}

// ---------------------------------------------------------------- HttpEngine

HttpEngine::HttpEngine(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<HttpEngine>> HttpEngine::start() {
  auto impl = std::make_shared<Impl>();
  if (auto started = impl->start(); !started) return started.error();
  return std::unique_ptr<HttpEngine>(new HttpEngine(std::move(impl)));
}

HttpEngine::~HttpEngine() { stop(); }

void HttpEngine::stop() { impl_->stop(); }

// ---------------------------------------------------------------- HttpExchange

HttpExchange::HttpExchange(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpExchange::~HttpExchange() { transfer_->abandon(); }

HttpExchange::State HttpExchange::poll_head(std::string* error) { return transfer_->poll_head(error); }
HttpExchange::State HttpExchange::poll_body(BodyTarget target, std::size_t* count, std::string* error) {
  return transfer_->poll_body(target, count, error);
}
void HttpExchange::wait_change(HttpClock::time_point until) { transfer_->wait_change(until); }
const HttpReplyHead& HttpExchange::head() const { return transfer_->head_; }
const std::shared_ptr<Doorbell>& HttpExchange::bell() const { return transfer_->bell_; }
std::optional<HttpClock::time_point> HttpExchange::deadline() const { return transfer_->deadline_; }

std::unique_ptr<HttpExchange> http_engine_send(HttpEngine::Impl& engine,
                                               std::shared_ptr<const HttpClientSettings> settings,
                                               HttpRequest request, std::optional<HttpClock::time_point> deadline,
                                               std::shared_ptr<Doorbell> bell) {
  auto transfer = std::make_shared<Transfer>(std::move(settings), std::move(request), deadline, std::move(bell));
  auto exchange = std::make_unique<HttpExchange>(transfer);
  engine.submit(transfer);
  return exchange;
}

}  // namespace eq::platform
