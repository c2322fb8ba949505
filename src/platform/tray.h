// Tray icon with a context menu.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace eq::platform {

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct Menu {
  std::vector<MenuItem> items;
};

struct TrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class TrayMouseButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };

// Read `kind` first: `button` and `state` keep their defaults, Left and Up, when whoever builds
// the event leaves them unset, as may be the case for a Move.
struct TrayEvent {
  TrayEventKind kind = TrayEventKind::Click;
  TrayMouseButton button = TrayMouseButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  Menu menu;
  std::optional<TrayImage> image;
  bool menu_on_left_click = false;
  // Calling an unset std::function throws std::bad_function_call, so both hooks must be tested
  // before a call. This one is given the `id` of a MenuItem, not its text.
  std::function<void(const std::string& item_id)> menu_hook;
  std::function<void(const TrayEvent&)> click_hook;
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Both run on the event-loop thread (through shell_call_on_ui_thread).
  virtual Result<MenuItem> menu_item_create(const std::string& id, const std::string& text, bool enabled) = 0;
  // Takes no items: Menu is a plain value, and its `items` can be filled before it goes into a
  // TraySpec.
  virtual Result<Menu> menu_create() = 0;
  // The tray icon lives as long as the application.
  virtual Status tray_create(TraySpec spec) = 0;
};

}  // namespace eq::platform
