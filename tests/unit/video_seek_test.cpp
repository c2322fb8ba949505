// The arithmetic of "seek" and the status record's JSON form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "native_video/control_task.h"
#include "native_video/player_status.h"
#include "platform/json.h"

namespace {

using eq::video::seek_target_millis;
using eq::video::seek_time_millis;

TEST(VideoSeek, TargetFromSeconds) {
  const std::pair<std::optional<double>, std::optional<std::int64_t>> cases[] = {
      {30.0007, 30000},
      {0.0, 0},
      {-0.0, 0},
      {1.9999, 1999},
      {12.5, 12500},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-0.001, std::nullopt},
      {-5.0, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {-std::numeric_limits<double>::infinity(), std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(seek_target_millis(value), expected) << (value ? std::to_string(*value) : "none");
  }
}

TEST(VideoSeek, NeverPastTheLength) {
  EXPECT_EQ(seek_time_millis(30000, 60000), 30000);
  EXPECT_EQ(seek_time_millis(90000, 60000), 60000);
  EXPECT_EQ(seek_time_millis(30000, 0), 0) << "unknown length";
  EXPECT_EQ(seek_time_millis(30000, -1), 0) << "a negative length counts as 0";
}

TEST(VideoPlayerStatus, JsonHasTheThreeKeysInOrder) {
  auto parsed = eq::platform::json_parse(eq::video::serialize_player_status({true, 12.5, 60.0}));
  ASSERT_TRUE(parsed);
  const auto& node = parsed.value();
  ASSERT_TRUE(node.is_object());
  ASSERT_EQ(node.members.size(), 3u);
  EXPECT_EQ(node.members[0].first, "playing");
  EXPECT_TRUE(node.members[0].second.is_bool());
  EXPECT_TRUE(node.members[0].second.boolean);
  EXPECT_EQ(node.members[1].first, "seconds");
  ASSERT_TRUE(node.members[1].second.is_number());
  EXPECT_EQ(eq::platform::json_number_value(node.members[1].second.text), 12.5);
  EXPECT_EQ(node.members[2].first, "duration");
  EXPECT_EQ(eq::platform::json_number_value(node.members[2].second.text), 60.0);

  auto zero = eq::platform::json_parse(eq::video::serialize_player_status({}));
  ASSERT_TRUE(zero);
  EXPECT_FALSE(zero.value().members[0].second.boolean);
  EXPECT_EQ(eq::platform::json_number_value(zero.value().members[1].second.text), 0.0);
}

}  // namespace
