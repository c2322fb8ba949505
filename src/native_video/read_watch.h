// Cuts the network wait of a read whose source stops being alive while it waits: the session
// was closed or replaced, its heartbeat grew too old, or it was ended otherwise. The
// runtime's stop joins the thread that sits in that read, so a close, a new open or the
// program's quit would otherwise wait for the request's own time limit.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace eq::video {

struct MediaSource;

class ReadWatch {
 public:
  ReadWatch() = default;
  ~ReadWatch();  // joins its thread; no read may still be waiting
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;

  // Bracket one network wait of a read of `source` (which outlives the bracket).
  void begin(MediaSource& source);
  void end(MediaSource& source);
  // What a waiting source's liveness depends on changed (a new generation): look again now.
  void poke();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<MediaSource*> waiting_;
  bool poked_ = false;
  bool stopping_ = false;
  std::thread thread_;  // started by the first wait
};

}  // namespace eq::video
