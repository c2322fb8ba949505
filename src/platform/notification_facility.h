// The notification facility: the sixteen "notification:" commands that pages may call.
// Permission is always granted; notes go to the note server that the shell supplies (the
// desktop's notification server, or a record in the headless double).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/command.h"
#include "platform/json.h"

namespace eq::platform {

// One note as a page asked for it; `sound` is the page's sound name, mapped by the server.
struct Note {
  std::string title;
  std::string body;
  std::optional<std::string> sound;
};

// The primitive under the facility. Every call is made on the loop thread.
class NoteServer {
 public:
  virtual ~NoteServer() = default;
  // Sends the note without waiting; `shown` gets the server's id later, on the loop thread.
  virtual void note_show(const Note& note, std::function<void(std::uint32_t id)> shown) = 0;
  virtual void note_close(std::uint32_t id) = 0;
  // Called with the server's id whenever a note is closed.
  virtual void note_on_closed(std::function<void(std::uint32_t id)> fn) = 0;
};

class NotificationFacility {
 public:
  explicit NotificationFacility(NoteServer& server);
  NotificationFacility(const NotificationFacility&) = delete;
  NotificationFacility& operator=(const NotificationFacility&) = delete;
  // Answers one permitted call whose name starts with "notification:". Returns false for a
  // name that the facility does not have. On the loop thread.
  bool handle(const CommandCall& call);

 private:
  struct Active {
    std::int64_t id = 0;  // the page's id, or the server's when the page gave none
    std::uint32_t server_id = 0;
    std::string title;
    std::string body;
  };
  Status show(const JsonNode& options);
  void forget(std::uint32_t server_id);

  NoteServer& server_;
  std::vector<Active> active_;
  std::vector<JsonNode> channels_;
  std::vector<JsonNode> action_types_;
};

}  // namespace eq::platform
