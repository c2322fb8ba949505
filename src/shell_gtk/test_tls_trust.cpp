#include "shell_gtk/test_tls_trust.h"

#include <webkit2/webkit2.h>

#include "config/build_settings.h"
#include "platform/url.h"

namespace eq::shell_gtk {

void trust_test_service_certificate(WebKitWebContext* context) {
#ifndef EQ_TEST_CA_PEM
  (void)context;
#else
  static_assert(config::kTestBuild, "only the test build trusts the test CA");
  gchar* folder = g_path_get_dirname(EQ_TEST_CA_PEM);
  gchar* server_file = g_build_filename(folder, "server.pem", nullptr);
  g_free(folder);
  GTlsCertificate* server = g_tls_certificate_new_from_file(server_file, nullptr);
  g_free(server_file);
  if (!server) return;
  GTlsCertificate* ca = g_tls_certificate_new_from_file(EQ_TEST_CA_PEM, nullptr);
  for (const char* host : {"localhost", "127.0.0.1"}) {
    // Only a certificate that the test CA issued for that name.
    GSocketConnectable* identity = g_network_address_new(host, 443);
    if (ca && g_tls_certificate_verify(server, identity, ca) == 0)
      webkit_web_context_allow_tls_certificate_for_host(context, server, host);
    g_object_unref(identity);
  }
  if (ca) g_object_unref(ca);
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
  static_assert(config::kTestBuild, "only the test build trusts the test CA");
  {
    const std::string ca_file = EQ_TEST_CA_PEM;
    if (!certificate) return false;
    auto url = platform::url_parse(failing_uri);
    if (!url || url->scheme != "https" || (url->host != "localhost" && url->host != "127.0.0.1")) return false;
    GError* error = nullptr;
    GTlsCertificate* ca = g_tls_certificate_new_from_file(ca_file.c_str(), &error);
    if (!ca) {
      g_error_free(error);
      return false;
    }
    GSocketConnectable* identity = g_network_address_new(url->host.c_str(), 443);
    GTlsCertificateFlags flags = g_tls_certificate_verify(certificate, identity, ca);
    g_object_unref(identity);
    g_object_unref(ca);
    if (flags != 0) return false;
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, url->host.c_str());
    return true;
  }
#endif
}

}  // namespace eq::shell_gtk
