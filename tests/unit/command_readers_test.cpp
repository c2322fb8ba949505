// The command argument readers: what each accepts, gives none for, and refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/command.h"
#include "platform/json.h"

namespace eq::platform {
namespace {

CommandCall call_with(const std::string& args_json) {
  CommandCall call;
  call.name = "show_release_notification";
  auto args = json_parse(args_json);
  EXPECT_TRUE(args.ok()) << args_json;
  if (args) call.args = std::move(args).value();
  return call;
}

// Every refusal names the key and the command.
void expect_argument_error(const Error& e, const std::string& key) {
  EXPECT_NE(e.message.find(key), std::string::npos) << e.message;
  EXPECT_NE(e.message.find("show_release_notification"), std::string::npos) << e.message;
}

TEST(CommandReaders, Text) {
  auto ok = command_read_text(call_with(R"({"k":"  As Sent "})"), "k");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "  As Sent ") << "taken unchanged";
  auto empty = command_read_text(call_with(R"({"k":""})"), "k");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  for (const char* bad : {R"({})", R"({"k":null})", R"({"k":1})", R"({"k":true})", R"({"k":["a"]})",
                          R"({"k":{"a":"b"}})", R"({"K":"a"})"}) {
    auto r = command_read_text(call_with(bad), "k");
    ASSERT_FALSE(r) << bad;
    expect_argument_error(r.error(), "k");
  }
}

TEST(CommandReaders, Boolean) {
  EXPECT_EQ(*command_read_bool(call_with(R"({"k":true})"), "k"), true);
  EXPECT_EQ(*command_read_bool(call_with(R"({"k":false})"), "k"), false);
  for (const char* bad : {R"({})", R"({"k":null})", R"({"k":"true"})", R"({"k":1})", R"({"k":0})"}) {
    auto r = command_read_bool(call_with(bad), "k");
    ASSERT_FALSE(r) << bad;
    expect_argument_error(r.error(), "k");
  }
}

TEST(CommandReaders, OptionalText) {
  EXPECT_EQ(*command_read_optional_text(call_with(R"({"k":"x"})"), "k"), std::optional<std::string>("x"));
  EXPECT_EQ(*command_read_optional_text(call_with(R"({"k":""})"), "k"), std::optional<std::string>(""));
  EXPECT_EQ(*command_read_optional_text(call_with(R"({"k":null})"), "k"), std::nullopt);
  EXPECT_EQ(*command_read_optional_text(call_with(R"({})"), "k"), std::nullopt);
  for (const char* bad : {R"({"k":1})", R"({"k":false})", R"({"k":[]})", R"({"k":{}})"}) {
    auto r = command_read_optional_text(call_with(bad), "k");
    ASSERT_FALSE(r) << bad;
    expect_argument_error(r.error(), "k");
  }
}

TEST(CommandReaders, OptionalNumber) {
  struct Case {
    const char* json;
    std::optional<double> value;
  };
  for (const Case& c : {Case{R"({"k":2.5})", 2.5}, Case{R"({"k":-3})", -3.0}, Case{R"({"k":1e3})", 1000.0},
                        Case{R"({"k":0})", 0.0}, Case{R"({"k":null})", std::nullopt}, Case{R"({})", std::nullopt}}) {
    auto r = command_read_optional_number(call_with(c.json), "k");
    ASSERT_TRUE(r) << c.json;
    EXPECT_EQ(*r, c.value) << c.json;
  }
  for (const char* bad : {R"({"k":"2"})", R"({"k":true})", R"({"k":[1]})"}) {
    auto r = command_read_optional_number(call_with(bad), "k");
    ASSERT_FALSE(r) << bad;
    expect_argument_error(r.error(), "k");
  }
}

TEST(CommandReaders, OptionalIntegerWithinSigned64Bits) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> value;
  };
  for (const Case& c : {Case{R"({"k":3})", 3}, Case{R"({"k":-1})", -1}, Case{R"({"k":0})", 0},
                        Case{R"({"k":9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
                        Case{R"({"k":-9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
                        Case{R"({"k":null})", std::nullopt}, Case{R"({})", std::nullopt}}) {
    auto r = command_read_optional_integer(call_with(c.json), "k");
    ASSERT_TRUE(r) << c.json;
    EXPECT_EQ(*r, c.value) << c.json;
  }
  for (const char* bad : {R"({"k":2.5})", R"({"k":9223372036854775808})", R"({"k":-9223372036854775809})",
                          R"({"k":1e2})", R"({"k":2.0})", R"({"k":"3"})", R"({"k":true})"}) {
    auto r = command_read_optional_integer(call_with(bad), "k");
    ASSERT_FALSE(r) << bad;
    expect_argument_error(r.error(), "k");
  }
}

}  // namespace
}  // namespace eq::platform
