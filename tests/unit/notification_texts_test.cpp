// The toasts' texts, sound names and the release decision's detail.
#include <gtest/gtest.h>

#include "lib/notifications.h"

namespace eq {
namespace {

// The approved body without detail. Cases with a count and an expiry append their sentence to it
// after one space.
const std::string kApprovedEn = "Your final file is ready. Open Emberquaint to continue.";
const std::string kApprovedAr = "ملفك النهائي جاهز. افتح Emberquaint للمتابعة.";

TEST(NotificationTexts, BackgroundNoticeIsEnglishWithTheDefaultSound) {
  auto t = background_notice_toast();
  EXPECT_EQ(t.title, "Emberquaint Secure Viewer");
  EXPECT_EQ(t.body,
            "Emberquaint is still running securely in the background and will notify you when the owner responds.");
  // Only this notice uses the Default sound; the test toast and the release decisions use
  // Reminder.
  EXPECT_EQ(t.sound, "Default");
}

TEST(NotificationTexts, TestToastIsArabicOnlyForExactlyAr) {
  auto ar = test_notification_toast("ar");
  EXPECT_EQ(ar.title, "تم تفعيل تنبيهات Emberquaint");
  EXPECT_EQ(ar.body, "سيظهر تنبيه بصوت عند موافقة المالك أو رفضه.");
  EXPECT_EQ(ar.sound, "Reminder");
  // The locale is compared as an exact string, so other cases, a region suffix such as ar-EG and
  // an empty locale all fall back to English.
  for (const char* locale : {"en", "AR", "Ar", "fr", "", "ar-EG"}) {
    auto en = test_notification_toast(locale);
    EXPECT_EQ(en.title, "Emberquaint alerts are enabled") << locale;
    EXPECT_EQ(en.body, "You will be notified with sound when the owner responds.") << locale;
    EXPECT_EQ(en.sound, "Reminder") << locale;
  }
}

TEST(NotificationTexts, ReleaseDecisionTitlesAndBodies) {
  struct Case {
    bool approved;
    const char* locale;
    const char* title;
    std::string body;
  };
  const std::vector<Case> cases = {
      {true, "en", "Emberquaint access approved", kApprovedEn},
      {true, "ar", "تمت الموافقة على الوصول في Emberquaint", kApprovedAr},
      {false, "en", "Emberquaint access request declined", "The owner declined your full-access request."},
      {false, "ar", "تم رفض طلب الوصول في Emberquaint", "رفض المالك طلب الوصول الكامل."},
  };
  for (const auto& c : cases) {
    // Without a count and an expiry, an approval gives its plain body, so this table checks the
    // wording alone.
    auto t = release_decision_toast(c.approved, c.locale, std::nullopt, std::nullopt);
    EXPECT_EQ(t.title, c.title) << c.approved << c.locale;
    EXPECT_EQ(t.body, c.body) << c.approved << c.locale;
    EXPECT_EQ(t.sound, "Reminder");
  }
}

TEST(NotificationTexts, ApprovedDetailNeedsBothValues) {
  struct Case {
    const char* what;
    const char* locale;
    // Absent differs from zero or empty. A count of 0 with an empty expiry still adds the detail,
    // which then reads "until  UTC." with two spaces, while one missing value drops the detail
    // altogether.
    std::optional<std::int64_t> remaining;
    std::optional<std::string> expires;
    std::string body;
  };
  // In the first case the expiry is cut to 2026-03-01T12:34 and its T becomes a space. Nothing
  // checks that it is a date: "x" passes through unchanged. The noun does not follow the count
  // either, so 1 still reads "downloads".
  const std::vector<Case> cases = {
      {"both values", "en", 3, "2026-03-01T12:34:56.000Z",
       kApprovedEn + " 3 downloads available until 2026-03-01 12:34 UTC."},
      {"both values, Arabic", "ar", 3, "2026-03-01T12:34:56Z",
       kApprovedAr + " 3 تنزيلات متاحة حتى 2026-03-01 12:34 UTC."},
      {"one download still reads downloads", "en", 1, "2026-03-01T12:34:56Z",
       kApprovedEn + " 1 downloads available until 2026-03-01 12:34 UTC."},
      {"count only", "en", 3, std::nullopt, kApprovedEn},
      {"expiry only", "en", std::nullopt, "2026-03-01T12:34:56Z", kApprovedEn},
      {"empty expiry and zero", "en", 0, "", kApprovedEn + " 0 downloads available until  UTC."},
      {"negative count", "en", -2, "2026-03-01T12:34:56Z", kApprovedEn + " -2 downloads available until 2026-03-01 12:34 UTC."},
      {"lower-case t kept", "en", 5, "2026-03-01t12:34:56z", kApprovedEn + " 5 downloads available until 2026-03-01t12:34 UTC."},
      {"largest count", "en", INT64_MAX, "x", kApprovedEn + " 9223372036854775807 downloads available until x UTC."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(release_decision_toast(true, c.locale, c.remaining, c.expires).body, c.body) << c.what;
  }
}

TEST(NotificationTexts, DeclinedNeverCarriesTheDetail) {
  // Both values are supplied, so the detail is absent because of the refusal and not for want of
  // data.
  EXPECT_EQ(release_decision_toast(false, "en", 3, "2026-03-01T12:34:56Z").body,
            "The owner declined your full-access request.");
  EXPECT_EQ(release_decision_toast(false, "ar", 3, "2026-03-01T12:34:56Z").body, "رفض المالك طلب الوصول الكامل.");
}

TEST(NotificationTexts, ExpiryIsCutAfterSixteenCharactersNotBytes) {
  // Date, T and hh:mm take 10 + 1 + 5 = 16 characters, so seconds, fraction and Z fall away.
  EXPECT_EQ(shorten_expiry("2026-03-01T12:34:56.000Z"), "2026-03-01 12:34");
  // Text shorter than sixteen characters is kept whole, without padding.
  EXPECT_EQ(shorten_expiry("2026-03-01"), "2026-03-01");
  // Every capital T turns into a space, not only the one between date and time.
  EXPECT_EQ(shorten_expiry("TTTTTTTTTTTTTTTTTT"), std::string(16, ' '));
  // Twenty Arabic letters of two bytes each: sixteen of them stay (32 bytes).
  std::string arabic;
  // Cutting at sixteen bytes would leave only eight of these letters.
  for (int i = 0; i < 20; ++i) arabic += "\u0645";
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += "\u0645";
  EXPECT_EQ(shorten_expiry(arabic), sixteen);
  // Four-byte characters count as one each as well.
  std::string emoji;
  for (int i = 0; i < 17; ++i) emoji += "\U0001F600";
  // Seventeen of them take 68 bytes and 64 remain. Counting UTF-16 units would keep only eight,
  // since each needs two.
  EXPECT_EQ(shorten_expiry(emoji), emoji.substr(0, 16 * 4));
}

}  // namespace
}  // namespace eq
