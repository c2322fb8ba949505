#include "shell_gtk/bridge_server.h"

#include <webkit2/webkit2.h>

#include <cstring>

#include "shell_gtk/bridge_request.h"
#include "shell_gtk/event_loop.h"
#include "shell_gtk/origins.h"
#include "shell_gtk/scheme_reply.h"

namespace eq::shell_gtk {

namespace {

// Reads the request body on the loop thread without blocking it; refuses a body past the
// limit.
void read_body(WebKitURISchemeRequest* request, std::function<void(Result<std::string>)> done) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) {
    done(std::string());
    return;
  }
  struct Reader {
    GInputStream* stream;
    std::string data;
    std::function<void(Result<std::string>)> done;
    static void next(Reader* r) {
      g_input_stream_read_bytes_async(r->stream, 64 * 1024, G_PRIORITY_DEFAULT, nullptr, &Reader::got, r);
    }
    static void got(GObject*, GAsyncResult* res, gpointer data) {
      auto* r = static_cast<Reader*>(data);
      GError* error = nullptr;
      GBytes* bytes = g_input_stream_read_bytes_finish(r->stream, res, &error);
      if (!bytes) {
        std::string message = std::string("the command request could not be read: ") + error->message;
        g_error_free(error);
        return r->finish(make_error(message));
      }
      gsize size = 0;
      const char* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      if (size == 0) {
        g_bytes_unref(bytes);
        return r->finish(std::move(r->data));
      }
      if (r->data.size() + size > kMaxCommandBody) {
        g_bytes_unref(bytes);
        return r->finish(make_error("the command request is too large"));
      }
      r->data.append(data_ptr, size);
      g_bytes_unref(bytes);
      next(r);
    }
    void finish(Result<std::string> result) {
      auto fn = std::move(done);
      g_object_unref(stream);
      delete this;
      fn(std::move(result));
    }
  };
  auto* reader = new Reader{stream, {}, std::move(done)};
  Reader::next(reader);
}

}  // namespace

BridgeServer::BridgeServer(const platform::CommandBridge& bridge, std::weak_ptr<EventLoop> loop,
                           std::function<std::optional<std::string>(WebKitWebView*)> window_label)
    : bridge_(bridge), loop_(std::move(loop)), window_label_(std::move(window_label)) {}

void BridgeServer::serve(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (method && std::strcmp(method, "OPTIONS") == 0) {
    SchemeResponse preflight{204, "text/plain", {}, bridge_cors_headers(origin ? origin : "")};
    preflight.headers.emplace_back("Access-Control-Allow-Methods", "POST");
    preflight.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    finish_scheme_request(request, preflight);
    return;
  }
  auto responder =
      platform::make_command_responder(std::make_shared<SchemeReplySink>(request, origin ? origin : "", loop_));
  auto name = bridge_command_name(webkit_uri_scheme_request_get_uri(request));
  if (!name) return responder->reply_error(name.error().message);
  if (!method || std::strcmp(method, "POST") != 0) return responder->reply_error("command calls must use POST");

  BridgeRequestFacts facts;
  if (origin) facts.origin_header = origin;
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    const char* uri = webkit_web_view_get_uri(view);
    facts.view_uri = uri ? uri : "";
    facts.window_label = window_label_(view);
  }
  auto caller = bridge_caller(facts, kLocalOrigin);
  if (!bridge_.admit(*name, caller, *responder)) return;
  read_body(request, [this, responder, name = *name, caller = *caller](Result<std::string> body) mutable {
    bridge_.dispatch(std::move(name), std::move(caller), std::move(body), std::move(responder));
  });
}

}  // namespace eq::shell_gtk
