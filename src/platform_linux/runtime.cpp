#include "platform/runtime.h"

#include <algorithm>

namespace eq::platform {

Runtime::Runtime(RuntimeOptions options) : options_(options), workers_(std::max(options.workers, 1u)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::blocking_started() {
  const unsigned busy = blocking_busy_.fetch_add(1) + 1;
  std::lock_guard lock(blocking_mutex_);
  if (joined_ || busy <= blocking_threads_.size() || blocking_threads_.size() >= options_.blocking_max) return;
  blocking_threads_.emplace_back([this] { blocking_.attach(); });
}

bool Runtime::detach(std::function<Task<void>()> make_task) {
  std::list<Tracked>::iterator it;
  {
    std::lock_guard lock(tasks_mutex_);
    if (stopping_) return false;
    // Each task runs on a strand of its own, so that the cancellation below reaches it on
    // the same strand and never races with the task itself.
    tasks_.push_back(Tracked{std::make_shared<asio::cancellation_signal>(), asio::make_strand(workers_)});
    it = std::prev(tasks_.end());
  }
  auto body = [make_task = std::move(make_task)]() -> Task<void> {
    try {
      co_await make_task();
    } catch (...) {
      // A detached task has nobody to report to; a cancelled one ends here too.
    }
  };
  auto done = [this, it](std::exception_ptr) {
    std::lock_guard lock(tasks_mutex_);
    tasks_.erase(it);
    tasks_done_.notify_all();
  };
  asio::co_spawn(it->strand, std::move(body), asio::bind_cancellation_slot(it->signal->slot(), std::move(done)));
  return true;
}

void Runtime::stop_tasks() {
  std::unique_lock lock(tasks_mutex_);
  if (!stopping_) {
    stopping_ = true;
    for (auto& task : tasks_) {
      asio::post(task.strand, [signal = task.signal] { signal->emit(asio::cancellation_type::terminal); });
    }
  }
  // A task ends at its next wait; one inside a blocking step ends when the step returns.
  tasks_done_.wait(lock, [this] { return tasks_.empty(); });
}

void Runtime::shutdown() {
  stop_tasks();
  {
    std::lock_guard lock(blocking_mutex_);
    if (joined_) return;
  }
  workers_.stop();
  workers_.join();
  blocking_.stop();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(blocking_mutex_);
    joined_ = true;
    threads.swap(blocking_threads_);
  }
  for (auto& t : threads) t.join();
}

void task_detach(Runtime& runtime, std::function<Task<void>()> make_task) {
  (void)runtime.detach(std::move(make_task));
}

Task<void> task_delay(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  asio::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace eq::platform
