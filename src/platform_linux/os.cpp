#include "platform/os.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace eq::platform {

namespace {
std::mutex& args_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& stored_args() {
  static std::vector<std::string> a;
  return a;
}

Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_s;
  argv_s.push_back(program);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return make_error("cannot start " + program + ": " + std::strerror(rc));
  return pid;
}
}  // namespace

Result<int> process_run_hidden(const std::string& program, const std::vector<std::string>& args, std::uint32_t) {
  auto pid = spawn(program, args);
  if (!pid) return pid.error();
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return make_error(std::string("cannot wait for ") + program + ": " + std::strerror(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

Status process_start_hidden(const std::string& program, const std::vector<std::string>& args, std::uint32_t) {
  auto pid = spawn(program, args);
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
  std::lock_guard lock(args_mutex());
  return stored_args();
}

Status process_set_env(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return make_error(std::string("setenv: ") + std::strerror(errno));
  return ok_status();
}

std::optional<std::string> process_get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

Result<std::string> program_file_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return make_error(std::string("cannot read the program path: ") + std::strerror(errno));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::string process_current_dir() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return {};
  return buf;
}

ThreadJoin thread_start_named(const std::string& name, std::size_t stack_size, std::function<void()> body) {
  struct Ctx {
    std::function<void()> body;
    std::string name;
    bool failed = false;
    std::string error;
  } ctx{std::move(body), name.substr(0, 15), false, {}};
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
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void log_to_stderr(const std::string& line) {
  std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stderr);
  std::fflush(stderr);
}

bool path_exists(const std::string& path) {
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
  return limit > 0 ? static_cast<std::size_t>(limit) : static_cast<std::size_t>(NAME_MAX);
}

}  // namespace eq::platform
