/*
 * Checks the text helpers on UTF-8 edge cases, and a lock that stays marked as broken once an
 * exception has unwound through its guard.
 */
#include "lib/text.h"

#include <gtest/gtest.h>

#include "lib/breakable_mutex.h"

#include <stdexcept>
#include <thread>

namespace eq {
namespace {

TEST(Text, TrimsEveryWhiteSpaceCharacterAndNothingElse) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  abc\t\n", "abc"},
      {"\u00A0\u2003abc\u3000\u0085", "abc"},
      {"\u200Babc", "\u200Babc"},  // zero-width space is not White_Space
      {"a b", "a b"},
      {"", ""},
      {" \u2028 ", ""},
      {"\xff abc \xff", "\xff abc \xff"},  // invalid bytes are never trimmed
      {"abc \xe2\x80", "abc \xe2\x80"},   // a cut-off sequence at the end stays
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Text, AsciiLowerChangesOnlyAsciiLetters) {
  // The last letter has a lower-case form but lies outside ASCII, so it must stay.
  EXPECT_EQ(ascii_lower("ABC-xyz-\u00C4"), "abc-xyz-\u00C4");
}

TEST(BreakableMutex, AnExceptionWhileHeldBreaksTheLockForGood) {
  BreakableMutex m;
  { auto g = m.lock(); }
  EXPECT_FALSE(m.broken());
  try {
    auto g = m.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.broken());
  // A broken lock can still be taken; the guard reports the state, so the holder has to ask for
  // it.
  auto g = m.try_lock();
  ASSERT_TRUE(g.has_value());
  EXPECT_TRUE(g->broken());
}

TEST(BreakableMutex, TryLockFailsWhileHeld) {
  BreakableMutex m;
  auto g = m.lock();
  std::thread t([&] { EXPECT_FALSE(m.try_lock().has_value()); });
  t.join();
}

}  // namespace
}  // namespace eq
