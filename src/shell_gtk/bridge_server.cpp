/*
 * Turns a WebKit scheme request into either a preflight answer or a call on the command bridge. A
 * request that is not a preflight gets its responder first, so that a bad address or method is
 * answered the same way as a failed command. What WebKit reports about origin, page and window
 * goes through bridge_caller, and the result, which may be no caller, is passed on with a body
 * that is still unread. StreamBody then delivers that body piece by piece as it is asked for.
 */
#include "shell_gtk/bridge_server.h"

#include <webkit2/webkit2.h>

#include <cstring>

#include "shell_gtk/bridge_request.h"
#include "shell_gtk/event_loop.h"
#include "shell_gtk/origins.h"
#include "shell_gtk/scheme_reply.h"

namespace eq::shell_gtk {

namespace {

// The request body as GIO reads it, on the loop thread without blocking it.
class StreamBody final : public platform::CommandBody {
 public:
  // Takes a reference of its own, so the stream stays alive after serve drops the one it was
  // given.
  explicit StreamBody(GInputStream* stream) : stream_(G_INPUT_STREAM(g_object_ref(stream))) {}
  ~StreamBody() override { g_object_unref(stream_); }

  void read(std::function<void(Result<std::string>)> got) override {
    // GIO carries only a plain pointer, so the callback moves to the heap and done takes it back.
    // One call delivers at most 64 KiB; a longer body needs repeated reads.
    g_input_stream_read_bytes_async(stream_, 64 * 1024, G_PRIORITY_DEFAULT, nullptr, &StreamBody::done,
                                    new std::function<void(Result<std::string>)>(std::move(got)));
  }

 private:
  static void done(GObject* source, GAsyncResult* res, gpointer data) {
    // `got` may end this body's life: it runs last.
    std::unique_ptr<std::function<void(Result<std::string>)>> got(
        static_cast<std::function<void(Result<std::string>)>*>(data));
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), res, &error);
    if (!bytes) {
      std::string message = std::string("the command request could not be read: ") + error->message;
      g_error_free(error);
      return (*got)(make_error(message));
    }
    gsize size = 0;
    const char* piece = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // At the end of the stream the piece has size 0 and its data may be null: the reader then gets
    // an empty string, not an error.
    std::string text(piece ? piece : "", size);
    g_bytes_unref(bytes);
    (*got)(std::move(text));
  }

  GInputStream* stream_;
};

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
    // Without a web view the label stays unset, and bridge_caller then yields no caller.
    facts.window_label = window_label_(view);
  }
  std::unique_ptr<platform::CommandBody> body;
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    body = std::make_unique<StreamBody>(stream);
    // WebKit gave this reference to the caller; StreamBody already holds another.
    g_object_unref(stream);
  }
  bridge_.serve(std::move(*name), bridge_caller(facts, kLocalOrigin), std::move(body), std::move(responder));
}

}  // namespace eq::shell_gtk
