// The notification facility: the sixteen "notification:" commands that pages may call.
// Permission is always granted; notes go to the desktop's notification server.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/command.h"
#include "platform/json.h"
#include "shell_gtk/desktop_notifier.h"

namespace eq::shell_gtk {

class NotificationFacility {
 public:
  explicit NotificationFacility(DesktopNotifier& notifier);
  // Answers one permitted call whose name starts with "notification:". Returns false for a
  // name that the facility does not have. On the loop thread.
  bool handle(const platform::CommandCall& call);

 private:
  struct Active {
    std::int64_t id = 0;  // the page's id, or the server's when the page gave none
    std::uint32_t server_id = 0;
    std::string title;
    std::string body;
  };
  Status show(const platform::JsonNode& options);
  void forget(std::uint32_t server_id);

  DesktopNotifier& notifier_;
  std::vector<Active> active_;
  std::vector<platform::JsonNode> channels_;
  std::vector<platform::JsonNode> action_types_;
};

}  // namespace eq::shell_gtk
