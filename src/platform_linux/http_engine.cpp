// The transfer engine's handle and its one send primitive. The loop is in
// http_multi_loop.cpp, a transfer and its exchange in http_transfer.cpp, the header and
// redirect rules in http_redirect_policy.cpp.
#include "platform_linux/http_engine.h"

#include "platform_linux/http_multi_loop.h"

namespace eq::platform {

HttpEngine::HttpEngine(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<HttpEngine>> HttpEngine::start() { return start(std::make_shared<Impl>()); }

Result<std::unique_ptr<HttpEngine>> HttpEngine::start(std::shared_ptr<Impl> impl) {
  if (auto started = impl->start(); !started) return started.error();
  return std::unique_ptr<HttpEngine>(new HttpEngine(std::move(impl)));
}

HttpEngine::~HttpEngine() { stop(); }

void HttpEngine::stop() { impl_->stop(); }

// A stopped engine has nothing in flight, so a refused command loses nothing.

void http_engine_abort_group(HttpEngine::Impl& engine, const std::shared_ptr<HttpExchangeGroup>& group) {
  group->aborted.store(true);
  (void)engine.post({HttpEngine::Impl::Command::CancelGroup, nullptr, group});
}

std::unique_ptr<HttpExchange> http_engine_send(HttpEngine::Impl& engine,
                                               std::shared_ptr<const HttpClientSettings> settings,
                                               std::shared_ptr<HttpExchangeGroup> group, HttpRequest request,
                                               std::optional<HttpClock::time_point> deadline, bool awaited) {
  auto bell = awaited ? std::make_shared<Doorbell>(engine.bell_context()) : nullptr;
  auto transfer = std::make_shared<Transfer>(std::move(settings), std::move(group), std::move(request), deadline,
                                             std::move(bell));
  auto exchange = std::make_unique<HttpExchange>(transfer);
  engine.submit(transfer);
  return exchange;
}

}  // namespace eq::platform
