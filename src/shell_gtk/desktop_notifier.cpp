/*
 * Sends notes to the desktop's notification server over D-Bus without blocking the loop. A note
 * takes two calls in a row: notify gathers its hints and asks for the server's capabilities, and
 * capabilities_done prepares the body to match and sends it. The server's id then reaches the
 * caller through notify_done. The state of a note in flight travels in heap objects owned by the
 * next callback, not in the notifier, so these replies do not need the notifier to be alive.
 * Closings come back separately, as a bus signal.
 */
#include "shell_gtk/desktop_notifier.h"

#include <memory>
#include <string_view>

#include <gio/gio.h>

namespace eq::shell_gtk {

namespace {
// Serves as both the bus name and the interface name in the calls below.
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct NotifyReply {
  std::function<void(std::uint32_t)> shown;
};

void notify_done(GObject* source, GAsyncResult* res, gpointer data) {
  // Takes ownership back from the call, so the reply is freed on the failure path too, where shown
  // is not called.
  std::unique_ptr<NotifyReply> reply(static_cast<NotifyReply*>(data));
  GError* error = nullptr;
  GVariant* result = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  // A display failure reaches nobody: the caller was answered when the note was sent.
  if (!result) {
    g_error_free(error);
    return;
  }
  guint32 id = 0;
  g_variant_get(result, "(u)", &id);
  g_variant_unref(result);
  if (reply->shown) reply->shown(id);
}

// A note waiting for the server's capabilities before it is sent.
struct PendingNote {
  GDBusConnection* bus;  // a reference of its own
  std::string app_name;
  std::string title;
  std::string body;
  GVariant* hints;  // a reference of its own
  std::function<void(std::uint32_t)> shown;
  ~PendingNote() {
    g_variant_unref(hints);
    g_object_unref(bus);
  }
};

bool advertises_body_markup(GVariant* capabilities) {
  GVariantIter* iter = nullptr;
  g_variant_get(capabilities, "(as)", &iter);
  const char* cap = nullptr;
  bool found = false;
  // The strings are borrowed from the variant and need no freeing; only the iterator does.
  while (g_variant_iter_loop(iter, "&s", &cap))
    if (std::string_view(cap) == "body-markup") found = true;
  g_variant_iter_free(iter);
  return found;
}

void capabilities_done(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<PendingNote> note(static_cast<PendingNote*>(data));
  GError* error = nullptr;
  GVariant* capabilities = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  bool markup = false;
  if (capabilities) {
    markup = advertises_body_markup(capabilities);
    g_variant_unref(capabilities);
  } else {
    g_error_free(error);  // no answer: the body goes as it is, and Notify reports the rest
  }
  const std::string body = notification_body_text(note->body, markup);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The 0 asks for a new note instead of replacing one, the empty string names no icon, and -1
  // leaves the display time to the server. The hints are no longer floating, so the parameters add
  // their own reference and PendingNote still releases its one.
  GVariant* params = g_variant_new("(susss@as@a{sv}i)", note->app_name.c_str(), 0u, "", note->title.c_str(),
                                   body.c_str(), g_variant_builder_end(&actions), note->hints, -1);
  g_dbus_connection_call(note->bus, kName, kPath, kName, "Notify", params, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, notify_done,
                         new NotifyReply{std::move(note->shown)});
}
}  // namespace

std::string notification_body_text(std::string_view body, bool server_reads_markup) {
  if (!server_reads_markup) return std::string(body);
  std::string out;
  out.reserve(body.size());
  // Works on single characters, so an ampersand that was just inserted is not escaped again: "R&D"
  // becomes "R&amp;D".
  for (char c : body) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string sound_theme_name(std::string_view sound) {
  if (sound == "Default") return "message-new-instant";
  if (sound == "Reminder") return "alarm-clock-elapsed";
  return std::string(sound);
}

DesktopNotifier::DesktopNotifier(GDBusConnection* bus, std::string app_name, std::string desktop_entry,
                                 std::vector<std::uint8_t> icon_rgba, int icon_size)
    : bus_(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr),
      app_name_(std::move(app_name)),
      desktop_entry_(std::move(desktop_entry)),
      icon_rgba_(std::move(icon_rgba)),
      icon_size_(icon_size) {
  if (bus_) {
    // The subscription holds a bare pointer to this object, which is why the destructor must end
    // it before letting go of the bus.
    closed_subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kName, kName, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        reinterpret_cast<GDBusSignalCallback>(&DesktopNotifier::closed_signal), this, nullptr);
  }
}

DesktopNotifier::~DesktopNotifier() {
  if (bus_) {
    if (closed_subscription_) g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
    g_object_unref(bus_);
  }
}

void DesktopNotifier::closed_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
                                    void* params, void* self) {
  auto* n = static_cast<DesktopNotifier*>(self);
  auto* v = static_cast<GVariant*>(params);
  // The subscription does not filter on the signal's arguments, so their type is checked before
  // they are unpacked.
  if (!g_variant_is_of_type(v, G_VARIANT_TYPE("(uu)"))) return;
  guint32 id = 0, reason = 0;
  g_variant_get(v, "(uu)", &id, &reason);
  // The id is not compared with the notes sent from here; the hook has to recognise its own.
  if (n->closed_hook_) n->closed_hook_(id);
}

void DesktopNotifier::notify(const DesktopNote& note, std::function<void(std::uint32_t)> shown) {
  // With no bus, shown is dropped without being called.
  if (!bus_) return;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (note.sound_name) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(note.sound_name->c_str()));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry_.c_str()));
  // The server would read past or misplace rows if size and pixels disagreed, so the image goes
  // along only on an exact match: an icon 64 pixels wide needs 64 * 64 * 4 = 16384 bytes. A size
  // of 0 means no image.
  if (icon_size_ > 0 && icon_rgba_.size() == static_cast<size_t>(icon_size_) * icon_size_ * 4) {
    GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon_rgba_.data(), icon_rgba_.size(), 1);
    // In order: width, height, bytes per row, alpha present, bits per sample, channels, pixels. At
    // 64 pixels wide a row has 256 bytes.
    g_variant_builder_add(&hints, "{sv}", "image-data",
                          g_variant_new("(iiibii@ay)", icon_size_, icon_size_, icon_size_ * 4, TRUE, 8, 4, pixels));
  }
  // Whether the body is read as markup is the server's choice, and the server may change
  // while the program runs: ask before each note.
  auto* pending = new PendingNote{G_DBUS_CONNECTION(g_object_ref(bus_)), app_name_, note.title, note.body,
                                  g_variant_ref_sink(g_variant_builder_end(&hints)), std::move(shown)};
  // From here capabilities_done owns pending, and it runs on failure or after the 10 second
  // timeout as well.
  g_dbus_connection_call(bus_, kName, kPath, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, capabilities_done, pending);
}

void DesktopNotifier::note_show(const platform::Note& note, std::function<void(std::uint32_t)> shown) {
  DesktopNote desktop{note.title, note.body, std::nullopt};
  if (note.sound) desktop.sound_name = sound_theme_name(*note.sound);
  notify(desktop, std::move(shown));
}

void DesktopNotifier::close(std::uint32_t id) {
  if (!bus_) return;
  // No callback is given, so a failed close goes unnoticed; closed_hook_ runs only when the server
  // signals the closing.
  g_dbus_connection_call(bus_, kName, kPath, kName, "CloseNotification", g_variant_new("(u)", id), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr, nullptr);
}

}  // namespace eq::shell_gtk
