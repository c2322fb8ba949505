/*
 * Starts child processes, waits for them, and wraps the process, environment, thread, clock and
 * path calls of Linux. Running a program to its end goes from spawn through wait_for_end to reap:
 * the wait only observes the end, so the pid stays reserved until reap collects it and a kill in
 * between cannot hit a stranger. The fire-and-forget start reaps on a detached thread instead. The
 * program's arguments are the one piece of shared state here, kept behind a mutex.
 */
#include "platform/os.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace eq::platform {

namespace {
// Both this and stored_args build their object on first use, so neither depends on the order of
// static initialization. Hold this mutex for every access to stored_args.
std::mutex& args_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& stored_args() {
  static std::vector<std::string> a;
  return a;
}

// `own_group`: the child leads a new process group, so that it can be ended together with
// whatever it starts.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, bool own_group) {
  std::vector<std::string> argv_s;
  argv_s.push_back(program);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_s, which must stay alive and unchanged until the spawn call
  // returns.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The calling thread may block signals that the child must not start with blocked.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (own_group) {
    // Group 0 means the child's own pid becomes the group id, which is what lets
    // process_run_hidden kill the group through the negated pid.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  // The mask and group set above take effect only through these flags.
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself, so the message is built from rc and not from
  // errno.
  if (rc != 0) return make_error("cannot start " + program + ": " + std::strerror(rc));
  return pid;
}

