/*
 * Builds the toasts' contents as plain values and raises them through the shell, so the wording
 * can be checked without a shell. Arabic is used only for the exact locale "ar"; any other value
 * gets English. A failed raise is reported to the caller only for the test toast, since the other
 * two drop the result.
 */
#include "lib/notifications.h"

#include "lib/review_links.h"
#include "lib/text.h"
#include "lib/viewer.h"

namespace eq {

namespace {

constexpr std::size_t kExpiryChars = 16;

}  // namespace

platform::Toast background_notice_toast() {
  return {"Emberquaint Secure Viewer",
          "Emberquaint is still running securely in the background and will notify you when the owner responds.",
          "Default"};
}

platform::Toast test_notification_toast(std::string_view locale) {
  if (locale == "ar")
    return {"تم تفعيل تنبيهات Emberquaint", "سيظهر تنبيه بصوت عند موافقة المالك أو رفضه.", "Reminder"};
  return {"Emberquaint alerts are enabled", "You will be notified with sound when the owner responds.", "Reminder"};
}

// For example, "YYYY-MM-DDThh:mm:ssZ" becomes "YYYY-MM-DD hh:mm": ten characters of date, the
// blank and five of time. A shorter text is kept whole.
std::string shorten_expiry(std::string_view grant_expires_at) {
  std::string replaced(grant_expires_at);
  for (char& c : replaced)
    if (c == 'T') c = ' ';
  // Cut after 16 characters, not bytes. A byte that is not UTF-8 counts as one character.
  std::size_t pos = 0;
  for (std::size_t n = 0; n < kExpiryChars && pos < replaced.size(); ++n) {
    // Set afresh on each pass, and again after a failed decode, so the position moves on by
    // exactly one byte there and the loop cannot stall.
    std::size_t next = pos;
    if (!utf8_next(replaced, next)) next = pos + 1;
    pos = next;
  }
  return replaced.substr(0, pos);
}

platform::Toast release_decision_toast(bool approved, std::string_view locale,
                                       std::optional<std::int64_t> remaining_downloads,
                                       const std::optional<std::string>& grant_expires_at) {
  const bool arabic = locale == "ar";
  if (!approved) {
    if (arabic) return {"تم رفض طلب الوصول في Emberquaint", "رفض المالك طلب الوصول الكامل.", "Reminder"};
    return {"Emberquaint access request declined", "The owner declined your full-access request.", "Reminder"};
  }
  std::string detail;
  // The sentence needs both values; with one missing it is left out entirely. A count of 0 is
  // still a value and is printed.
  if (remaining_downloads && grant_expires_at) {
    detail = " " + std::to_string(*remaining_downloads) +
             (arabic ? " تنزيلات متاحة حتى " : " downloads available until ") + shorten_expiry(*grant_expires_at) +
             " UTC.";
  }
  if (arabic)
    return {"تمت الموافقة على الوصول في Emberquaint", "ملفك النهائي جاهز. افتح Emberquaint للمتابعة." + detail,
            "Reminder"};
  return {"Emberquaint access approved", "Your final file is ready. Open Emberquaint to continue." + detail,
          "Reminder"};
}

void show_background_notice(Viewer& viewer, platform::Shell& app) {
  // The flag is set before the toast is raised, in one atomic step, so of two simultaneous calls
  // only one raises it.
  if (viewer.background_notice_shown().exchange(true)) return;
  (void)app.toast_raise(background_notice_toast());
}

Status show_test_notification(platform::CommandContext& app, const std::string& locale) {
  auto raised = app.toast_raise(test_notification_toast(locale));
  if (!raised) return make_error("notification unavailable: " + raised.error().message);
  return ok_status();
}

void notify_release_decision(platform::CommandContext& app, bool approved, const std::string& locale,
                             std::optional<std::int64_t> remaining_downloads,
                             std::optional<std::string> grant_expires_at) {
  (void)app.toast_raise(release_decision_toast(approved, locale, remaining_downloads, grant_expires_at));
  // The window requests are posted to the event loop with a reference to `app`, so `app` must
  // outlive this call.
  show_main_window(app);
}

}  // namespace eq
