#include "config/access_manifest.h"

#include <gtest/gtest.h>

#include "config/app_config.h"

namespace eq::config {
namespace {

struct CallerCase {
  const char* what;
  AccessCaller caller;
  bool allowed;
};

// Every one of the 26 names is decided the same way for each caller.
TEST(AccessManifest, CallersOfEveryGrantedCommand) {
  const AccessManifest manifest = build_access_manifest("https://localhost:47443");
  const std::vector<CallerCase> cases = {
      {"launcher page", {"main", "main", true, ""}, true},
      {"service page", {"main", "main", false, "https://localhost:47443/en/view/abc?desktop=1&theme=dark"}, true},
      {"service origin alone", {"main", "main", false, "https://localhost:47443"}, true},
      {"service root", {"main", "main", false, "https://localhost:47443/"}, true},
      {"service page with fragment", {"main", "main", false, "https://localhost:47443/x/y#top"}, true},
      {"service page with query only", {"main", "main", false, "https://localhost:47443/?a=1&b=%20"}, true},
      {"service host in capitals", {"main", "main", false, "https://LOCALHOST:47443/page"}, true},
      // kept raw by the browser in the address it reports
      {"service page, brackets in query", {"main", "main", false, "https://localhost:47443/list?f[a]=1&f[b][]=2"}, true},
      {"service page, bar in query", {"main", "main", false, "https://localhost:47443/?x=a|b"}, true},
      {"service page, braces in fragment", {"main", "main", false, "https://localhost:47443/p#s={a}"}, true},
      {"service page, stray percent", {"main", "main", false, "https://localhost:47443/?q=100%"}, true},
      {"service page, caret, backslash, backtick in path",
       {"main", "main", false, "https://localhost:47443/a^b/c\\d/`e`"}, true},
      {"another host, brackets in query", {"main", "main", false, "https://evil.example/?f[a]=1"}, false},
      {"plain http, bar in query", {"main", "main", false, "http://localhost:47443/?x=a|b"}, false},
      {"service host over plain http", {"main", "main", false, "http://localhost:47443/page"}, false},
      {"service host on another port", {"main", "main", false, "https://localhost:47444/page"}, false},
      {"service host on the default port", {"main", "main", false, "https://localhost/page"}, false},
      {"another host", {"main", "main", false, "https://evil.example/page"}, false},
      {"a look-alike host", {"main", "main", false, "https://localhost.evil.example:47443/"}, false},
      {"service origin inside the user part", {"main", "main", false, "https://localhost:47443@evil.example/"}, false},
      {"a data page", {"main", "main", false, "data:text/html,hi"}, false},
      {"a blank page", {"main", "main", false, "about:blank"}, false},
      {"no address", {"main", "main", false, ""}, false},
      {"another window, local", {"other", "other", true, ""}, false},
      {"another window, service page", {"other", "other", false, "https://localhost:47443/en/view/abc"}, false},
      {"window label in capitals", {"Main", "Main", true, ""}, false},
      {"no window", {"", "", true, ""}, false},
  };
  std::vector<std::string> names = app_command_names();
  for (const auto& n : notification_command_names()) names.push_back(n);
  ASSERT_EQ(names.size(), 26u);
  for (const auto& c : cases) {
    for (const auto& name : names) {
      Status st = access_check(manifest, name, c.caller);
      EXPECT_EQ(st.ok(), c.allowed) << c.what << " / " << name;
      if (!st.ok()) {
        EXPECT_EQ(st.error().message, "Command " + name + " not allowed by ACL") << c.what;
      }
    }
  }
}

TEST(AccessManifest, NamesOutsideTheTableAreRefusedAsSent) {
  const AccessManifest manifest = build_access_manifest("https://localhost:47443");
  const AccessCaller launcher{"main", "main", true, ""};
  const AccessCaller service{"main", "main", false, "https://localhost:47443/en/view/abc"};
  for (const char* name : {"", "Test_Notification", "TEST_NOTIFICATION", "test_notification ", " test_notification",
                           "test_notif", "test-notification", "notification:Notify", "notification:", "notify",
                           "plugin:notification|notify", "dialog:open", "plugin:dialog|open", "window:hide",
                           "webview:eval", "app:exit", "tray:remove", "Command", "test_notification\n",
                           "native_video_frame\u00a0"}) {
    for (const auto* caller : {&launcher, &service}) {
      Status st = access_check(manifest, name, *caller);
      ASSERT_FALSE(st.ok()) << name;
      EXPECT_EQ(st.error().message, std::string("Command ") + name + " not allowed by ACL");
    }
  }
}

TEST(AccessManifest, TheTableHasTheDocumentedShape) {
  const AccessManifest manifest = build_access_manifest(service_origin());
  EXPECT_EQ(manifest.allowed.size(), 26u);
  EXPECT_TRUE(manifest.denied.empty());
  EXPECT_EQ(manifest.app_permissions.size(), 20u);
  EXPECT_EQ(manifest.capability.identifier, "remote-notifications");
  EXPECT_EQ(manifest.capability.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(manifest.capability.local);
  EXPECT_EQ(manifest.capability.remote_urls, std::vector<std::string>{service_origin()});
  for (const auto& cmd : manifest.allowed) {
    ASSERT_EQ(cmd.grants.size(), 2u) << cmd.name;
    EXPECT_TRUE(cmd.grants[0].local);
    EXPECT_FALSE(cmd.grants[1].local);
  }
}

}  // namespace
}  // namespace eq::config
