/*
 * Builds the status as a JSON object and writes it as text; the add calls follow the member order
 * the reply promises.
 */
#include "native_video/player_status.h"

#include "platform/json.h"

namespace eq::video {

std::string serialize_player_status(const PlayerStatus& status) {
  platform::JsonNode node = platform::JsonNode::object();
  node.add("playing", platform::JsonNode::boolean_value(status.playing));
  node.add("seconds", platform::JsonNode::number(status.seconds));
  node.add("duration", platform::JsonNode::number(status.duration));
  return platform::json_write(node);
}

}  // namespace eq::video
