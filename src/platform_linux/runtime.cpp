#include "platform/runtime.h"

#include <algorithm>
#include <thread>

namespace eq::platform {

namespace {
unsigned worker_count() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u); }
}  // namespace

// Both pools live for the whole process; they are never destroyed, so detached tasks may
// still be running when static destructors run.
asio::thread_pool& runtime_workers() {
  static auto* pool = new asio::thread_pool(worker_count());
  return *pool;
}

asio::thread_pool& runtime_blocking_pool() {
  static auto* pool = new asio::thread_pool(32);
  return *pool;
}

void task_detach(std::function<Task<void>()> make_task) {
  asio::co_spawn(
      runtime_workers().get_executor(),
      [make_task = std::move(make_task)]() -> Task<void> {
        try {
          co_await make_task();
        } catch (...) {
          // A detached task has nobody to report to.
        }
      },
      asio::detached);
}

Task<void> task_delay(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  asio::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace eq::platform
