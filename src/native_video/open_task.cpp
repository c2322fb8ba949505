#include "native_video/open_task.h"

#include <memory>

#include "native_video/frame_output.h"
#include "native_video/native_player.h"
#include "native_video/player_slot.h"
#include "native_video/stream_input.h"
#include "native_video/video_errors.h"
#include "native_video/video_runtime.h"
#include "native_video/video_session_state.h"
#include "platform/http.h"
#include "platform/http_header.h"

namespace eq::video {

namespace {
Error code(std::string_view c) { return make_error(std::string(c)); }
}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto value = platform::http_decimal_length(text);
  if (value == 0u) return std::nullopt;
  return value;
}

namespace {
// Every Content-Length field of the reply must carry the same usable length: fields that
// disagree leave the size unknown, since the first is no more to be trusted than the rest.
std::optional<std::uint64_t> reply_size(const platform::HttpReplyHead& head) {
  std::optional<std::uint64_t> size;
  for (const auto& [name, value] : head.headers) {
    if (!platform::http_name_equals(name, "content-length")) continue;
    auto text = platform::http_value_text(value);
    auto length = text ? parse_content_length(*text) : std::nullopt;
    if (!length || (size && *size != *length)) return std::nullopt;
    size = length;
  }
  return size;
}
}  // namespace

Status open_video_task(VideoSessionState& session, const std::string& token, const std::string& runtime_folder,
                       std::uint64_t generation) {
  auto url = build_stream_url(session.service_origin(), token);
  if (!url) return url.error();

  const auto timeout = session.timings().stream_timeout;
  platform::HttpClientOptions options;
  options.total_timeout = timeout;
  if (!session.http_engine()) return code(errors::kVideoNetworkFailed);
  auto client = platform::blocking_http_client_build(*session.http_engine(), options);
  if (!client) return code(errors::kVideoNetworkFailed);

  auto head_reply = platform::blocking_http_send(client.value(), platform::blocking_http_request("HEAD", url.value()),
                                                 timeout);
  if (!head_reply) return code(errors::kNetworkFailed);
  const auto& head = platform::blocking_http_head(head_reply.value());
  if (head.status < 200 || head.status > 299) {
    auto reason = platform::http_header_text(head, kVideoErrorHeader);
    return make_error(map_video_error(head.status, reason ? std::optional<std::string_view>(*reason) : std::nullopt));
  }
  auto size = reply_size(head);
  head_reply.value().reset();
  if (!size) return code(errors::kVideoSizeMissing);

  auto source = std::make_unique<MediaSource>(session, url.value(), client.value(), generation, *size);

  // From here every failure releases the slot before the new source is destroyed.
  auto& slot = session.slot();
  // The player it replaces is taken out under the lock and stopped outside it: stopping
  // waits for the runtime's threads, and the commands must not wait with it.
  std::unique_ptr<NativePlayer> replaced;
  {
    auto guard = slot.mutex.lock();
    if (guard.broken()) return code(errors::kVideoBusy);
    if (session.generation() != generation) return code(errors::kVideoOpenCancelled);
    replaced = std::move(slot.player);
  }
  drop_native_player(std::move(replaced));
  {
    auto guard = slot.mutex.lock();
    if (guard.broken()) return code(errors::kVideoBusy);
    // A close or a newer open came while the old player stopped; either leaves the slot to
    // itself. Otherwise nobody can have filled the slot meanwhile: an older open gives up
    // at this same test.
    if (session.generation() != generation) return code(errors::kVideoOpenCancelled);

    auto loaded = load_video_runtime(video_runtime_library_path(runtime_folder));
    if (!loaded) return loaded.error();
    VideoRuntime rt = loaded.value();

    const CStringArgs args = to_c_string_args(LIBVLC_OPTIONS);
    vlc_instance* instance = rt.libvlc_new(static_cast<int>(args.pointers.size()), args.pointers.data());
    if (instance == nullptr) {
      unload_video_runtime(rt);
      return code(errors::kNativeRuntimeFailed);
    }
    vlc_media* media = rt.libvlc_media_new_callbacks(instance, media_open_cb, media_read_cb, media_seek_cb,
                                                     media_close_cb, source.get());
    if (media == nullptr) {
      rt.libvlc_release(instance);
      unload_video_runtime(rt);
      return code(errors::kNativeMediaFailed);
    }
    vlc_media_player* player = rt.libvlc_media_player_new_from_media(media);
    rt.libvlc_media_release(media);
    if (player == nullptr) {
      rt.libvlc_release(instance);
      unload_video_runtime(rt);
      return code(errors::kNativePlayerFailed);
    }
    rt.libvlc_video_set_callbacks(player, video_lock_cb, nullptr, video_display_cb, source.get());
    rt.libvlc_video_set_format_callbacks(player, video_format_cb, nullptr);

    auto installed = std::make_unique<NativePlayer>();
    installed->instance = instance;
    installed->media_player = player;
    installed->runtime = rt;
    installed->source = std::move(source);
    installed->last_authorized = VideoClock::now();
    slot.player = std::move(installed);
  }
  return ok_status();
}

}  // namespace eq::video
