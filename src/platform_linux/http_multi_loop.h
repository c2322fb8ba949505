// The transfer engine's loop: one thread drives a libcurl multi handle for every client
// built on the engine, and alone touches the multi handle and the easy handles. Others
// talk to it only through its command queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "platform_linux/curl_library.h"
#include "platform_linux/http_transfer.h"

namespace eq::platform {

// The libcurl calls whose failures the loop handles: the real ones unless a test makes them
// fail on cue.
struct HttpEngineCurlCalls {
  // Loads libcurl (curl_library.h); the engine's thread calls it before its first request.
  std::function<Status()> load = [] {
    auto loaded = curl_library_load();
    return loaded ? ok_status() : Status(loaded.error());
  };
  std::function<CURLMcode(CURLM*, int*)> perform = [](CURLM* multi, int* running) {
    return curl_api().multi_perform(multi, running);
  };
  std::function<CURLMcode(CURLM*, int)> poll = [](CURLM* multi, int timeout_ms) {
    return curl_api().multi_poll(multi, nullptr, 0, timeout_ms, nullptr);
  };
  std::function<CURLMcode(CURLM*, long*)> timeout = [](CURLM* multi, long* ms) {
    return curl_api().multi_timeout(multi, ms);
  };
  std::function<CURLMcode(CURLM*)> wakeup = [](CURLM* multi) { return curl_api().multi_wakeup(multi); };
  std::function<CURLcode(CURL*, int)> pause = [](CURL* easy, int mask) { return curl_api().easy_pause(easy, mask); };
};

class HttpEngine::Impl : public std::enable_shared_from_this<HttpEngine::Impl> {
 public:
  explicit Impl(HttpEngineCurlCalls calls = {}) : curl_(std::move(calls)) {}
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Status start();
  void stop();
  void submit(const std::shared_ptr<Transfer>& transfer);

  struct Command {
    enum Kind { Submit, Cancel, Resume, CancelGroup } kind;
    std::shared_ptr<Transfer> transfer;
    std::shared_ptr<HttpExchangeGroup> group;  // CancelGroup
  };
  // False once the engine has stopped: nobody will handle the command.
  bool post(Command command);
  // Where the doorbells of awaited exchanges live; never run, only owned.
  const std::shared_ptr<asio::io_context>& bell_context() const { return bell_context_; }

 private:
  void run();
  // Before libcurl is loaded: waits for the first command; false when the engine stops first.
  bool wait_for_first_command();
  // Loads libcurl and makes the multi handle.
  Status load();
  // After a failed load: every send fails with `error` until the engine stops.
  void refuse_until_stopped(const std::string& error);
  void handle(Command& command);
  bool start_hop(const std::shared_ptr<Transfer>& t);
  void on_done(std::shared_ptr<Transfer> t, int curl_code);
  void end(std::shared_ptr<Transfer> t, std::optional<std::string> error);
  void release_easy(Transfer& t);
  void end_all(const std::string& error);
  void wake();  // under commands_mu_

  const HttpEngineCurlCalls curl_;
  const std::shared_ptr<asio::io_context> bell_context_ = std::make_shared<asio::io_context>();
  CURLM* multi_ = nullptr;  // set once by the thread when it loads libcurl, under commands_mu_
  std::thread worker_;
  std::mutex commands_mu_;
  std::vector<Command> commands_;  // under commands_mu_
  bool stopping_ = false;          // under commands_mu_
  bool stopped_ = false;           // under commands_mu_: the thread has ended
  std::condition_variable commands_cv_;  // for a loop that cannot rely on a poll
  std::atomic<bool> wakeup_failed_{false};  // then the loop polls in short steps
  std::mutex stop_mu_;             // one stop at a time
  // Engine thread only.
  std::vector<CURL*> idle_easies_;
  std::vector<std::shared_ptr<Transfer>> active_;
};

}  // namespace eq::platform
