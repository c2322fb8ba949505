// The transfer engine's handle and its one send primitive. The loop is in
// http_multi_loop.cpp, a transfer and its exchange in http_transfer.cpp, the header and
// redirect rules in http_redirect_policy.cpp.
#include "platform_linux/http_engine.h"

#include "platform_linux/http_multi_loop.h"

namespace eq::platform {

HttpEngine::HttpEngine(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<HttpEngine>> HttpEngine::start() {
  auto impl = std::make_shared<Impl>();
  if (auto started = impl->start(); !started) return started.error();
  return std::unique_ptr<HttpEngine>(new HttpEngine(std::move(impl)));
}

HttpEngine::~HttpEngine() { stop(); }

void HttpEngine::stop() { impl_->stop(); }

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
