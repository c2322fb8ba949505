// The parts of a command-bridge request that decide what it is and who sent it. Plain
// functions over what WebKit hands the scheme handler, so they can be tested without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/command.h"
#include "platform/result.h"

namespace eq::shell_gtk {

// The command name of an IPC address "ipc://localhost/<name>", percent-decoded; kept
// percent-encoded when the decoded bytes are not UTF-8. Fails only for another address. An
// empty name or one with control characters is a name like any other: the access check
// refuses it with its usual text.
Result<std::string> bridge_command_name(std::string_view request_uri);

// What the shell knows about a request that the page cannot forge.
struct BridgeRequestFacts {
  std::optional<std::string> origin_header;  // set by the browser
  std::string view_uri;                      // the top-level document of the calling web view
  std::optional<std::string> window_label;   // the window whose web view sent the request
};

// The caller of a request, or none when the request cannot be attributed to the web view's
// own top-level page: no Origin, an opaque origin, or an origin that differs from the
// top-level document's (a frame of another origin, or a document that is navigating away).
std::optional<platform::CommandCaller> bridge_caller(const BridgeRequestFacts& facts, std::string_view local_origin);

// The origin of a top-level page address as a browser serialises it in the Origin header;
// none for an opaque origin.
std::optional<std::string> page_origin_text(std::string_view page_uri, std::string_view local_origin);

}  // namespace eq::shell_gtk
