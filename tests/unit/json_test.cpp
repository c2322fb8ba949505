#include "platform/json.h"

#include <gtest/gtest.h>

namespace eq::platform {
namespace {

TEST(Json, KeepsMembersInOrderWithDuplicatesAndNumberText) {
  auto doc = json_parse(R"({"a": 1, "b": -0, "a": 2.50, "c": [1e2, "x\u00e9"]})");
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  ASSERT_EQ(doc->members.size(), 4u);
  EXPECT_EQ(doc->members[0].first, "a");
  EXPECT_EQ(doc->members[0].second.text, "1");
  EXPECT_EQ(doc->members[1].second.text, "-0");
  EXPECT_EQ(doc->members[2].second.text, "2.50");
  EXPECT_EQ(doc->find("a")->text, "1");  // the first one
  EXPECT_EQ(doc->find("c")->items[0].text, "1e2");
  EXPECT_EQ(doc->find("c")->items[1].text, "x\xc3\xa9");
}

TEST(Json, RefusesWhatIsNotOneJsonText) {
  for (const char* bad : {"", "{", "{} {}", "[1,]", "{'a':1}", "NaN", "\"\xff\"", "01"}) {
    EXPECT_FALSE(json_parse(bad).ok()) << bad;
  }
  std::string deep(100000, '[');
  EXPECT_FALSE(json_parse(deep).ok());
}

TEST(Json, IntegerLiterals) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0},         {"-1", -1},       {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", std::nullopt},
      {"2.5", std::nullopt}, {"2.0", std::nullopt}, {"1e2", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_integer_literal(c.text), c.value) << c.text;
}

TEST(Json, WritesAndQuotes) {
  auto obj = JsonNode::object();
  obj.add("filename", JsonNode::string("a \"b\"\n"));
  obj.add("n", JsonNode::integer(-3));
  obj.add("ok", JsonNode::boolean_value(true));
  obj.add("none", JsonNode::null());
  EXPECT_EQ(json_write(obj), R"({"filename":"a \"b\"\n","n":-3,"ok":true,"none":null})");
  EXPECT_EQ(json_quote_string("emberquaint://review/abc?locale=en"), "\"emberquaint://review/abc?locale=en\"");
}

}  // namespace
}  // namespace eq::platform
