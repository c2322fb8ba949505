// Test builds only: lets the web view accept the loopback test service's certificate when
// it was issued by the test CA. Release builds never relax certificate checks.
#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GTlsCertificate GTlsCertificate;

namespace eq::shell_gtk {

// True when `certificate` for `failing_uri` was issued by the test CA and is now allowed
// for its host; the caller then loads the address again. Always false in a release build.
// Allows the test service's own certificate (test CA folder, server.pem) for localhost and
// 127.0.0.1 from the start, so that a first load meets a trusted certificate as a release
// build's does, in a run that names its test service (EQ_SERVICE_ORIGIN). Does nothing in a
// release build.
void trust_test_service_certificate(WebKitWebContext* context);

bool trust_test_certificate(WebKitWebContext* context, const std::string& failing_uri, GTlsCertificate* certificate);

}  // namespace eq::shell_gtk
