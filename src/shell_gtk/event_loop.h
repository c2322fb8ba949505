// The shell's one event loop: GLib's default main context, run on the main thread. Other
// threads post work to it through a locked queue.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

typedef struct _GMainLoop GMainLoop;

namespace eq::shell_gtk {

class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  bool on_loop_thread() const { return std::this_thread::get_id() == owner_; }
  // Runs `fn` at once on the loop thread; queues it from any other thread. Work posted
  // after the loop has ended is dropped.
  void post(std::function<void()> fn);
  // Runs `fn` on the loop thread and waits for it. False when it could not run because
  // the loop has ended.
  bool call_and_wait(std::function<void()> fn);
  // Runs until `quit`; returns the code passed to it.
  int run();
  void quit(int code);
  bool stopped() const { return stopped_.load(); }

 private:
  static int drain(void* self);
  void drop_queue();

  std::thread::id owner_;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  unsigned source_id_ = 0;
  std::atomic<bool> stopped_{false};
  int exit_code_ = 0;
};

}  // namespace eq::shell_gtk
