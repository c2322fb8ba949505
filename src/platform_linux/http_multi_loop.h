// The transfer engine's loop: one thread drives a libcurl multi handle for every client
// built on the engine, and alone touches the multi handle and the easy handles. Others
// talk to it only through its command queue.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "platform/http.h"
#include "platform_linux/http_transfer.h"

namespace eq::platform {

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
    enum Kind { Submit, Cancel, Resume, CancelAll, CancelGroup } kind;
    std::shared_ptr<Transfer> transfer;
    std::shared_ptr<HttpExchangeGroup> group;  // CancelGroup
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

}  // namespace eq::platform
