// The tray icon as a StatusNotifierItem on the session bus, with its menu exported as a
// com.canonical.dbusmenu and also shown as a GTK menu when the host asks for a context menu.
// Activate (left click) reaches the click hook; the menu never opens on a left click.
#pragma once

#include <memory>
#include <string>

#include "platform/tray.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GtkWidget GtkWidget;

namespace eq::shell_gtk {

class StatusNotifier {
 public:
  // Exports the item on `bus` and registers it with the watcher when one is (or later
  // becomes) present. Without a bus or a watcher the item simply waits: start-up goes on.
  StatusNotifier(GDBusConnection* bus, platform::TraySpec spec);
  ~StatusNotifier();
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  const std::string& bus_name() const { return bus_name_; }

 private:
  struct Dbus;
  void popup_menu(int x, int y);
  void menu_chosen(const std::string& item_id);

  GDBusConnection* bus_;
  platform::TraySpec spec_;
  std::string bus_name_;
  GtkWidget* menu_ = nullptr;
  std::unique_ptr<Dbus> dbus_;
};

}  // namespace eq::shell_gtk
