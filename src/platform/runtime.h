// The asynchronous run time: tasks are C++20 coroutines on a small worker pool; blocking
// work runs on a separate pool so that it never stalls the workers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "platform/result.h"

namespace eq::platform {

template <class T>
using Task = asio::awaitable<T>;

asio::thread_pool& runtime_workers();
asio::thread_pool& runtime_blocking_pool();

// Starts a task and drops its handle: nothing waits for it. An exception escaping the task
// is swallowed (the task simply ends).
void task_detach(std::function<Task<void>()> make_task);

// Runs `fn` on the blocking pool and awaits it. An exception escaping `fn` becomes a
// join error. Pass a named lambda (`auto step = [...]{...}; co_await
// task_run_blocking(std::move(step));`): GCC 12 destroys a temporary lambda with non-trivial
// captures twice when it stands in the same full-expression as co_await.
template <class F>
Task<Result<std::invoke_result_t<F>>> task_run_blocking(F fn) {
  using T = std::invoke_result_t<F>;
  static_assert(!std::is_void_v<T>, "blocking steps return a value");
  try {
    // co_spawn wants a default-constructible result; the optional gives one. The step is a
    // named object, not a temporary of the co_await expression: GCC 12 destroys such
    // temporaries twice (a double free once the step captures heap memory).
    auto step = [fn = std::move(fn)]() mutable -> Task<std::optional<T>> { co_return std::optional<T>(fn()); };
    auto spawned = asio::co_spawn(runtime_blocking_pool().get_executor(), std::move(step), asio::use_awaitable);
    std::optional<T> value = co_await std::move(spawned);
    co_return Result<T>(std::move(*value));
  } catch (const std::exception& e) {
    co_return Result<T>(make_error(std::string("task failed: ") + e.what()));
  } catch (...) {
    co_return Result<T>(make_error("task failed"));
  }
}

// Waits `delay` without holding a thread.
Task<void> task_delay(std::chrono::milliseconds delay);

// Runs a task to completion from ordinary code and returns its value (tests, the blocking
// pool). Never call it from a worker thread of the run time.
template <class T>
T task_block_on(Task<T> task) {
  auto fut = asio::co_spawn(runtime_workers().get_executor(), std::move(task), asio::use_future);
  return fut.get();
}

// A channel that carries at most one value. `receive` gives none when the sender closed it
// (or was destroyed) without sending.
template <class T>
class OneShot {
 public:
  OneShot()
      : state_(std::make_shared<State>(runtime_workers().get_executor())) {}

  void send(T value) const {
    bool expected = false;
    // Not closed after the value: closing a channel drops a value that no receiver has
    // taken yet.
    if (state_->done.compare_exchange_strong(expected, true))
      state_->channel.try_send(asio::error_code{}, std::move(value));
  }
  void close() const {
    bool expected = false;
    if (state_->done.compare_exchange_strong(expected, true)) state_->channel.close();
  }
  Task<std::optional<T>> receive() const {
    asio::error_code ec;
    T value = co_await state_->channel.async_receive(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
  }

 private:
  struct State {
    explicit State(asio::thread_pool::executor_type ex) : channel(ex, 1) {}
    asio::experimental::concurrent_channel<void(asio::error_code, T)> channel;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace eq::platform
