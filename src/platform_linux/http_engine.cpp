#include "platform_linux/http_engine.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include <curl/curl.h>

namespace eq::platform {

namespace {

void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

void remove_header(HttpHeaders& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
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

Transfer::Transfer(HttpRequest request, std::optional<HttpClock::time_point> deadline, int max_redirects,
                   std::shared_ptr<Doorbell> bell)
    : bell_(std::move(bell)), request_(std::move(request)), deadline_(deadline), redirects_left_(max_redirects) {}

Transfer::~Transfer() = default;

void Transfer::notify_locked() {
  ++changes_;
  cv_.notify_all();
}

Transfer::State Transfer::poll_head(std::string* error) {
  std::lock_guard lock(mu_);
  if (head_ready_) return State::Ready;
  if (error_) {
    *error = *error_;
    return State::Failed;
  }
  return State::Pending;
}

void Transfer::after_consumption(std::unique_lock<std::mutex>& lock) {
  if (paused_ && !resume_asked_ && buffered_ < kPauseAt / 2) {
    resume_asked_ = true;
    auto engine = engine_.lock();
    auto self = shared_from_this();
    lock.unlock();
    if (engine) engine->post({HttpEngine::Command::Resume, self});
  }
}

void Transfer::recycle_locked(std::vector<std::uint8_t> buffer) {
  // Buffers keep their memory for the next chunks: fresh memory for every chunk would cost
  // a page fault per 4 KiB of body.
  if (spares_.size() < 4 && buffer.capacity() >= kCoalesceBelow) {
    buffer.clear();
    spares_.push_back(std::move(buffer));
  }
}

Transfer::State Transfer::swap_chunk(std::vector<std::uint8_t>& buffer, bool* end, std::string* error) {
  std::unique_lock lock(mu_);
  *end = false;
  if (!chunks_.empty()) {
    std::vector<std::uint8_t> front = std::move(chunks_.front());
    chunks_.pop_front();
    if (front_offset_ > 0) {
      front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(front_offset_));
      front_offset_ = 0;
    }
    buffered_ -= front.size();
    std::swap(front, buffer);
    recycle_locked(std::move(front));
    after_consumption(lock);
    return State::Ready;
  }
  if (error_) {
    *error = *error_;
    return State::Failed;
  }
  if (finished_) {
    *end = true;
    return State::Ready;
  }
  return State::Pending;
}

Transfer::State Transfer::take_chunk(std::optional<std::vector<std::uint8_t>>* chunk, std::string* error) {
  std::unique_lock lock(mu_);
  if (!chunks_.empty()) {
    std::vector<std::uint8_t> front = std::move(chunks_.front());
    chunks_.pop_front();
    if (front_offset_ > 0) {
      front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(front_offset_));
      front_offset_ = 0;
    }
    buffered_ -= front.size();
    *chunk = std::move(front);
    after_consumption(lock);
    return State::Ready;
  }
  if (error_) {
    *error = *error_;
    return State::Failed;
  }
  if (finished_) {
    chunk->reset();
    return State::Ready;
  }
  return State::Pending;
}

Transfer::State Transfer::read_into(std::span<std::uint8_t> out, std::size_t* count, std::string* error) {
  std::unique_lock lock(mu_);
  if (!chunks_.empty()) {
    auto& front = chunks_.front();
    std::size_t n = std::min(out.size(), front.size() - front_offset_);
    std::memcpy(out.data(), front.data() + front_offset_, n);
    front_offset_ += n;
    if (front_offset_ == front.size()) {
      recycle_locked(std::move(front));
      chunks_.pop_front();
      front_offset_ = 0;
    }
    buffered_ -= n;
    *count = n;
    after_consumption(lock);
    return State::Ready;
  }
  if (error_) {
    *error = *error_;
    return State::Failed;
  }
  if (finished_) {
    *count = 0;
    return State::Ready;
  }
  return State::Pending;
}

void Transfer::wait_head(HttpClock::time_point until) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, until, [&] { return head_ready_ || error_.has_value(); });
}

void Transfer::wait_body(HttpClock::time_point until) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, until, [&] { return !chunks_.empty() || finished_ || error_.has_value(); });
}

