#include "shell_gtk/test_tls_trust.h"

#include <webkit2/webkit2.h>

#include "config/build_settings.h"
#include "platform/url.h"

namespace eq::shell_gtk {

#ifdef EQ_TEST_CA_PEM
namespace {

// Lets the web context accept `certificate` for `host` when the test CA issued it for that
// name; true when it did.
bool allow_if_test_ca_issued(WebKitWebContext* context, GTlsCertificate* certificate, const char* host) {
  static_assert(config::kTestBuild, "only the test build trusts the test CA");
  GTlsCertificate* ca = g_tls_certificate_new_from_file(EQ_TEST_CA_PEM, nullptr);
  if (!ca) return false;
  GSocketConnectable* identity = g_network_address_new(host, 443);
  const bool issued = g_tls_certificate_verify(certificate, identity, ca) == 0;
  g_object_unref(identity);
  g_object_unref(ca);
  if (issued) webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
  return issued;
}

}  // namespace
#endif

void trust_test_service_certificate(WebKitWebContext* context) {
#ifndef EQ_TEST_CA_PEM
  (void)context;
#else
  // Only a run that names its test service has one to trust. Other runs (the start-up
  // benchmark among them) skip the work, which the release program never does: loading GIO's
  // TLS backend and checking the certificate took about 17 ms of the start.
  if (g_getenv("EQ_SERVICE_ORIGIN") == nullptr) return;
  gchar* folder = g_path_get_dirname(EQ_TEST_CA_PEM);
  gchar* server_file = g_build_filename(folder, "server.pem", nullptr);
  g_free(folder);
  GTlsCertificate* server = g_tls_certificate_new_from_file(server_file, nullptr);
  g_free(server_file);
  if (!server) return;
  for (const char* host : {"localhost", "127.0.0.1"}) (void)allow_if_test_ca_issued(context, server, host);
  g_object_unref(server);
#endif
}

bool trust_test_certificate(WebKitWebContext* context, const std::string& failing_uri, GTlsCertificate* certificate) {
#ifndef EQ_TEST_CA_PEM
  (void)context;
  (void)failing_uri;
  (void)certificate;
  return false;
#else
  if (!certificate) return false;
  auto url = platform::url_parse(failing_uri);
  if (!url || url->scheme != "https" || (url->host != "localhost" && url->host != "127.0.0.1")) return false;
  return allow_if_test_ca_issued(context, certificate, url->host.c_str());
#endif
}

}  // namespace eq::shell_gtk
