/*
 * Carries command replies from any thread back to WebKit. Each deliver method wraps its result in
 * a response, finish() adds the CORS headers and posts it to the event loop, and there the request
 * is completed. The sink holds the loop weakly, so a reply that arrives after the loop is gone is
 * dropped.
 */
#include "shell_gtk/scheme_reply.h"

#include <webkit2/webkit2.h>

#include "platform/json.h"
#include "shell_gtk/event_loop.h"

namespace eq::shell_gtk {

void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(reply, response.status, nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  // The reply takes ownership of these headers when they are set, which is why they are not
  // released below with the other objects.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// An empty origin is sent as "null", the way browsers write an opaque origin. "Vary" is there
// because the reply differs by caller.
std::vector<std::pair<std::string, std::string>> bridge_cors_headers(const std::string& origin) {
  return {{"Access-Control-Allow-Origin", origin.empty() ? "null" : origin},
          {"Vary", "Origin"},
          {"Cache-Control", "no-store"}};
}

// Takes its own reference, so the request stays alive until the command is answered, however long
// that takes.
SchemeReplySink::SchemeReplySink(WebKitURISchemeRequest* request, std::string origin, std::weak_ptr<EventLoop> loop)
    : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), origin_(std::move(origin)), loop_(std::move(loop)) {}

SchemeReplySink::~SchemeReplySink() {
  if (request_) {
    if (auto loop = loop_.lock()) {
      auto* request = request_;
      // The release is posted because the last owner may drop the sink on another thread, while
      // WebKit objects belong to the loop thread.
      loop->post([request] { g_object_unref(request); });
    }
  }
}

void SchemeReplySink::finish(SchemeResponse response) {
  auto loop = loop_.lock();
  if (!loop) return;
  // Replaces any headers already in the response.
  response.headers = bridge_cors_headers(origin_);
  // This second reference belongs to the posted task, which can therefore run after the sink is
  // destroyed.
  auto* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
  loop->post([request, response = std::move(response)] {
    finish_scheme_request(request, response);
    g_object_unref(request);
  });
}

void SchemeReplySink::deliver_json(std::string json_text) {
  finish(SchemeResponse{200, "application/json", std::vector<std::uint8_t>(json_text.begin(), json_text.end()), {}});
}

void SchemeReplySink::deliver_bytes(std::vector<std::uint8_t> bytes) {
  finish(SchemeResponse{200, "application/octet-stream", std::move(bytes), {}});
}

void SchemeReplySink::deliver_error(std::string message) {
  // Quoting makes the message a valid JSON string even when it contains quotes or line breaks.
  std::string text = platform::json_quote_string(message);
  finish(SchemeResponse{400, "application/json", std::vector<std::uint8_t>(text.begin(), text.end()), {}});
}

}  // namespace eq::shell_gtk