void Transfer::abandon() {
  if (abandoned_.exchange(true)) return;
  std::shared_ptr<HttpEngine> engine;
  {
    std::lock_guard lock(mu_);
    if (finished_ || error_) return;
    engine = engine_.lock();
  }
  if (engine) engine->post({HttpEngine::Command::Cancel, shared_from_this()});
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
  // The consumer is told once per pass of the transfer loop (flush_deliveries), not per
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
  if (bell_) bell_->try_send(asio::error_code{}, 0);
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
    if (bell_) bell_->try_send(asio::error_code{}, 0);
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

// ---------------------------------------------------------------- HttpEngine

HttpEngine::HttpEngine(HttpEngineConfig config) : config_(std::move(config)) {}

Result<std::shared_ptr<HttpEngine>> HttpEngine::create(HttpEngineConfig config) {
  curl_global_once();
  if (config.ca_bundle_pem.empty()) return make_error("http client: no root certificates");
  std::shared_ptr<HttpEngine> engine(new HttpEngine(std::move(config)));
  engine->multi_ = curl_multi_init();
  if (engine->multi_ == nullptr) return make_error("http client: cannot create a transfer engine");
  try {
    engine->worker_ = std::thread([raw = engine.get()] {
      pthread_setname_np(pthread_self(), "eq-http");
      raw->run();
    });
  } catch (const std::exception& e) {
    return make_error(std::string("http client: cannot start its thread: ") + e.what());
  }
  return engine;
}

HttpEngine::~HttpEngine() {
  {
    std::lock_guard lock(commands_mu_);
    stopping_ = true;
  }
  if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id())
      worker_.detach();
    else
      worker_.join();
  }
  if (multi_ != nullptr) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void HttpEngine::submit(const std::shared_ptr<Transfer>& transfer) {
  transfer->engine_ = weak_from_this();
  transfer->follows_redirects_ = transfer->redirects_left_ > 0;
  post({Command::Submit, transfer});
}

void HttpEngine::post(Command command) {
  {
    std::lock_guard lock(commands_mu_);
    commands_.push_back(std::move(command));
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void HttpEngine::run() {
  auto* multi = static_cast<CURLM*>(multi_);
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
  while (!active_.empty()) end(active_.back(), "http client closed");
  for (void* e : idle_easies_) curl_easy_cleanup(static_cast<CURL*>(e));
  idle_easies_.clear();
}

void HttpEngine::handle(Command& c) {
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
        if (t->easy_ != nullptr) curl_easy_pause(static_cast<CURL*>(t->easy_), CURLPAUSE_CONT);
      }
      break;
  }
}

bool HttpEngine::start_hop(const std::shared_ptr<Transfer>& t) {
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
    e = static_cast<CURL*>(t->easy_);
  } else if (!idle_easies_.empty()) {
    e = static_cast<CURL*>(idle_easies_.back());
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
  // Only the embedded roots: no CA file, no CA folder, no system store.
  curl_blob blob{const_cast<char*>(config_.ca_bundle_pem.data()), config_.ca_bundle_pem.size(), CURL_BLOB_NOCOPY};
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
  std::string proxy = http_proxy_for_url(config_.proxies, r.url);
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, config_.proxies.no_proxy.c_str());
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &transfer_header_cb);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &transfer_write_cb);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer_);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
  if (!config_.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, config_.user_agent.c_str());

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
  curl_slist_free_all(static_cast<curl_slist*>(t->header_list_));
  t->header_list_ = list;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  if (curl_multi_add_handle(static_cast<CURLM*>(multi_), e) != CURLM_OK) {
    end(t, "http client: cannot start the transfer");
    return false;
  }
  return true;
}

void HttpEngine::on_done(std::shared_ptr<Transfer> t, int code) {
  auto* e = static_cast<CURL*>(t->easy_);
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), e);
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

void HttpEngine::release_easy(Transfer& t) {
  if (t.easy_ != nullptr) {
    auto* e = static_cast<CURL*>(t.easy_);
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), e);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
    idle_easies_.push_back(e);
    t.easy_ = nullptr;
  }
  curl_slist_free_all(static_cast<curl_slist*>(t.header_list_));
  t.header_list_ = nullptr;
}

void HttpEngine::end(std::shared_ptr<Transfer> t, std::optional<std::string> error) {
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
  if (t->bell_) t->bell_->try_send(asio::error_code{}, 0);
}

}  // namespace eq::platform
