#include "lib/first_load_gate.h"

#include <gtest/gtest.h>

#include <string>

namespace eq {
namespace {

TEST(FirstLoadGate, HoldsWorkUntilTheFirstLoadThenRunsItOnceInOrderAndLaterWorkAtOnce) {
  FirstLoadGate gate;
  std::string ran;
  gate.run_after_first_load([&] { ran += "a"; });
  gate.run_after_first_load([&] { ran += "b"; });
  EXPECT_EQ(ran, "");
  gate.first_load_finished();
  EXPECT_EQ(ran, "ab");
  // Later loads release nothing again; work handed in now does not wait for one.
  gate.first_load_finished();
  EXPECT_EQ(ran, "ab");
  gate.run_after_first_load([&] { ran += "c"; });
  EXPECT_EQ(ran, "abc");
}

TEST(FirstLoadGate, WorkHandedInByReleasedWorkRunsAtOnce) {
  FirstLoadGate gate;
  std::string ran;
  gate.run_after_first_load([&] {
    ran += "a";
    gate.run_after_first_load([&] { ran += "b"; });
  });
  gate.first_load_finished();
  EXPECT_EQ(ran, "ab");
}

}  // namespace
}  // namespace eq
