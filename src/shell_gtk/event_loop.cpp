/*
 * Runs work on the loop thread, at once when called there and through a locked queue otherwise. An
 * idle source empties the queue in batches, and once stopped_ is set the remaining work is
 * destroyed unrun, which also releases threads blocked in call_and_wait.
 */
#include "shell_gtk/event_loop.h"

#include <condition_variable>
#include <memory>

#include <glib.h>

namespace eq::shell_gtk {

EventLoop::EventLoop() : owner_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {}

EventLoop::~EventLoop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (source_id_) g_source_remove(source_id_);
    source_id_ = 0;
  }
  drop_queue();
  g_main_loop_unref(loop_);
}

void EventLoop::post(std::function<void()> fn) {
  if (on_loop_thread() && !stopped_) {
    fn();
    return;
  }
  std::lock_guard lock(mu_);
  if (stopped_) return;
  queue_.push_back(std::move(fn));
  // A nonzero id means a drain is already due: three posts before it runs share one source.
  if (!source_id_) source_id_ = g_idle_add_full(G_PRIORITY_DEFAULT, &EventLoop::drain, this, nullptr);
}

int EventLoop::drain(void* self) {
  auto* loop = static_cast<EventLoop*>(self);
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(loop->mu_);
    // The batch runs without the lock, so other threads can keep posting; clearing the id lets
    // them schedule the next drain.
    work.swap(loop->queue_);
    loop->source_id_ = 0;
  }
  for (auto& fn : work) {
    if (loop->stopped_) break;
    fn();
  }
  return G_SOURCE_REMOVE;
}

namespace {
// Wakes the waiting thread when the posted work has run, or when it is dropped unrun.
struct Completion {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ran = false;
};
struct CompletionSignal {
  std::shared_ptr<Completion> c;
  bool ran = false;
  ~CompletionSignal() {
    std::lock_guard lock(c->mu);
    c->done = true;
    c->ran = ran;
    c->cv.notify_all();
  }
};
}  // namespace

bool EventLoop::call_and_wait(std::function<void()> fn) {
  if (on_loop_thread()) {
    if (stopped_) return false;
    fn();
    return true;
  }
  auto completion = std::make_shared<Completion>();
  {
    // This block drops the local reference, leaving the queued closure as the last holder.
    // Destroying it, run or not, wakes the waiter.
    auto signal = std::make_shared<CompletionSignal>();
    signal->c = completion;
    post([signal, fn = std::move(fn)] {
      fn();
      signal->ran = true;
    });
  }
  std::unique_lock lock(completion->mu);
  completion->cv.wait(lock, [&] { return completion->done; });
  return completion->ran;
}

int EventLoop::run() {
  owner_ = std::this_thread::get_id();
  g_main_loop_run(loop_);
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  drop_queue();
  return exit_code_;
}

void EventLoop::quit(int code) {
  exit_code_ = code;
  g_main_loop_quit(loop_);
}

void EventLoop::drop_queue() {
  // Declared outside the lock, so the closures' destructors run after mu_ is released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(queue_);
  }
}

}  // namespace eq::shell_gtk
