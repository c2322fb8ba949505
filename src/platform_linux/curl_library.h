// libcurl, loaded the first time the HTTP engine has a request to send instead of with the
// program. libcurl pulls in a dozen libraries of its own (OpenSSL, GnuTLS, LDAP, SSH,
// RTMP); loading and relocating them took about 16 ms of the start before the first window,
// which needs none of them.
#pragma once

#include <curl/curl.h>

#include <string>

#include "platform/result.h"

namespace eq::platform {

// Every libcurl function the engine calls.
#define EQ_CURL_FUNCTIONS(X)                                                                              \
  X(global_init) X(free) X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_setopt) X(easy_getinfo)        \
  X(easy_pause) X(easy_strerror) X(slist_append) X(slist_free_all) X(multi_init) X(multi_cleanup)         \
  X(multi_add_handle) X(multi_remove_handle) X(multi_perform) X(multi_poll) X(multi_timeout)             \
  X(multi_wakeup) X(multi_info_read) X(multi_strerror) X(url) X(url_cleanup) X(url_set) X(url_get)

struct CurlLibrary {
#define EQ_CURL_POINTER(name) decltype(&::curl_##name) name = nullptr;
  EQ_CURL_FUNCTIONS(EQ_CURL_POINTER)
#undef EQ_CURL_POINTER
};

// Opens the library `soname` and finds every function above in it; an error names the
// library or the first function it lacks. Nothing is set up.
Result<CurlLibrary> curl_library_open(const std::string& soname);

// The process's libcurl: opened and globally set up on the first call, from any thread;
// every later call answers the same.
Result<const CurlLibrary*> curl_library_load();

// The loaded library. Only for code that runs after curl_library_load succeeded (the
// engine's thread, once it has loaded it, and the transfers it drives).
const CurlLibrary& curl_api();

}  // namespace eq::platform
