// Opening libcurl at run time: the library is found by name and every function the HTTP
// engine calls is looked up; what is missing is named.
#include "platform_linux/curl_library.h"

#include <gtest/gtest.h>

namespace {

TEST(CurlLibrary, OpensTheLibraryAndNamesWhatIsMissing) {
  struct Case {
    const char* soname;
    const char* error;  // null: opens
  };
  for (const Case& c : {Case{"libcurl.so.4", nullptr}, Case{"libeq-no-such-library.so.1", "libeq-no-such-library.so.1"},
                        Case{"libz.so.1", "libz.so.1 has no curl_global_init"}}) {
    SCOPED_TRACE(c.soname);
    auto api = eq::platform::curl_library_open(c.soname);
    if (c.error == nullptr) {
      ASSERT_TRUE(api.ok()) << api.error().message;
      EXPECT_NE(api.value().easy_setopt, nullptr);
      EXPECT_NE(api.value().url_get, nullptr);
    } else {
      ASSERT_FALSE(api.ok());
      EXPECT_NE(api.error().message.find(c.error), std::string::npos) << api.error().message;
    }
  }
}

TEST(CurlLibrary, LoadsOnceAndAnswersTheSameLibraryToEveryCaller) {
  auto first = eq::platform::curl_library_load();
  ASSERT_TRUE(first.ok()) << first.error().message;
  auto second = eq::platform::curl_library_load();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value(), second.value());
  EXPECT_EQ(&eq::platform::curl_api(), first.value());
  EXPECT_NE(eq::platform::curl_api().multi_init, nullptr);
}

}  // namespace
