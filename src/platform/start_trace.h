// Marks of the program's start, for the start-up benchmark's trace. In a test or benchmark
// build started with EQ_TEST_START_TRACE=FILE, each mark appends one line to FILE:
//   <CLOCK_MONOTONIC ns> <thread id> <thread name> <begin|end|at> <step>
// (the clock is the one Python's time.monotonic reads, so a bench script can set the marks
// beside its own process start). Any other build or start writes nothing and costs a branch.
#pragma once

#include <string_view>

namespace eq::platform {

enum class StartMark { Begin, End, At };

void start_trace(std::string_view step, StartMark mark = StartMark::At);

// Marks the begin of `step` now and its end when the scope is left.
class StartTraceScope {
 public:
  explicit StartTraceScope(std::string_view step) : step_(step) { start_trace(step_, StartMark::Begin); }
  ~StartTraceScope() { start_trace(step_, StartMark::End); }
  StartTraceScope(const StartTraceScope&) = delete;
  StartTraceScope& operator=(const StartTraceScope&) = delete;

 private:
  std::string_view step_;
};

}  // namespace eq::platform
