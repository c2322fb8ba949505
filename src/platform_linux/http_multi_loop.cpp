// The transfer engine's loop (see http_multi_loop.h).
#include "platform_linux/http_multi_loop.h"

#include <pthread.h>

#include <algorithm>

#include "platform_linux/http_redirect_policy.h"

namespace eq::platform {

namespace {

// How long the loop waits at most when it cannot rely on libcurl's poll or its wake-up.
constexpr auto kFallbackWait = std::chrono::milliseconds(20);

std::string multi_error(const char* step, CURLMcode code) {
  return std::string("http client: ") + step + " failed: " + curl_api().multi_strerror(code);
}

}  // namespace

Status HttpEngine::Impl::start() {
  // libcurl is loaded by the thread, once it has a request to send (see curl_library.h).
  try {
    worker_ = std::thread([this] { run(); });
    // Named here, not by the thread itself, so the name is there once start returns.
    pthread_setname_np(worker_.native_handle(), "eq-http");
  } catch (const std::exception& e) {
    return make_error(std::string("http client: cannot start its thread: ") + e.what());
  }
  return ok_status();
}

void HttpEngine::Impl::stop() {
  std::lock_guard stop_lock(stop_mu_);
  {
    std::lock_guard lock(commands_mu_);
    if (!worker_.joinable()) return;
    stopping_ = true;
    wake();
  }
  // Transfers keep only a weak reference to the engine, so the last owner never lets go of
  // it on the engine's own thread.
  worker_.join();
  std::lock_guard lock(commands_mu_);
  if (multi_ != nullptr) curl_api().multi_cleanup(multi_);
  multi_ = nullptr;
}

HttpEngine::Impl::~Impl() { stop(); }

void HttpEngine::Impl::submit(const std::shared_ptr<Transfer>& transfer) {
  transfer->engine_ = weak_from_this();
  if (!post({Command::Submit, transfer, nullptr})) transfer->fail_unsent("http client closed");
}

bool HttpEngine::Impl::post(Command command) {
  std::lock_guard lock(commands_mu_);
  if (stopping_ || stopped_ || !worker_.joinable()) return false;
  commands_.push_back(std::move(command));
  wake();
  return true;
}

void HttpEngine::Impl::wake() {
  commands_cv_.notify_all();
  // Before libcurl is loaded the thread waits on the condition variable alone. Without a
  // working wake-up the loop still takes commands, in short steps.
  if (multi_ != nullptr && curl_.wakeup(multi_) != CURLM_OK) wakeup_failed_.store(true);
}

void HttpEngine::Impl::end_all(const std::string& error) {
  while (!active_.empty()) end(active_.back(), error);
}

bool HttpEngine::Impl::wait_for_first_command() {
  std::unique_lock lock(commands_mu_);
  commands_cv_.wait(lock, [&] { return stopping_ || !commands_.empty(); });
  return !stopping_;
}

Status HttpEngine::Impl::load() {
  if (auto loaded = curl_.load(); !loaded) return loaded;
  CURLM* multi = curl_api().multi_init();
  if (multi == nullptr) return make_error("http client: cannot create a transfer engine");
  std::lock_guard lock(commands_mu_);
  multi_ = multi;
  return ok_status();
}

void HttpEngine::Impl::refuse_until_stopped(const std::string& error) {
  std::vector<Command> batch;
  for (;;) {
    {
      std::unique_lock lock(commands_mu_);
      commands_cv_.wait(lock, [&] { return stopping_ || !commands_.empty(); });
      batch.swap(commands_);
    }
    for (auto& c : batch)
      if (c.kind == Command::Submit) c.transfer->fail_unsent(error);
    batch.clear();
    std::lock_guard lock(commands_mu_);
    if (stopping_ && commands_.empty()) {
      stopped_ = true;
      return;
    }
  }
}

void HttpEngine::Impl::run() {
  if (wait_for_first_command()) {
    if (auto loaded = load(); !loaded) return refuse_until_stopped(loaded.error().message);
  }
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
    if (CURLMcode code = curl_.perform(multi, &running); code != CURLM_OK) end_all(multi_error("perform", code));
    for (const auto& t : active_) t->announce();
    std::vector<std::pair<CURL*, CURLcode>> done;
    int queued = 0;
    while (CURLMsg* msg = curl_api().multi_info_read(multi, &queued))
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
    auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(next_wake - now).count() + 1;
    // Without libcurl's own timer, or without a wake-up for commands, the loop looks again soon.
    if (curl_.timeout(multi, &curl_wait) != CURLM_OK || wakeup_failed_.load()) curl_wait = kFallbackWait.count();
    if (curl_wait >= 0) wait_ms = std::min<long long>(wait_ms, curl_wait);
    if (CURLMcode code = curl_.poll(multi, static_cast<int>(std::max<long long>(wait_ms, 0))); code != CURLM_OK) {
      // A poll that fails would fail again at once: what waits on it ends, and the loop waits
      // for the next command (or a short while) instead of spinning.
      end_all(multi_error("poll", code));
      std::unique_lock lock(commands_mu_);
      commands_cv_.wait_for(lock, kFallbackWait, [&] { return stopping_ || !commands_.empty(); });
    }
  }
  // Stopped: every transfer ends now, those still queued included.
  end_all("http client closed");
  for (CURL* e : idle_easies_) curl_api().easy_cleanup(e);
  idle_easies_.clear();
  std::lock_guard lock(commands_mu_);
  for (auto& c : commands_)
    if (c.kind == Command::Submit) c.transfer->fail_unsent("http client closed");
  commands_.clear();
  stopped_ = true;
}

