// A mutex with a broken mark: when an exception escapes while the lock is held, the mark is
// set and stays, so later holders know the guarded state may be half-changed.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace eq {

class BreakableMutex {
 public:
  class Guard {
   public:
    explicit Guard(BreakableMutex& m) : m_(&m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(BreakableMutex& m, std::unique_lock<std::mutex> lock)
        : m_(&m), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&&) = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) m_->broken_.store(true);
    }
    // The mark as it stood when the lock was taken (or set since).
    bool broken() const { return m_->broken_.load(); }

   private:
    BreakableMutex* m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> l(mutex_, std::try_to_lock);
    if (!l.owns_lock()) return std::nullopt;
    return std::optional<Guard>(std::in_place, *this, std::move(l));
  }
  bool broken() const { return broken_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

}  // namespace eq
