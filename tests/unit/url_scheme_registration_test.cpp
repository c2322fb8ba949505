#include "lib/url_scheme_registration.h"

#include <gtest/gtest.h>

namespace eq {
namespace {

TEST(UrlSchemeRegistration, FourWritesForAProgramPathWithBlanks) {
  const std::string program = R"(C:\Program Files\Emberquaint Secure Viewer\emberquaint-secure-viewer.exe)";
  auto writes = url_scheme_registry_writes(program);
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(reg_add_arguments(writes[0]),
            (std::vector<std::string>{"add", R"(HKCU\Software\Classes\emberquaint)", "/ve", "/t", "REG_SZ", "/d",
                                      "URL:Emberquaint Secure Viewer", "/f"}));
  EXPECT_EQ(reg_add_arguments(writes[1]),
            (std::vector<std::string>{"add", R"(HKCU\Software\Classes\emberquaint)", "/v", "URL Protocol", "/t",
                                      "REG_SZ", "/d", "", "/f"}));
  EXPECT_EQ(writes[2].key, R"(HKCU\Software\Classes\emberquaint\DefaultIcon)");
  EXPECT_EQ(writes[2].data, "\"" + program + "\",0");
  EXPECT_EQ(writes[3].key, R"(HKCU\Software\Classes\emberquaint\shell\open\command)");
  EXPECT_EQ(writes[3].data, "\"" + program + "\" \"%1\"");
}

TEST(UrlSchemeRegistration, ArgumentsRoundTripThroughTheWindowsRules) {
  const std::string program = R"(C:\Odd "quoted" path\viewer.exe)";
  for (const auto& w : url_scheme_registry_writes(program)) {
    auto args = reg_add_arguments(w);
    auto line = windows_command_line("reg.exe", args);
    auto back = windows_split_command_line(line);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back[0], "reg.exe");
    EXPECT_EQ(std::vector<std::string>(back.begin() + 1, back.end()), args) << line;
  }
}

TEST(UrlSchemeRegistration, QuotingTable) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"", "\"\""},
      {"plain", "plain"},
      {"with blank", "\"with blank\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(a\"b)", R"("a\\\"b")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_quote_argument(c.arg), c.quoted) << c.arg;
    auto back = windows_split_command_line("x " + windows_quote_argument(c.arg));
    ASSERT_EQ(back.size(), 2u) << c.arg;
    EXPECT_EQ(back[1], c.arg);
  }
}

}  // namespace
}  // namespace eq
