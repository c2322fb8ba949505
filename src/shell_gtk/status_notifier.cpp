/*
 * Publishes a tray icon and its menu on a D-Bus connection through two exported objects, one for
 * the StatusNotifierItem interface and one for dbusmenu. The constructor builds a GTK menu from
 * the spec, exports both objects, claims a bus name and watches for the tray's registry, to which
 * the item then announces that name. Calls from the host land in static handlers, which answer
 * from the spec and pass clicks to its hooks. A menu choice ends in the same hook whether the host
 * draws the menu or the GTK one pops up here. Without a connection, only the GTK menu is built.
 */
#include "shell_gtk/status_notifier.h"

#include <unistd.h>

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace eq::shell_gtk {

namespace {

// The registration call sends only a bus name, so a host looks for the item at this conventional
// path.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Serves twice, as the path where the menu object is registered and as the value of the item's
// Menu property; the two must agree for a host to find the menu.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// The order of the interfaces matters: the constructor takes the first for the item and the second
// for the menu. GDBus checks incoming calls against these signatures before a handler runs, so the
// format strings in the handlers must change together with the argument types here.
constexpr const char* kIntrospection = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/></signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)XML";

}  // namespace

// The bus side of the notifier. GDBus gets a raw pointer to it as user data, and the static
// functions cast that back, so it must outlive the registrations and the name watch. Methods that
// return a GVariant return a floating reference, which the enclosing builder or GDBus takes over.
struct StatusNotifier::Dbus {
  StatusNotifier* self = nullptr;
  GDBusNodeInfo* info = nullptr;
  // Zero in any of these ids means nothing was registered, which is also what GDBus returns when a
  // registration fails; the destructor skips those.
  unsigned item_reg = 0;
  unsigned menu_reg = 0;
  unsigned owner_id = 0;
  unsigned watch_id = 0;

  // The icon as StatusNotifierItem pixmaps: ARGB32 in network byte order.
  GVariant* pixmaps() const {
    // The array stays empty when there is no usable image, which is still a valid value of the
    // property's type.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    const auto& image = self->spec_.image;
    // The buffer must hold exactly four bytes a pixel, so a 22 by 22 image needs 1936. The cast
    // comes first so that the product is computed as size_t.
    if (image && image->width > 0 && image->height > 0 &&
        image->rgba.size() == static_cast<size_t>(image->width) * image->height * 4) {
      std::vector<std::uint8_t> argb(image->rgba.size());
      for (size_t i = 0; i + 3 < image->rgba.size(); i += 4) {
        // Alpha moves from last to first: the bytes 10 20 30 FF become FF 10 20 30. Moving single
        // bytes gives network order whatever the machine's own byte order is.
        argb[i] = image->rgba[i + 3];
        argb[i + 1] = image->rgba[i];
        argb[i + 2] = image->rgba[i + 1];
        argb[i + 3] = image->rgba[i + 2];
      }
      // The bytes are copied into the variant, so the local vector may end with this block.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", image->width, image->height, bytes);
    }
    return g_variant_builder_end(&b);
  }

