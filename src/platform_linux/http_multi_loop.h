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

#include <curl/curl.h>

#include "platform/http.h"
#include "platform_linux/http_transfer.h"

namespace eq::platform {

// The libcurl calls whose failures the loop handles: the real ones unless a test makes them
// fail on cue.
struct HttpEngineCurlCalls {
  std::function<CURLMcode(CURLM*, int*)> perform = curl_multi_perform;
  std::function<CURLMcode(CURLM*, int)> poll = [](CURLM* multi, int timeout_ms) {
    return curl_multi_poll(multi, nullptr, 0, timeout_ms, nullptr);
  };
  std::function<CURLMcode(CURLM*, long*)> timeout = curl_multi_timeout;
  std::function<CURLMcode(CURLM*)> wakeup = curl_multi_wakeup;
  std::function<CURLcode(CURL*, int)> pause = curl_easy_pause;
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
  void handle(Command& command);
  bool start_hop(const std::shared_ptr<Transfer>& t);
  void on_done(std::shared_ptr<Transfer> t, int curl_code);
  void end(std::shared_ptr<Transfer> t, std::optional<std::string> error);
  void release_easy(Transfer& t);
  void end_all(const std::string& error);
  void wake();  // under commands_mu_

  const HttpEngineCurlCalls curl_;
  const std::shared_ptr<asio::io_context> bell_context_ = std::make_shared<asio::io_context>();
  CURLM* multi_ = nullptr;  // constant while the thread runs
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
