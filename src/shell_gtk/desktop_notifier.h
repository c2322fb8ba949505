// Desktop notifications through org.freedesktop.Notifications on the session bus.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notification_facility.h"
#include "platform/result.h"

typedef struct _GDBusConnection GDBusConnection;

namespace eq::shell_gtk {

// The sound-theme name for a toast's sound name: "Default" and "Reminder" map to the
// freedesktop sound theme; any other name is passed on as it stands.
std::string sound_theme_name(std::string_view sound);

// The body as sent to a server: where the server reads bodies as markup (it advertises
// "body-markup"), '<', '>' and '&' are escaped so that the user sees the text as it is.
std::string notification_body_text(std::string_view body, bool server_reads_markup);

struct DesktopNote {
  std::string title;
  std::string body;
  std::optional<std::string> sound_name;  // a sound-theme name
};

// Also the note server under the notification facility.
class DesktopNotifier final : public platform::NoteServer {
 public:
  // `bus` may be null (no session bus): notes are then dropped. `icon_rgba` is square,
  // `icon_size` pixels wide, 8 bits per channel, rows from the top.
  DesktopNotifier(GDBusConnection* bus, std::string app_name, std::string desktop_entry,
                  std::vector<std::uint8_t> icon_rgba, int icon_size);
  ~DesktopNotifier() override;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Sends the note without waiting; `shown` (optional) gets the server's id, on the loop
  // thread. Call on the loop thread.
  void notify(const DesktopNote& note, std::function<void(std::uint32_t id)> shown = {});
  void close(std::uint32_t id);
  // Called with the server's id whenever a note is closed.
  void on_closed(std::function<void(std::uint32_t id)> fn) { closed_hook_ = std::move(fn); }

  void note_show(const platform::Note& note, std::function<void(std::uint32_t id)> shown) override;
  void note_close(std::uint32_t id) override { close(id); }
  void note_on_closed(std::function<void(std::uint32_t id)> fn) override { on_closed(std::move(fn)); }

 private:
  static void closed_signal(GDBusConnection*, const char*, const char*, const char*, const char*, void* params,
                            void* self);
  GDBusConnection* bus_;
  std::string app_name_;
  std::string desktop_entry_;
  std::vector<std::uint8_t> icon_rgba_;
  int icon_size_;
  unsigned closed_subscription_ = 0;
  std::function<void(std::uint32_t)> closed_hook_;
};

}  // namespace eq::shell_gtk
