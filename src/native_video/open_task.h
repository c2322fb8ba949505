// The blocking work of native_video_open: authorise with the service, build the source,
// load the runtime and install the new player.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace eq::video {

class VideoSessionState;

// A Content-Length value as the open accepts it: an optional '+', then decimal digits
// only, within 64 bits, not 0.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

// Nothing on success, else an error code. Never starts playback.
Status open_video_task(VideoSessionState& session, const std::string& token, const std::string& runtime_folder,
                       std::uint64_t generation);

}  // namespace eq::video
