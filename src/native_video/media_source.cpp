/*
 * Decides whether a source may still serve the runtime's callbacks, ends it, and frees the buffers
 * it still has on loan. An end is permanent and rests on the generation and the active flag; being
 * alive also takes a fresh heartbeat, which the constructor starts at the current time.
 */
#include "native_video/media_source.h"

#include "native_video/video_session_state.h"

namespace eq::video {

MediaSource::MediaSource(const VideoSessionState& session_, std::string url_, platform::BlockingHttpClient client_,
                         std::uint64_t generation_, std::uint64_t size_)
    : session(session_),
      url(std::move(url_)), client(std::move(client_)), generation(generation_), size(size_) {
  heartbeat.value = VideoClock::now();
}

MediaSource::~MediaSource() {
  // Buffers lent to the runtime and never displayed. A broken map may hold records that do
  // not match what was lent, so it is left alone.
  if (!frame_buffer_map.mutex.broken()) {
    auto guard = frame_buffer_map.mutex.lock();
    for (auto& [address, record] : frame_buffer_map.value) frame_buffer_free(record.buffer);
    frame_buffer_map.value.clear();
  }
  stream.value.response.reset();
  client.reset();
}

void end_source(MediaSource& source) {
  source.active.store(false);
  if (source.client) platform::blocking_http_abort(source.client);
}

void deactivate_source(MediaSource& source) {
  // The flag must be cleared before the poke: the watch thread tests it on waking, and would
  // otherwise find the source still active and go back to waiting.
  source.active.store(false);
  source.session.read_watch().poke();
}

namespace {
bool heartbeat_fresh(const MediaSource& source, const BreakableMutex::Guard& guard) {
  if (guard.broken()) return false;
  // The comparison is strict, so a heartbeat exactly as old as the limit is already stale.
  return VideoClock::now() - source.heartbeat.value < source.session.timings().liveness;
}
}  // namespace

bool is_source_ended(const MediaSource& source) {
  return source.generation != source.session.generation() || !source.active.load();
}

bool is_source_alive(MediaSource& source) {
  if (source.generation != source.session.generation()) return false;
  if (!source.active.load()) return false;
  // The temporary guard lives until the full expression ends, so the heartbeat is read under its
  // lock.
  return heartbeat_fresh(source, source.heartbeat.mutex.lock());
}

std::optional<bool> try_source_alive(MediaSource& source) {
  if (source.generation != source.session.generation()) return false;
  if (!source.active.load()) return false;
  auto guard = source.heartbeat.mutex.try_lock();
  if (!guard) return std::nullopt;
  return heartbeat_fresh(source, *guard);
}

}  // namespace eq::video
