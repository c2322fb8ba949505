#include "platform/start_trace.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "config/build_settings.h"

namespace eq::platform {

namespace {

// Opened once, at the first mark; -1 when the start is not traced.
int trace_file() {
  static const int fd = [] {
    if constexpr (!config::kTestBuild) return -1;
    const char* path = std::getenv("EQ_TEST_START_TRACE");
    if (!path || !*path) return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  return fd;
}

}  // namespace

void start_trace(std::string_view step, StartMark mark) {
  const int fd = trace_file();
  if (fd < 0) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char thread_name[17] = {};
  prctl(PR_GET_NAME, thread_name, 0, 0, 0);
  const char* kind = mark == StartMark::Begin ? "begin" : mark == StartMark::End ? "end" : "at";
  char line[256];
  const int n = std::snprintf(line, sizeof line, "%lld %ld %s %s %.*s\n",
                              static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                              static_cast<long>(gettid()), thread_name, kind, static_cast<int>(step.size()),
                              step.data());
  // One write per line: marks of several threads never interleave inside a line.
  if (n > 0) (void)!::write(fd, line, static_cast<size_t>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1));
}

}  // namespace eq::platform
