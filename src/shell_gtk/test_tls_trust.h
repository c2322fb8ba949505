// Test builds only: lets the web view accept the loopback test service's certificate when
// it was issued by the test CA. Release builds never relax certificate checks.
#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GTlsCertificate GTlsCertificate;

namespace eq::shell_gtk {

// True when `certificate` for `failing_uri` was issued by the test CA and is now allowed
// for its host; the caller then loads the address again. Always false in a release build.
bool trust_test_certificate(WebKitWebContext* context, const std::string& failing_uri, GTlsCertificate* certificate);

}  // namespace eq::shell_gtk
