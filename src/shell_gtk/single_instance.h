// The single-copy guard: one running copy per user, named after the application identifier.
// The first copy holds a lock file and listens on a Unix socket beside it in the user's
// runtime folder; a later copy sends its working directory and whole argument list there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

typedef struct _GSocketService GSocketService;

namespace eq::shell_gtk {

struct Handover {
  std::vector<std::string> arguments;  // program path first
  std::string working_directory;
};

// The hand-over message as bytes, and back. Reading refuses anything malformed or larger
// than the limit.
std::string encode_handover(const Handover& h);
Result<Handover> decode_handover(std::string_view bytes);
inline constexpr std::size_t kMaxHandoverBytes = 1024 * 1024;

// What a start found: it holds the guard now, it handed over to the running copy, or a copy
// holds the guard but does not take the hand-over (hung, or its socket was removed).
enum class GuardOutcome { Held, HandedOver, NotAnswering };

// How long a later start waits for the running copy to take its hand-over.
inline constexpr int kHandoverWaitSeconds = 3;

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the guard for `app_identifier` in `runtime_dir`. When another copy holds it, the
  // hand-over is sent to that copy: `outcome` says whether it took it (no guard then) or
  // did not answer in time (an error then).
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& runtime_dir,
                                                         const std::string& app_identifier, const Handover& mine,
                                                         GuardOutcome& outcome);

  // Starts answering later copies. `deliver` runs on a worker thread of the listener and
  // must post to the event loop itself.
  void listen(std::function<void(Handover)> deliver);

 private:
  SingleInstance() = default;
  int lock_fd_ = -1;
  std::string socket_path_;
  GSocketService* service_ = nullptr;
  std::function<void(Handover)> deliver_;
};

}  // namespace eq::shell_gtk
