// Desktop toast notifications, attributed to the application identifier.
#pragma once

#include <string>

#include "platform/result.h"

namespace eq::platform {

struct Toast {
  std::string title;
  std::string body;
  std::string sound;  // "Default" or "Reminder"
};

class Toaster {
 public:
  virtual ~Toaster() = default;
  // Shown on a background task. Only a failure to build the toast is reported; a failure
  // to display it is not.
  virtual Status toast_raise(const Toast& toast) = 0;
};

}  // namespace eq::platform
