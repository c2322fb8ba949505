#include "native_video/read_watch.h"

#include <algorithm>

#include "native_video/media_source.h"
#include "platform/http.h"

namespace eq::video {

ReadWatch::~ReadWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ReadWatch::begin(MediaSource& source) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(&source);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    // Only a session that ended just before its wait began needs the thread now: a later end
    // pokes it, and that poke finds the source listed. Waking it for every wait would cost a
    // thread switch per network wait of a read.
    if (!is_source_ended(source)) return;
    poked_ = true;
  }
  changed_.notify_all();
}

void ReadWatch::end(MediaSource& source) {
  std::lock_guard lock(mutex_);
  if (auto it = std::find(waiting_.begin(), waiting_.end(), &source); it != waiting_.end()) waiting_.erase(it);
}

void ReadWatch::poke() {
  {
    std::lock_guard lock(mutex_);
    poked_ = true;
  }
  changed_.notify_all();
}

void ReadWatch::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    poked_ = false;
    // A waiting source cannot be freed meanwhile: its read leaves the wait only through
    // `end`, which needs this lock, and the runtime's stop waits for that read.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      MediaSource& source = **it;
      if (is_source_ended(source)) {
        platform::blocking_http_abort(source.client);
        it = waiting_.erase(it);
        continue;
      }
      ++it;
    }
    changed_.wait(lock, [this] { return stopping_ || poked_; });
  }
}

}  // namespace eq::video
