#include "platform_linux/curl_library.h"

#include "platform/library.h"

namespace eq::platform {

namespace {

// The name the build's libcurl (libcurl4-openssl-dev) is installed under.
constexpr const char* kCurlSoname = "libcurl.so.4";

CurlLibrary loaded;  // written once, before `load_result` is published

}  // namespace

Result<CurlLibrary> curl_library_open(const std::string& soname) {
  auto lib = library_load(soname);
  if (!lib) return lib.error();
  CurlLibrary api;
  const char* missing = nullptr;
#define EQ_CURL_FIND(name)                                                                    \
  if (missing == nullptr) {                                                                   \
    api.name = reinterpret_cast<decltype(api.name)>(library_symbol(lib.value(), "curl_" #name)); \
    if (api.name == nullptr) missing = "curl_" #name;                                         \
  }
  EQ_CURL_FUNCTIONS(EQ_CURL_FIND)
#undef EQ_CURL_FIND
  if (missing != nullptr) {
    library_free(lib.value());
    return make_error(soname + " has no " + missing + " (libcurl 7.85 or later is needed)");
  }
  // The handle stays open for the life of the process.
  return api;
}

Result<const CurlLibrary*> curl_library_load() {
  // A function-local static: the first caller loads, callers beside it wait for that.
  static const Result<const CurlLibrary*> load_result = []() -> Result<const CurlLibrary*> {
    auto api = curl_library_open(kCurlSoname);
    if (!api) return make_error("http client: " + api.error().message);
    if (CURLcode code = api.value().global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
      return make_error(std::string("http client: libcurl's set-up failed: ") + api.value().easy_strerror(code));
    loaded = api.value();
    return &loaded;
  }();
  return load_result;
}

const CurlLibrary& curl_api() { return loaded; }

}  // namespace eq::platform
