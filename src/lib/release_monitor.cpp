/*
 * Checks a request to watch for a release decision, registers it under a key and polls the service
 * from a detached task until a decision or a refusal ends it. monitor_release_task answers its
 * command once the task is started, not when the decision comes; run_release_monitor then does the
 * polling. The key set is shared by all calls and guarded by its mutex: a key goes in before its
 * task starts and is taken out when the task ends, after which the same request can be watched
 * again.
 */
#include "lib/release_monitor.h"

#include "config/app_config.h"
#include "lib/credential_checks.h"
#include "lib/notifications.h"
#include "lib/release_status_records.h"
#include "lib/service_review_url.h"
#include "lib/text.h"
#include "lib/viewer.h"
#include "platform/http.h"

namespace eq {

namespace {

constexpr const char* kInvalidRequest = "invalid release monitor request";
constexpr const char* kUnavailable = "release monitor unavailable";
// A status reply is a small JSON object; a body beyond this is no reply the monitor can use.
constexpr std::size_t kMaxReplyBytes = 1 << 20;

// Looks at decoded characters, not bytes, because the bytes 0x80 to 0x9F also occur inside
// ordinary UTF-8 sequences. Text that cannot be decoded counts as having control characters, so it
// is refused too.
bool has_control_characters(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = utf8_next(text, pos);
    if (!c) return true;
    if (*c <= 0x1F || (*c >= 0x7F && *c <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

// Only the e-mail address is lowered here: spellings that differ in case share one monitor, while
// tokens that differ in case get separate keys.
std::string release_monitor_key(const std::string& token, const std::string& email) {
  return token + ":" + ascii_lower(email);
}

void remove_release_monitor(Viewer& viewer, const std::string& key) {
  auto& monitors = viewer.release_monitors();
  auto guard = monitors.mutex.lock();
  // With a broken lock the key stays in the set; monitor_release_task refuses new monitors in that
  // state anyway.
  if (guard.broken()) return;
  monitors.keys.erase(key);
}

bool release_monitor_registered(Viewer& viewer, const std::string& key) {
  auto& monitors = viewer.release_monitors();
  auto guard = monitors.mutex.lock();
  return monitors.keys.count(key) > 0;
}

platform::Task<void> monitor_release_task(Viewer& viewer, platform::CommandCall call) {
  platform::CommandContext& app = platform::command_app_context(call);
  std::string args[6];
  // The order here fixes the indices of `args` used below. The first argument that cannot be read
  // ends the command with its own error.
  const char* keys[6] = {"token", "email", "name", "locale", "theme", "viewerProof"};
  for (int i = 0; i < 6; ++i) {
    auto arg = platform::command_read_text(call, keys[i]);
    if (!arg) {
      platform::command_reply_error(call, arg.error().message);
      co_return;
    }
    args[i] = std::move(arg.value());
  }
  ReleaseMonitor m;
  m.viewer = &viewer;
  m.app = &app;
  m.token = normalize_token_or_email(args[0]);
  m.email = normalize_token_or_email(args[1]);
  m.name = std::string(trim_white_space(args[2]));
  m.locale = std::move(args[3]);
  m.theme = std::move(args[4]);
  m.viewer_proof = std::move(args[5]);

  // The checks run on the normalised values. The name may be empty, and its limit counts bytes: 50
  // Arabic letters of two bytes each fill the 100.
  if (!is_valid_token_and_email(m.token, m.email) || !is_valid_viewer_proof(m.viewer_proof) ||
      m.name.size() > 100 || has_control_characters(m.name) || (m.locale != "ar" && m.locale != "en") ||
      (m.theme != "dark" && m.theme != "light")) {
    platform::command_reply_error(call, kInvalidRequest);
    co_return;
  }
  m.key = release_monitor_key(m.token, m.email);
  {
    auto& monitors = viewer.release_monitors();
    auto guard = monitors.mutex.lock();
    if (guard.broken()) {
      platform::command_reply_error(call, kUnavailable);
      co_return;
    }
    // Test and insertion are one step under the lock, so two calls for the same key cannot both
    // start a monitor.
    if (!monitors.keys.insert(m.key).second) {
      platform::command_reply_null(call);  // the running monitor keeps its first values
      co_return;
    }
  }
  // Copied because `m` is moved into the task below, and the failure branch still needs the key.
  const std::string key = m.key;
  // The viewer waits for the monitor before the shell and the monitor set go.
  if (!viewer.runtime().detach([m = std::move(m)]() mutable { return run_release_monitor(std::move(m)); })) {
    // The task never ran, so no MonitorKeyRelease exists to take the key out.
    remove_release_monitor(viewer, key);
    platform::command_reply_error(call, kUnavailable);
    co_return;
  }
  platform::command_reply_null(call);
}

namespace {

// Removes the monitor's key however the monitor ends, an exception that escapes it included:
// a key left behind would make every later call for it answer null with nothing polling.
struct MonitorKeyRelease {
  Viewer& viewer;
  std::string key;
  ~MonitorKeyRelease() { remove_release_monitor(viewer, key); }
};

}  // namespace

// The monitor is taken by value, so it lives in the coroutine's own frame across the waits and
// does not depend on the callable that started it.
platform::Task<void> run_release_monitor(ReleaseMonitor m) {
  // Made before the first early return, so a missing engine or client frees the key as well.
  MonitorKeyRelease release_key{*m.viewer, m.key};
  const auto pace = m.viewer->options().release_monitor;
  const std::string url = m.viewer->options().service_origin + "/api/viewer-release-status/" + m.token;
  auto engine = m.viewer->http_engine();
  if (!engine) co_return;
  auto client = platform::http_client_build(**engine, platform::HttpClientOptions{pace.attempt_limit, {}});
  if (!client) co_return;
  for (;;) {
    auto request = platform::http_post(client.value(), url);
    platform::http_bearer_header(request, m.viewer_proof);
    platform::http_json_body(request, serialize_release_status_request(m.email));
    auto response = co_await platform::http_send(client.value(), std::move(request));
    if (response) {
      int status = platform::http_response_head(response.value()).status;
      // 401 and 403 differ only in the bit of value 2: 401 | 2 is 403, and 403 | 2 stays 403. No
      // other status passes this test; the rest are judged by their body alone.
      if ((status | 2) == 403) co_return;  // 401 or 403: the service will not tell this viewer
      auto body = co_await platform::http_body_read_all(std::move(response.value()), kMaxReplyBytes);
      if (body) {
        auto reply = parse_release_monitor_response(body.value());
        std::optional<bool> approved;
        if (reply) approved = release_decision(reply.value());
        if (approved) {
          // release_decision gives a value only when `release` is present, so this dereference
          // holds.
          const auto& info = *reply.value().release;
          notify_release_decision(*m.app, *approved, m.locale, info.remaining_downloads, info.grant_expires_at);
          if (m.app->window_lookup(std::string(config::kMainWindowLabel))) {
            if (auto review = service_review_url(m.token, m.email, m.name, m.locale, m.theme, *approved))
              (void)m.app->webview_load_url(std::string(config::kMainWindowLabel), *review);
          }
          co_return;
        }
      }
    }
    // A failed send, an unusable body and a reply without a decision all come here, with no limit
    // on the number of tries. The delay starts after the attempt ends, so with the defaults two
    // attempts can begin up to about 17 seconds apart (12 + 5).
    co_await platform::task_delay(pace.retry_delay);
  }
}

}  // namespace eq
