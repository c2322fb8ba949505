/*
 * Holds json_parse to strict JSON, json_integer_literal to exact 64-bit integers, and json_write
 * and json_quote_string to their exact output text. A parse gives a result whose ok() is checked
 * before its node is read. Object members sit in a list of name and node pairs, array elements in
 * items, and both numbers and strings in text. Because a number stays as written, its size never
 * makes a parse fail; turning it into an integer is a separate step that may give no value.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

namespace eq::platform {
namespace {

TEST(Json, KeepsMembersInOrderWithDuplicatesAndNumberText) {
  // -0, 2.50 and 1e2 would lose their spelling if they passed through a double, and a map would
  // drop the second "a".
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
  // "{} {}" holds two values, "\xff" is a raw byte that is not UTF-8, and 01 has a leading zero.
  for (const char* bad : {"", "{", "{} {}", "[1,]", "{'a':1}", "NaN", "\"\xff\"", "01"}) {
    EXPECT_FALSE(json_parse(bad).ok()) << bad;
  }
  // The unclosed brackets are invalid at any depth; what counts is that the parser returns an
  // error instead of exhausting the stack.
  std::string deep(100000, '[');
  EXPECT_FALSE(json_parse(deep).ok());
}

// Exactly one value, with only space, tab, LF and CR around it; strings decode to valid UTF-8;
// a number is text, whatever its size.
TEST(Json, AcceptsOneValueWithOnlyTheFourBlanksAround) {
  using namespace std::string_literals;
  struct Case {
    // A std::string, with the s suffix on the literals, keeps embedded zero bytes. As a plain C
    // string, the "junk" case would end at the zero byte and look valid.
    std::string text;
    bool valid;
  } cases[] = {
      {" \t\r\n{\"ok\":true} \t\r\n", true},
      {"{\"ok\":true}\0"s, false},
      {"{\"ok\":true}\0junk"s, false},
      {"{\"ok\":true}\f", false},
      {"{\"ok\":true}\v", false},
      {"{\"ok\":true}\xc2\xa0", false},  // no-break space is no JSON blank
      {"\xef\xbb\xbf{\"ok\":true}", false},  // byte-order mark
      {"\0{\"ok\":true}"s, false},
      {"{\"ok\":\0true}"s, false},
      {"\"a\0b\""s, false},
      {"\"\\u0000\"", true},
      {"\"\\udc00\"", false},  // lone low surrogate
      {"\"\\udfff x\"", false},
      {"\"\\ud800\"", false},  // lone high surrogate
      {"\"\\ud800\\u0041\"", false},
      {"\"\\ud83d\\ude00\"", true},
      {"\"\xed\xa0\x80\"", false},  // a surrogate written as raw UTF-8
      {"\"\xc0\xaf\"", false},  // overlong
      {"\"\xf4\x90\x80\x80\"", false},  // beyond U+10FFFF
      {"1e400", true},
      {"-1e400", true},
      {"123456789012345678901234567890123456789012345678901234567890e999999999999", true},
      {"1.5e-400", true},
      {"1.", false},
      {"1e", false},
      {"-", false},
      {"+1", false},
      {".5", false},
      {"truex", false},
      {"{\"a\" 1}", false},
      {"[1 2]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_parse(c.text).ok(), c.valid) << c.text;

  auto big = json_parse("{\"x\":1e400}");
  ASSERT_TRUE(big.ok()) << big.error().message;
  EXPECT_EQ(big->find("x")->text, "1e400");
  auto emoji = json_parse("\"\\ud83d\\ude00\"");
  ASSERT_TRUE(emoji.ok());
  // The pair combines as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is these four bytes in
  // UTF-8.
  EXPECT_EQ(emoji->text, "\xf0\x9f\x98\x80");
}

TEST(Json, IntegerLiterals) {
  struct Case {
    const char* text;
    // No value means out of range or not written as an integer: 2.0 and 1e2 are refused although
    // they are whole numbers.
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
  // Slashes stay unescaped, so a link reads the same inside the quotes.
  EXPECT_EQ(json_quote_string("emberquaint://review/abc?locale=en"), "\"emberquaint://review/abc?locale=en\"");
}

}  // namespace
}  // namespace eq::platform
