// The single-copy guard: one running copy per user, named after the application identifier.
// The first copy holds a lock file and listens on a Unix socket beside it in the user's
// runtime folder; a later copy sends its working directory and whole argument list there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/result.h"

typedef struct _GSocketListener GSocketListener;
typedef struct _GCancellable GCancellable;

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
// holds the guard but does not take the hand-over (hung, or its socket was removed, or it
// was quitting and no copy took over in time).
enum class GuardOutcome { Held, HandedOver, NotAnswering };

// How long a later start waits for the running copy to say that it has its hand-over.
inline constexpr int kHandoverWaitSeconds = 3;
// How long it then waits for the verdict, which the running copy's event loop gives (a copy
// that is still starting gives it once its loop runs).
inline constexpr int kVerdictWaitSeconds = 30;
// How long a later start whose copy is going (it answered that it is quitting, or it closed
// the link without a verdict) keeps trying both ways: to take the guard, and to hand over to
// whichever copy holds it by then. A quitting copy's stop is bounded by its own limits (the
// wipe of browsing data, a registration tool's run); this is a bound on a stop that hangs.
inline constexpr int kLeavingWaitSeconds = 30;
// The line a later start writes on standard error when the running copy says it is quitting.
inline constexpr std::string_view kQuittingNotice = "the running copy is quitting; waiting to take over";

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

  // Installs the hook that takes later starts. The guard answers from the moment it holds
  // the lock, on threads of its own; a later start that comes before this call waits for
  // it. `deliver` runs on a thread of the guard, one later start at a time in the order in
  // which they reached this copy; it hands the later start to the event loop and waits for
  // its verdict: true when the running copy took it (the later start then ends), false when
  // this copy is quitting (the later start then takes over once it has gone). `given_up`
  // tells whether the later start has stopped waiting meanwhile; its link is then not to be
  // opened.
  using Deliver = std::function<bool(Handover, const std::function<bool()>& given_up)>;
  void listen(Deliver deliver);

 private:
  struct Listener;
  struct Link;
  SingleInstance();
  // Holds the guard on the locked `fd` and binds the socket (not yet answering).
  static Result<std::unique_ptr<SingleInstance>> hold(int fd, const std::string& socket_path);
  // Starts accepting later starts on the guard's own thread.
  void answer();
  void accept_loop();
  int lock_fd_ = -1;
  std::string socket_path_;
  GSocketListener* socket_listener_ = nullptr;
  GCancellable* stop_accepting_ = nullptr;
  std::shared_ptr<Listener> listener_;
  // Later starts are accepted on a thread of their own, each read and answered on a thread
  // of its own, so that a copy that is still starting, or whose event loop has ended, still
  // answers them all. Only the accepting thread touches `links_` until it is joined.
  std::thread accept_thread_;
  std::vector<std::unique_ptr<Link>> links_;
};

}  // namespace eq::shell_gtk