void HttpEngine::Impl::handle(Command& c) {
  auto& t = c.transfer;
  bool is_active = t && std::find(active_.begin(), active_.end(), t) != active_.end();
  switch (c.kind) {
    case Command::Submit:
      active_.push_back(t);
      // An abort posted after this send still finds it in active_; one marked before is
      // seen here.
      if (t->group_ && t->group_->aborted.load()) {
        end(t, kHttpCancelled);
        break;
      }
      start_hop(t);
      break;
    case Command::CancelGroup: {
      std::vector<std::shared_ptr<Transfer>> ending;
      for (const auto& a : active_)
        if (a->group_ == c.group) ending.push_back(a);
      for (auto& a : ending) end(a, kHttpCancelled);
      break;
    }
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
        if (t->easy_ == nullptr) break;
        if (CURLcode code = curl_.pause(t->easy_, CURLPAUSE_CONT); code != CURLE_OK)
          end(t, std::string("http client: cannot resume the transfer: ") + curl_api().easy_strerror(code));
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

  const CurlLibrary& lib = curl_api();
  CURL* e = nullptr;
  if (t->easy_ != nullptr) {
    e = t->easy_;
  } else if (!idle_easies_.empty()) {
    e = idle_easies_.back();
    idle_easies_.pop_back();
  } else {
    e = lib.easy_init();
  }
  if (e == nullptr) {
    end(t, "http client: cannot create a transfer");
    return false;
  }
  t->easy_ = e;
  lib.easy_reset(e);
  t->hop_status_ = 0;
  t->hop_head_done_ = false;
  t->hop_is_redirect_ = false;
  t->hop_headers_.clear();
  t->error_buffer_[0] = '\0';

  lib.easy_setopt(e, CURLOPT_URL, r.url.c_str());
  lib.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  lib.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Only the client's roots: no CA file, no CA folder, no system store. The blob lives in
  // the settings, which the transfer holds until it ends.
  const auto& settings = *t->settings_;
  std::string_view roots = settings.ca_bundle_pem.empty() ? http_ca_bundle() : settings.ca_bundle_pem;
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  lib.easy_setopt(e, CURLOPT_CAINFO, nullptr);
  lib.easy_setopt(e, CURLOPT_CAPATH, nullptr);
  lib.easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  lib.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  lib.easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  lib.easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
  lib.easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
  lib.easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  lib.easy_setopt(e, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Proxies are always set explicitly, so libcurl reads no environment of its own.
  std::string proxy = http_proxy_for_url(settings.proxies, r.url);
  lib.easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  lib.easy_setopt(e, CURLOPT_NOPROXY, settings.proxies.no_proxy.c_str());
  lib.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  lib.easy_setopt(e, CURLOPT_HEADERFUNCTION, &transfer_header_cb);
  lib.easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  lib.easy_setopt(e, CURLOPT_WRITEFUNCTION, &transfer_write_cb);
  lib.easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  lib.easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer_);
  lib.easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
  lib.easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
  if (!settings.user_agent.empty()) lib.easy_setopt(e, CURLOPT_USERAGENT, settings.user_agent.c_str());

  if (r.method == "GET") {
    lib.easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    lib.easy_setopt(e, CURLOPT_NOBODY, 1L);
    // A HEAD reply has no body to frame, so its Content-Length is only a header: libcurl
    // would otherwise fail the whole reply over a length it cannot parse (letters, a sign),
    // and the caller would lose the status and every other header.
    lib.easy_setopt(e, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  } else {
    if (r.method == "POST") {
      lib.easy_setopt(e, CURLOPT_POST, 1L);
    } else {
      lib.easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (r.method == "POST" || !r.body.empty()) {
      lib.easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
      lib.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }
  }

  // The request carries exactly the headers it was given: libcurl's own Accept, Expect and
  // form content type are switched off unless the request sets them.
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    if (curl_slist* next = lib.slist_append(list, line.c_str())) list = next;
  };
  for (const auto& [name, value] : r.headers) add(value.empty() ? name + ";" : name + ": " + value);
  if (!has_header(r.headers, "accept")) add("Accept:");
  if (!has_header(r.headers, "expect")) add("Expect:");
  if (!has_header(r.headers, "content-type")) add("Content-Type:");
  lib.slist_free_all(t->header_list_);
  t->header_list_ = list;
  lib.easy_setopt(e, CURLOPT_HTTPHEADER, list);

  lib.easy_setopt(e, CURLOPT_PRIVATE, t.get());
  if (lib.multi_add_handle(multi_, e) != CURLM_OK) {
    end(t, "http client: cannot start the transfer");
    return false;
  }
  return true;
}

void HttpEngine::Impl::on_done(std::shared_ptr<Transfer> t, int code) {
  CURL* e = t->easy_;
  curl_api().multi_remove_handle(multi_, e);
  if (t->abandoned_.load()) {
    end(t, "abandoned");
    return;
  }
  if (code == CURLE_OK && t->hop_is_redirect_) {
    char* location = nullptr;
    curl_api().easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr) {
      end(t, "redirect without a usable location");
      return;
    }
    if (t->redirects_left_ <= 0) {
      end(t, "too many redirects");
      return;
    }
    redirect_request(t->request_, t->hop_status_, location);
    --t->redirects_left_;
    start_hop(t);
    return;
  }
  if (code == CURLE_OK) {
    end(t, std::nullopt);
    return;
  }
  std::string message = curl_api().easy_strerror(static_cast<CURLcode>(code));
  if (t->error_buffer_[0] != '\0') message += std::string(": ") + t->error_buffer_;
  end(t, std::move(message));
}

void HttpEngine::Impl::release_easy(Transfer& t) {
  if (t.easy_ != nullptr) {
    CURL* e = t.easy_;
    curl_api().multi_remove_handle(multi_, e);
    curl_api().easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    curl_api().easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
    idle_easies_.push_back(e);
    t.easy_ = nullptr;
  }
  curl_api().slist_free_all(t.header_list_);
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

}  // namespace eq::platform