  // A null result means the name is unknown; item_get turns it into a D-Bus error.
  GVariant* item_property(const char* name) const {
    const auto& spec = self->spec_;
    std::string_view n(name);
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(spec.id.c_str());
    if (n == "Title") return g_variant_new_string(spec.tooltip.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
      return g_variant_new_string("");
    if (n == "IconPixmap") return pixmaps();
    // An array without children gives GLib nothing to infer a type from, so the element type is
    // named.
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (n == "ToolTip") {
      GVariant* none = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
      // The fields are icon name, pixmaps, title and body; the spec's tooltip goes in as the
      // title.
      return g_variant_new("(s@a(iiay)ss)", "", none, spec.tooltip.c_str(), "");
    }
    // Tells the host that a left click should open the menu. item_call follows the same flag, for
    // hosts that send Activate all the same.
    if (n == "ItemIsMenu") return g_variant_new_boolean(spec.menu_on_left_click);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  GVariant* menu_property(const char* name) const {
    std::string_view n(name);
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  // Properties of one menu entry: 0 is the root, 1.. the items in order.
  GVariant* entry_properties(int id) const {
    // An id outside the menu gives an empty dictionary rather than null, and GetProperty relies on
    // that to reach its error reply.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    const auto& items = self->spec_.menu.items;
    if (id == 0) {
      // This is how dbusmenu marks an entry that has children.
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (id > 0 && static_cast<size_t>(id) <= items.size()) {
      // Ids are positions shifted by one because 0 is the root: id 3 reads items[2].
      const auto& item = items[id - 1];
      g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(item.text.c_str()));
      g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
      g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&b);
  }

  // The upper bound is inclusive because the root takes 0: with three items, 0 to 3 are valid,
  // while -1 and 4 are not.
  bool valid_entry(int id) const { return id >= 0 && static_cast<size_t>(id) <= self->spec_.menu.items.size(); }

  // Builds an entry and, for the root only, its children. Depth 0 gives the root alone and depth 1
  // adds the items. The protocol's -1, meaning no limit, also passes the test; the recursion still
  // ends, since items have no children here.
  GVariant* layout(int id, int depth) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
      for (size_t i = 1; i <= self->spec_.menu.items.size(); ++i)
        g_variant_builder_add(&children, "v", layout(static_cast<int>(i), depth - 1));
    }
    return g_variant_new("(i@a{sv}@av)", id, entry_properties(id), g_variant_builder_end(&children));
  }

  // GDBus calls this from the main context of the thread that registered the object, so that
  // thread must be the GTK one for the popup to be allowed.
  static void item_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                        GDBusMethodInvocation* inv, gpointer data) {
    auto* d = static_cast<Dbus*>(data);
    std::string_view m(method);
    gint32 x = 0, y = 0;
    // Scroll carries an integer and a string, so it must be handled before the arguments are read
    // as two integers.
    if (m == "Scroll") {
      g_dbus_method_invocation_return_value(inv, nullptr);
      return;
    }
    g_variant_get(params, "(ii)", &x, &y);
    // The reply goes out before any hook or menu runs, so the host does not wait for them.
    g_dbus_method_invocation_return_value(inv, nullptr);
    StatusNotifier* self = d->self;
    if (m == "Activate") {
      if (self->spec_.menu_on_left_click) {
        self->popup_menu(x, y);
      } else if (self->spec_.click_hook) {
        self->spec_.click_hook({platform::TrayEventKind::Click, platform::TrayMouseButton::Left,
                                platform::TrayButtonState::Up});
      }
    } else if (m == "SecondaryActivate") {
      if (self->spec_.click_hook)
        self->spec_.click_hook({platform::TrayEventKind::Click, platform::TrayMouseButton::Middle,
                                platform::TrayButtonState::Up});
    } else if (m == "ContextMenu") {
      self->popup_menu(x, y);
    }
  }

  static GVariant* item_get(GDBusConnection*, const char*, const char*, const char*, const char* prop, GError** error,
                            gpointer data) {
    GVariant* v = static_cast<Dbus*>(data)->item_property(prop);
    // GDBus requires a getter that returns null to set the error as well.
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", prop);
    return v;
  }

  // Each branch answers the invocation exactly once. The answer gives up the invocation, so it
  // must not be used afterwards.
  static void menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                        GDBusMethodInvocation* inv, gpointer data) {
    auto* d = static_cast<Dbus*>(data);
    std::string_view m(method);
    if (m == "GetLayout") {
      gint32 parent = 0, depth = 0;
      // A null target skips that argument: the list of wanted property names is not consulted, and
      // each entry is sent with its full set.
      g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
      if (!d->valid_entry(parent)) {
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "unknown menu entry");
        return;
      }
      // The revision can stay at 1 because the menu is built once and its layout is not changed
      // here.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", 1u, d->layout(parent, depth)));
    } else if (m == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai@as)", &ids, nullptr);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      // Unknown ids are left out of the answer rather than failing the whole call.
      while (g_variant_iter_next(ids, "i", &id))
        if (d->valid_entry(id)) g_variant_builder_add(&b, "(i@a{sv})", id, d->entry_properties(id));
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const char* name = nullptr;
      // The &s format lends a pointer into the parameters, so the name is not freed here.
      g_variant_get(params, "(i&s)", &id, &name);
      GVariant* props = d->entry_properties(id);
      GVariant* value = g_variant_lookup_value(props, name, nullptr);
      // The new dictionary is floating; sinking and then releasing it frees it. The value found in
      // it holds a reference of its own, released after the reply.
      g_variant_unref(g_variant_ref_sink(props));
      if (!value) {
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "unknown property");
        return;
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (m == "Event") {
      gint32 id = 0;
      const char* event = nullptr;
      g_variant_get(params, "(i&s@vu)", &id, &event, nullptr, nullptr);
      // Copied before the reply, because the borrowed text belongs to the parameters, which may be
      // freed along with the invocation.
      std::string event_id(event);
      g_dbus_method_invocation_return_value(inv, nullptr);
      d->event(id, event_id);
    } else if (m == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      // Events are collected first and run after the reply. With two items, a group for ids 1 and
      // 5 queues 1 and returns 5 among the errors.
      std::vector<std::pair<int, std::string>> todo;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id = 0;
      const char* event = nullptr;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
        if (d->valid_entry(id))
          todo.emplace_back(id, event);
        else
          g_variant_builder_add(&errors, "i", id);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      for (const auto& [eid, ev] : todo) d->event(eid, ev);
    } else if (m == "AboutToShow") {
      // False says that the layout the host already has is still current.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                             g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
    }
  }

  // Acts only on a click on an enabled item. Other event kinds, the root and ids out of range are
  // dropped silently, and the enabled flag is checked again here because the host may send a click
  // regardless.
  void event(int id, const std::string& event_id) {
    const auto& items = self->spec_.menu.items;
    if (event_id != "clicked" || id <= 0 || static_cast<size_t>(id) > items.size()) return;
    if (!items[id - 1].enabled) return;
    // The hook gets the item's own id from the spec, not its position in the menu.
    self->menu_chosen(items[id - 1].id);
  }

  static GVariant* menu_get(GDBusConnection*, const char*, const char*, const char*, const char* prop, GError** error,
                            gpointer data) {
    GVariant* v = static_cast<Dbus*>(data)->menu_property(prop);
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", prop);
    return v;
  }

  // Runs if the watcher is already there when the watch starts, and again whenever it comes back,
  // so the item is announced anew after a panel restarts.
  static void watcher_appeared(GDBusConnection* bus, const char*, const char*, gpointer data) {
    auto* d = static_cast<Dbus*>(data);
    // A host that refuses the item leaves it unregistered; the program runs on regardless.
    g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", d->self->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           10000, nullptr, nullptr, nullptr);
  }
};

