/*
 * Supplies menus and a tray that exist only as data. The program's tray description is stored
 * whole, and the test fires its click and menu hooks through it. Requests are recorded before a
 * configured failure is returned, so refused ones show up too.
 */
#include "shell_headless/headless_shell.h"

namespace eq::headless {

using namespace eq::platform;

Result<MenuItem> HeadlessShell::menu_item_create(const std::string& id, const std::string& text, bool enabled) {
  std::lock_guard l(m_);
  record_locked("menu_item_create " + id);
  // One setting fails both menu items and menus.
  if (menu_failure_) return make_error(*menu_failure_);
  return MenuItem{id, text, enabled};
}

Result<Menu> HeadlessShell::menu_create() {
  std::lock_guard l(m_);
  record_locked("menu_create");
  if (menu_failure_) return make_error(*menu_failure_);
  return Menu{};
}

Status HeadlessShell::tray_create(TraySpec spec) {
  std::lock_guard l(m_);
  record_locked("tray_create " + spec.id);
  // A failure leaves the tray stored earlier in place.
  if (tray_failure_) return make_error(*tray_failure_);
  tray_ = std::move(spec);
  return ok_status();
}

std::optional<TraySpec> HeadlessShell::tray() const {
  std::lock_guard l(m_);
  return tray_;
}

void HeadlessShell::set_tray_failure(std::optional<std::string> e) {
  std::lock_guard l(m_);
  tray_failure_ = std::move(e);
}

void HeadlessShell::set_menu_failure(std::optional<std::string> e) {
  std::lock_guard l(m_);
  menu_failure_ = std::move(e);
}

void HeadlessShell::tray_event(const TrayEvent& event) {
  // Works on a copy taken under the lock, so the hook runs unlocked and may create a new tray.
  // Without a tray or a hook the event is dropped.
  auto t = tray();
  if (t && t->click_hook) t->click_hook(event);
}

void HeadlessShell::tray_menu(const std::string& item_id) {
  auto t = tray();
  if (t && t->menu_hook) t->menu_hook(item_id);
}

}  // namespace eq::headless
