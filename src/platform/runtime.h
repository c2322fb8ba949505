// The asynchronous run time: tasks are C++20 coroutines on a small worker pool; blocking
// work runs on a separate pool, grown on demand, so that it never stalls the workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>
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

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "platform/result.h"

namespace eq::platform {

template <class T>
using Task = asio::awaitable<T>;

struct RuntimeOptions {
  unsigned workers = 2;        // coroutines only wait, so two threads carry them
  unsigned blocking_max = 32;  // blocking threads are started as work needs them, up to this
};

// One run time: the two pools and every detached task. Tasks are tracked: `shutdown` stops
// taking new ones, cancels the running ones (each ends at its next wait), waits for them and
// then stops and joins both pools. The destructor shuts down.
class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool& workers() { return workers_; }
  asio::thread_pool& blocking() { return blocking_; }
  // Called before each piece of blocking work is posted: adds a thread when all are busy.
  void blocking_started();
  void blocking_finished() { blocking_busy_.fetch_sub(1); }

  // False once stopping: the task was not started.
  bool detach(std::function<Task<void>()> make_task);
  // Stops taking tasks, cancels every running one and waits until all have ended.
  void stop_tasks();
  // stop_tasks, then stops and joins both pools.
  void shutdown();

 private:
  struct Tracked {
    std::shared_ptr<asio::cancellation_signal> signal;
    asio::strand<asio::thread_pool::executor_type> strand;
  };
  const RuntimeOptions options_;
  asio::thread_pool workers_;
  asio::thread_pool blocking_{0};
  std::atomic<unsigned> blocking_busy_{0};
  std::mutex blocking_mutex_;
  std::vector<std::thread> blocking_threads_;  // GUARDED_BY(blocking_mutex_)
  std::mutex tasks_mutex_;
  std::condition_variable tasks_done_;
  std::list<Tracked> tasks_;  // GUARDED_BY(tasks_mutex_)
  bool stopping_ = false;     // GUARDED_BY(tasks_mutex_)
  bool joined_ = false;       // GUARDED_BY(blocking_mutex_)
};

// Starts a task on `runtime` and drops its handle; the run time tracks it. An exception
// escaping the task is swallowed (the task simply ends).
void task_detach(Runtime& runtime, std::function<Task<void>()> make_task);

// Runs `fn` on the blocking pool of `runtime` and awaits it. An exception escaping `fn`
// becomes a join error. Pass a named lambda (`auto step = [...]{...}; co_await
// task_run_blocking(runtime, std::move(step));`): GCC 12 destroys a temporary lambda with
// non-trivial captures twice when it stands in the same full-expression as co_await.
template <class F>
Task<Result<std::invoke_result_t<F>>> task_run_blocking(Runtime& runtime, F fn) {
  using T = std::invoke_result_t<F>;
  static_assert(!std::is_void_v<T>, "blocking steps return a value");
  std::optional<T> value;
  std::optional<std::string> failure;
  // The step is posted as a plain function: it cannot be cut short, so nothing on its thread
  // touches the task's cancellation state. The task resumes once the step has returned (a
  // cancelled task then ends at its next wait). The initiation is a named object whose
  // captures are references: GCC 12 destroys temporaries of a co_await expression twice.
  auto initiate = [&runtime, &fn, &value, &failure](auto handler) {
    runtime.blocking_started();
    asio::post(runtime.blocking(), [&runtime, &fn, &value, &failure, handler = std::move(handler)]() mutable {
      try {
        value.emplace(fn());
      } catch (const std::exception& e) {
        failure = std::string("task failed: ") + e.what();
      } catch (...) {
        failure = "task failed";
      }
      runtime.blocking_finished();
      asio::post(std::move(handler));  // back on the task's own executor
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiate, asio::use_awaitable);
  if (failure || !value) co_return Result<T>(make_error(failure.value_or("task failed")));
  co_return Result<T>(std::move(*value));
}

// Waits `delay` without holding a thread.
Task<void> task_delay(std::chrono::milliseconds delay);

// Runs a task to completion on `runtime` from ordinary code and returns its value (tests,
// the blocking pool). Never call it from a worker thread of the run time.
template <class T>
T task_block_on(Runtime& runtime, Task<T> task) {
  auto fut = asio::co_spawn(runtime.workers().get_executor(), std::move(task), asio::use_future);
  return fut.get();
}

// A channel that carries at most one value. `receive` gives none when the sender closed it
// (or was destroyed) without sending. Built on the executor of its receiver (a task's
// `co_await asio::this_coro::executor`), so that it reaches no other run time.
template <class T>
class OneShot {
 public:
  explicit OneShot(asio::any_io_executor executor) : state_(std::make_shared<State>(std::move(executor))) {}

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
    explicit State(asio::any_io_executor ex) : channel(std::move(ex), 1) {}
    asio::experimental::concurrent_channel<void(asio::error_code, T)> channel;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace eq::platform