// Reaps `pid`: its exit status, or 128 plus the signal that ended it.
Result<int> reap(const std::string& program, pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return make_error(std::string("cannot wait for ") + program + ": " + std::strerror(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137, as shells report it.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

enum class RunEnd { Ended, TimedOut, Stopped };

// Waits until `pid` has ended (not yet reaped), `deadline` has passed or a stop is asked.
RunEnd wait_for_end(pid_t pid, std::chrono::steady_clock::time_point deadline, const std::stop_token& stop) {
  using namespace std::chrono;
  // Debian 12's <sys/pidfd.h> is not usable from C++ (no C linkage), hence the plain call.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd >= 0 && wake >= 0) {
    RunEnd end = RunEnd::TimedOut;
    {
      // Runs at once when the stop was asked already.
      std::stop_callback on_stop(stop, [wake] {
        // An eventfd takes eight-byte writes. Nothing reads the counter back, so the descriptor
        // stays readable and a stop that comes before poll is still seen.
        const std::uint64_t one = 1;
        (void)!write(wake, &one, sizeof one);
      });
      for (;;) {
        // Worked out anew each round, so interrupted polls don't extend the limit. The cast
        // truncates: with 0.4 ms left the result is 0 and the wait ends as timed out.
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        // poll takes an int of milliseconds; a longer wait is cut to INT_MAX, about 24.8 days, and
        // the loop goes round again.
        int rc = poll(p, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (rc < 0 && errno != EINTR) break;
        if (rc <= 0) continue;
        // An end that came with the stop counts as an end: its status is known.
        end = (p[0].revents & POLLIN) ? RunEnd::Ended : RunEnd::Stopped;
        break;
      }
    }
    // Closed only after the block above has destroyed on_stop, whose destructor waits for a
    // callback running on another thread; otherwise that callback could write to a closed or
    // reused descriptor.
    close(wake);
    close(fd);
    return end;
  }
  if (fd >= 0) close(fd);
  if (wake >= 0) close(wake);
  // No process descriptors here: look every few milliseconds.
  while (steady_clock::now() < deadline) {
    siginfo_t info{};
    // WNOWAIT leaves the child for reap to collect. With WNOHANG the call also returns 0 when
    // nothing has ended, and si_pid then stays 0, hence the second test.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return RunEnd::Ended;
    if (stop.stop_requested()) return RunEnd::Stopped;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return RunEnd::TimedOut;
}
}  // namespace

Result<int> process_run_hidden(const std::string& program, const std::vector<std::string>& args, std::uint32_t,
                               std::chrono::milliseconds time_limit, std::stop_token stop) {
  if (stop.stop_requested()) return make_error(program + " was not started: stopping");
  // Taken before the spawn, so the time needed to start the program counts towards the limit.
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  auto pid = spawn(program, args, true);
  if (!pid) return pid.error();
  const RunEnd end = wait_for_end(*pid, deadline, stop);
  if (end == RunEnd::Ended) return reap(program, *pid);
  // Whatever it started in its group goes with it.
  kill(-*pid, SIGKILL);
  (void)reap(program, *pid);
  if (end == RunEnd::Stopped) return make_error(program + " was ended: stopping");
  return make_error(program + " did not finish within " + std::to_string(time_limit.count()) + " ms");
}

// Success means only that the program was started; its exit status is discarded.
Status process_start_hidden(const std::string& program, const std::vector<std::string>& args, std::uint32_t) {
  auto pid = spawn(program, args, false);
  if (!pid) return pid.error();
  // Reap it in the background so that no zombie stays behind.
  std::thread([p = *pid] {
    int st;
    while (waitpid(p, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok_status();
}

void process_set_arguments(int argc, char** argv) {
  std::lock_guard lock(args_mutex());
  stored_args().assign(argv, argv + argc);
}

std::vector<std::string> process_arguments() {
  // The returned copy is made while the lock is held.
  std::lock_guard lock(args_mutex());
  return stored_args();
}

Status process_set_env(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return make_error(std::string("setenv: ") + std::strerror(errno));
  return ok_status();
}

// A variable set to nothing gives an empty string; only an unset one gives nullopt.
std::optional<std::string> process_get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

Result<std::string> program_file_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return make_error(std::string("cannot read the program path: ") + std::strerror(errno));
  // readlink writes no terminating zero, so the length has to come from n.
  return std::string(buf, static_cast<std::size_t>(n));
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

// Empty when the folder cannot be determined.
std::string process_current_dir() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return {};
  return buf;
}

// Runs `body` on a new thread and blocks until it ends, so the thread can use ctx on this stack
// frame. A failed start and a failed body are reported by separate flags.
ThreadJoin thread_start_named(const std::string& name, std::size_t stack_size, std::function<void()> body) {
  struct Ctx {
    std::function<void()> body;
    std::string name;
    bool failed = false;
    std::string error;
  } ctx{std::move(body), name.substr(0, 15), false, {}};
  // Linux thread names hold 15 bytes plus the terminator, and a longer name would be refused,
  // hence the cut above.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ThreadJoin out;
  if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
    pthread_attr_destroy(&attr);
    out.start_failed = true;
    out.error = std::strerror(rc);
    return out;
  }
  pthread_t t;
  int rc = pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        auto* c = static_cast<Ctx*>(p);
        pthread_setname_np(pthread_self(), c->name.c_str());
        // An exception leaving the thread function would end the whole process, so it is carried
        // back as text.
        try {
          c->body();
        } catch (const std::exception& e) {
          c->failed = true;
          c->error = e.what();
        } catch (...) {
          c->failed = true;
          c->error = "unknown failure";
        }
        return nullptr;
      },
      &ctx);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    out.start_failed = true;
    out.error = std::strerror(rc);
    return out;
  }
  pthread_join(t, nullptr);
  // ctx is read without a lock because the join has ordered the thread's writes before this point.
  out.body_failed = ctx.failed;
  out.error = ctx.error;
  return out;
}

std::uint64_t clock_monotonic_millis() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint64_t clock_unix_millis() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void log_to_stderr(const std::string& line) {
  std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stderr);
  std::fflush(stderr);
}

bool path_exists(const std::string& path) {
  // stat follows symbolic links, so a dangling link counts as missing here, while
  // path_entry_exists finds the link itself.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool path_entry_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::size_t file_name_max(const std::string& folder) {
  errno = 0;
  long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 both on failure and when there is no fixed limit; NAME_MAX stands in for
  // either.
  return limit > 0 ? static_cast<std::size_t>(limit) : static_cast<std::size_t>(NAME_MAX);
}

}  // namespace eq::platform
