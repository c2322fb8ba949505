// Start-up work that the first paint does not need and that would compete with it for the
// processor (the registration's desktop tools): held until the main window's first load has
// finished, then run once, in the order given; work handed in after that runs at once.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace eq {

class FirstLoadGate {
 public:
  void run_after_first_load(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      if (!open_) {
        held_.push_back(std::move(work));
        return;
      }
    }
    work();
  }

  // Called at every finished load of the main window; only the first releases anything.
  void first_load_finished() {
    std::vector<std::function<void()>> released;
    {
      std::lock_guard lock(mutex_);
      if (open_) return;
      open_ = true;
      released.swap(held_);
    }
    for (auto& work : released) work();
  }

 private:
  std::mutex mutex_;
  bool open_ = false;                         // GUARDED_BY(mutex_)
  std::vector<std::function<void()>> held_;  // GUARDED_BY(mutex_)
};

}  // namespace eq