StatusNotifier::StatusNotifier(GDBusConnection* bus, platform::TraySpec spec)
    : bus_(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr), spec_(std::move(spec)), dbus_(std::make_unique<Dbus>()) {
  // Set before anything is registered, since the handlers reach the spec through it.
  dbus_->self = this;
  // The process id keeps the names of several running programs apart on one bus.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";

  menu_ = gtk_menu_new();
  // A new widget reference is floating; sinking it makes this object an owner, matched by the
  // unref in the destructor.
  g_object_ref_sink(menu_);
  for (const auto& item : spec_.menu.items) {
    GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(w, item.enabled);
    // The widget keeps its own copy of the id and frees it when it is destroyed.
    g_object_set_data_full(G_OBJECT(w), "eq-item-id", g_strdup(item.id.c_str()), g_free);
    // The plus sign turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast.
    g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "eq-item-id"));
                       static_cast<StatusNotifier*>(self)->menu_chosen(id ? id : "");
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
  }
  // For a GtkMenu this shows the items but not the menu itself, which stays hidden until
  // popup_menu.
  gtk_widget_show_all(menu_);

  if (!bus_) return;
  dbus_->info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // The null third entry is the property setter; the introspection data declares each property
  // read-only.
  static const GDBusInterfaceVTable item_vtable = {&Dbus::item_call, &Dbus::item_get, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {&Dbus::menu_call, &Dbus::menu_get, nullptr, {}};
  // Both objects are exported before the name is claimed and the watcher is told, so that a host
  // that reacts at once finds them in place.
  dbus_->item_reg = g_dbus_connection_register_object(bus_, kItemPath, dbus_->info->interfaces[0], &item_vtable,
                                                      dbus_.get(), nullptr, nullptr);
  dbus_->menu_reg = g_dbus_connection_register_object(bus_, kMenuPath, dbus_->info->interfaces[1], &menu_vtable,
                                                      dbus_.get(), nullptr, nullptr);
  dbus_->owner_id = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                                 nullptr, nullptr, nullptr);
  dbus_->watch_id = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   &Dbus::watcher_appeared, nullptr, dbus_.get(), nullptr);
}

StatusNotifier::~StatusNotifier() {
  if (bus_) {
    // The callbacks are detached here because dbus_ is freed only after this body ends, and they
    // hold a raw pointer to it.
    if (dbus_->watch_id) g_bus_unwatch_name(dbus_->watch_id);
    if (dbus_->owner_id) g_bus_unown_name(dbus_->owner_id);
    if (dbus_->item_reg) g_dbus_connection_unregister_object(bus_, dbus_->item_reg);
    if (dbus_->menu_reg) g_dbus_connection_unregister_object(bus_, dbus_->menu_reg);
    if (dbus_->info) g_dbus_node_info_unref(dbus_->info);
    g_object_unref(bus_);
  }
  if (menu_) {
    // Destroying makes GTK drop its own references to the menu; the unref then gives back the one
    // taken in the constructor.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

void StatusNotifier::popup_menu(int x, int y) {
  GdkWindow* root = gdk_get_default_root_window();
  if (!root) return;
  // A one-pixel rectangle at the given root-window position; the menu's top left corner is placed
  // on its top left corner.
  GdkRectangle at{x, y, 1, 1};
  // The host's click is not ours to pass on; a stand-in release event lets the menu take the
  // pointer and keyboard, so that it closes again on a click elsewhere or Escape.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
  // Freeing the event also releases its window, so the event needs a reference of its own.
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = 3;
  trigger->button.x_root = x;
  trigger->button.y_root = y;
  // A hand-made event has no input device, and GTK needs one to grab the pointer for the menu.
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(root)))
    gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
  gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
}

// Both menu routes meet here, the GTK item's activate signal and the host's clicked event. The
// hook is optional; without it the choice has no effect.
void StatusNotifier::menu_chosen(const std::string& item_id) {
  if (spec_.menu_hook) spec_.menu_hook(item_id);
}

}  // namespace eq::shell_gtk
