// Cuts the network wait of a read whose session ends while it waits: the session was closed
// or replaced, or ended otherwise (a refused re-authorisation). The runtime's stop joins the
// thread that sits in that read, so a close, a new open or the program's quit would
// otherwise wait for the request's own time limit. A heartbeat that merely grew old ends no
// session: a re-authorisation brings the source back, so its read is left to its own limit.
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
  // A session may have ended (a new generation, `active` cleared): look again now.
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
