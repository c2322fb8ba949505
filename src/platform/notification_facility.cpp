/*
 * Answers page calls under the notification prefix: handle picks a branch by command name, and
 * show checks a page's options and sends them to the note server as a Note. A sent note joins
 * active_ only once the server reports its id, and leaves when the server reports a close or the
 * page removes it. Channels are kept in memory, to be listed back to the page. The lists have no
 * lock, so calls and server callbacks must stay on the loop thread.
 */
#include "platform/notification_facility.h"

#include <algorithm>

#include "config/access_manifest.h"

namespace eq::platform {

namespace {

// Gives null for a non-object, a missing key and a JSON null alike, so a page that sends a null
// body is treated as if it had left body out.
const JsonNode* member(const JsonNode& obj, std::string_view key) {
  const JsonNode* v = obj.is_object() ? obj.find(key) : nullptr;
  return v && !v->is_null() ? v : nullptr;
}

// The options of one note: `options` when the page wrapped them, else the arguments.
const JsonNode& note_options(const JsonNode& args) {
  const JsonNode* o = member(args, "options");
  return o && o->is_object() ? *o : args;
}

// A list argument: `notifications` (or the key given) as an array, else empty.
std::vector<JsonNode> list_arg(const JsonNode& args, std::string_view key) {
  const JsonNode* v = member(args, key);
  if (v && v->is_array()) return v->items;
  return {};
}

// Takes a bare number or an object with a numeric id: 5 and {"id": 5} both give 5.
std::optional<std::int64_t> id_of(const JsonNode& v) {
  const JsonNode* n = v.is_number() ? &v : member(v, "id");
  if (!n || !n->is_number()) return std::nullopt;
  return json_integer_literal(n->text);
}

}  // namespace

NotificationFacility::NotificationFacility(NoteServer& server) : server_(server) {
  server_.note_on_closed([this](std::uint32_t id) { forget(id); });
}

void NotificationFacility::forget(std::uint32_t server_id) {
  // Matches on the server's id because page ids can repeat. An id that is no longer listed, such
  // as one remove_active has erased, changes nothing.
  std::erase_if(active_, [&](const Active& a) { return a.server_id == server_id; });
}

Status NotificationFacility::show(const JsonNode& options) {
  const JsonNode* title = member(options, "title");
  if (!title || !title->is_string()) return make_error("invalid notification: title must be a text");
  const JsonNode* body = member(options, "body");
  if (body && !body->is_string()) return make_error("invalid notification: body must be a text");
  const JsonNode* sound = member(options, "sound");
  if (sound && !sound->is_string()) return make_error("invalid notification: sound must be a text");
  const JsonNode* id = member(options, "id");
  std::optional<std::int64_t> page_id;
  if (id) {
    page_id = id->is_number() ? json_integer_literal(id->text) : std::nullopt;
    if (!page_id) return make_error("invalid notification: id must be an integer");
  }
  Note note{title->text, body ? body->text : std::string(), std::nullopt};
  if (sound) note.sound = sound->text;
  Active entry{page_id.value_or(0), 0, note.title, note.body};
  // The callback may run after show has returned, so it holds its own copy of entry and fills in
  // the ids there. has_id tells a page's own id 0 from no id: with server id 7, the first is
  // listed as 0, the second as 7.
  server_.note_show(note, [this, entry, has_id = page_id.has_value()](std::uint32_t server_id) mutable {
    entry.server_id = server_id;
    if (!has_id) entry.id = server_id;
    active_.push_back(entry);
  });
  return ok_status();
}

bool NotificationFacility::handle(const CommandCall& call) {
  const std::string prefix(config::kNotificationCommandPrefix);
  if (call.name.rfind(prefix, 0) != 0) return false;
  const std::string cmd = call.name.substr(prefix.size());
  const JsonNode& args = call.args;

  if (cmd == "is_permission_granted") {
    command_reply_true(call);
  } else if (cmd == "request_permission" || cmd == "permission_state") {
    command_reply_json(call, "\"granted\"");
  } else if (cmd == "check_permissions") {
    command_reply_json(call, "{\"notification\":\"granted\"}");
  } else if (cmd == "notify" || cmd == "show") {
    auto shown = show(note_options(args));
    // The comma sends the error reply, then returns true: the command is known, and false is kept
    // for unknown names.
    if (!shown) return command_reply_error(call, shown.error().message), true;
    command_reply_null(call);
  } else if (cmd == "batch") {
    // Stops at the first invalid note: if the second of three is invalid, the first has already
    // been sent and the third never is.
    for (const JsonNode& n : list_arg(args, "notifications")) {
      auto shown = show(note_options(n));
      if (!shown) return command_reply_error(call, shown.error().message), true;
    }
    command_reply_null(call);
  } else if (cmd == "cancel") {
    // Nothing is ever scheduled for later, so there is nothing pending to cancel.
    command_reply_null(call);
  } else if (cmd == "get_pending") {
    command_reply_json(call, "[]");
  } else if (cmd == "get_active") {
    JsonNode list = JsonNode::array();
    for (const Active& a : active_) {
      JsonNode o = JsonNode::object();
      o.add("id", JsonNode::integer(a.id));
      o.add("title", JsonNode::string(a.title));
      o.add("body", JsonNode::string(a.body));
      list.items.push_back(std::move(o));
    }
    command_reply_json(call, json_write(list));
  } else if (cmd == "remove_active") {
    for (const JsonNode& n : list_arg(args, "notifications")) {
      auto id = id_of(n);
      if (!id) continue;
      for (const Active& a : active_)
        if (a.id == *id) server_.note_close(a.server_id);
      // Erasing here, without waiting for the server's close report, keeps the note out of the
      // next get_active.
      std::erase_if(active_, [&](const Active& a) { return a.id == *id; });
    }
    command_reply_null(call);
  } else if (cmd == "register_action_types") {
    for (const JsonNode& t : list_arg(args, "types")) action_types_.push_back(t);
    command_reply_null(call);
  } else if (cmd == "register_listener") {
    // The desktop's notes carry no actions back to the page; a listener never fires.
    command_reply_null(call);
  } else if (cmd == "create_channel") {
    const JsonNode* id = member(args, "id");
    if (!id || !id->is_string()) return command_reply_error(call, "invalid channel: id must be a text"), true;
    // An earlier channel with this id goes first, so creating it again replaces it and moves it to
    // the end of the list.
    std::erase_if(channels_, [&](const JsonNode& c) { return c.find("id") && c.find("id")->text == id->text; });
    channels_.push_back(args);
    command_reply_null(call);
  } else if (cmd == "delete_channel") {
    const JsonNode* id = member(args, "id");
    if (!id || !id->is_string()) return command_reply_error(call, "invalid channel: id must be a text"), true;
    std::erase_if(channels_, [&](const JsonNode& c) { return c.find("id") && c.find("id")->text == id->text; });
    command_reply_null(call);
  } else if (cmd == "list_channels") {
    JsonNode list = JsonNode::array();
    list.items = channels_;
    command_reply_json(call, json_write(list));
  } else {
    return false;
  }
  return true;
}

}  // namespace eq::platform
