// Finishing a custom-scheme request of WebKit with a full HTTP-like response, and the reply
// side of a command call made through the command bridge.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/command.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace eq::shell_gtk {

class EventLoop;

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Finishes `request` on the loop thread.
void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response);

// The CORS headers of a bridge reply for the caller's own origin.
std::vector<std::pair<std::string, std::string>> bridge_cors_headers(const std::string& origin);

// Where the reply of one bridge call goes: JSON values and raw bytes with status 200 (told
// apart by their content type), errors as a JSON string with status 400. Posts to the loop
// from any thread; the reply handle (platform::CommandResponder) answers a dropped call.
class SchemeReplySink final : public platform::ReplySink {
 public:
  SchemeReplySink(WebKitURISchemeRequest* request, std::string origin, std::weak_ptr<EventLoop> loop);
  ~SchemeReplySink() override;
  SchemeReplySink(const SchemeReplySink&) = delete;
  SchemeReplySink& operator=(const SchemeReplySink&) = delete;

  void deliver_json(std::string json_text) override;
  void deliver_bytes(std::vector<std::uint8_t> bytes) override;
  void deliver_error(std::string message) override;

 private:
  void finish(SchemeResponse response);
  WebKitURISchemeRequest* request_;
  std::string origin_;
  std::weak_ptr<EventLoop> loop_;
};

}  // namespace eq::shell_gtk
