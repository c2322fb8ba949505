// Placeholder until the toasts land; replaced by their implementation.
#include "lib/notifications.h"

namespace eq {

void show_background_notice(platform::Shell&) {}
Status show_test_notification(platform::Shell&, const std::string&) { return make_error("not available"); }
void notify_release_decision(platform::Shell&, bool, const std::string&, std::optional<std::int64_t>,
                             std::optional<std::string>) {}

}  // namespace eq
