#include "native_video/stream_input.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "native_video/media_source.h"
#include "native_video/video_errors.h"
#include "native_video/video_session_state.h"
#include "platform/http.h"
#include "platform/url.h"

namespace eq::video {

namespace {

bool is_token_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The parsed parts carry no user info, so it is looked for in the authority of the text
// itself: any '@' there introduces a user name or password.
bool has_user_info(std::string_view text) {
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view rest = text.substr(scheme_end + 3);
  auto authority_end = rest.find_first_of("/?#\\");
  return rest.substr(0, authority_end).find('@') != std::string_view::npos;
}

// One network wait of a read: cut from outside should its session end meanwhile.
class WatchedWait {
 public:
  explicit WatchedWait(MediaSource& source) : source_(source) { source_.session.read_watch().begin(source_); }
  ~WatchedWait() { source_.session.read_watch().end(source_); }
  WatchedWait(const WatchedWait&) = delete;
  WatchedWait& operator=(const WatchedWait&) = delete;

 private:
  MediaSource& source_;
};

// Makes the storage of a range of `length` bytes, keeping the memory of earlier ranges.
std::span<std::uint8_t> range_storage(StreamState& st, std::size_t length) {
  if (st.buffer_capacity < length) {
    st.buffer.reset();
    st.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(length);
    st.buffer_capacity = length;
  }
  st.buffered = 0;
  return std::span<std::uint8_t>(st.buffer.get(), length);
}

// One read of the callback contract: a byte count, 0 at the end, -1 on failure.
ssize_t read_stream(MediaSource& source, unsigned char* dest, std::size_t capacity) {
  if (dest == nullptr || !is_source_alive(source)) return -1;
  auto guard = source.stream.mutex.lock();
  if (guard.broken()) return -1;
  StreamState& st = source.stream.value;
  if (capacity == 0 || st.position >= source.size) return 0;

  const std::uint64_t buffer_end = st.buffer_start + st.buffered;
  const bool buffered = st.position >= st.buffer_start && st.position < buffer_end;
  if (!buffered) {
    const auto now = VideoClock::now();
    const bool continue_response = st.response && st.position == buffer_end && st.position <= st.range_end &&
                                   st.range_requested_at &&
                                   now - *st.range_requested_at < source.session.timings().range_reuse;
    if (!continue_response) {
      st.response.reset();  // takes the storage back before a new range reuses it
      const ByteRange range = next_range(st.position, source.size);
      platform::HttpRequest request = platform::blocking_http_request("GET", source.url);
      platform::blocking_http_set_header(request, "Range", range_header_value(range));
      // The storage is lent with the request, so the body never waits in the client's own
      // buffers for the head to be checked; a refused reply ends the session, so what it
      // wrote there is never read.
      st.buffer_start = st.position;
      const auto storage = range_storage(st, static_cast<std::size_t>(range.length()));
      auto sent = [&] {
        WatchedWait wait(source);
        return platform::blocking_http_send_into(source.client, std::move(request),
                                                 source.session.timings().stream_timeout, storage);
      }();
      if (!sent) {
        source.active.store(false);
        return -1;
      }
      platform::BlockingHttpResponse response = std::move(sent.value());
      const auto& head = platform::blocking_http_head(response);
      const auto content_range = platform::http_header_text(head, "content-range");
      const auto length = platform::blocking_http_content_length(response);
      const bool accepted = head.status == 206 && content_range &&
                            *content_range == expected_content_range(range, source.size) && length &&
                            *length == range.length() && is_source_alive(source);
      if (!accepted) {
        response.reset();
        source.active.store(false);
        return -1;
      }
      st.range_end = range.last;
      st.range_requested_at = VideoClock::now();
      st.response = std::move(response);
    }

    // A piece: what has landed in the storage beyond the bytes read, within the bounds. Only
    // a read that finds nothing there waits on the network.
    std::size_t landed = platform::blocking_http_landed(st.response);
    if (landed <= st.buffered) {
      auto got = [&] {
        WatchedWait wait(source);
        return platform::blocking_http_wait_landed(st.response, st.buffered);
      }();
      if (!got || got.value() <= st.buffered) {
        st.response.reset();
        source.active.store(false);
        return -1;
      }
      landed = got.value();
    }
    if (!is_source_alive(source)) {
      st.response.reset();
      return -1;
    }
    st.buffered += static_cast<std::size_t>(
        std::min<std::uint64_t>({st.range_end - st.position + 1, capacity, READ_PIECE_BYTES, landed - st.buffered}));
    if (st.buffer_start + st.buffered > st.range_end) {
      // Every declared byte has arrived: taking the end of the body too lets the client keep
      // its connection for the next range instead of aborting a transfer it thinks is live.
      std::uint8_t end_probe = 0;
      WatchedWait wait(source);
      (void)platform::blocking_http_read(st.response, std::span<std::uint8_t>(&end_probe, 1));
      st.response.reset();
    }
  }

  if (!is_source_alive(source)) return -1;
  const std::uint64_t available = st.buffer_start + st.buffered - st.position;
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, available));
  std::memcpy(dest, st.buffer.get() + (st.position - st.buffer_start), count);
  st.position += count;
  return static_cast<ssize_t>(count);
}

}  // namespace

bool is_valid_video_token(std::string_view token) {
  if (token.size() < 40 || token.size() > 100) return false;
  return std::all_of(token.begin(), token.end(), [](char c) { return is_token_byte(static_cast<unsigned char>(c)); });
}

Result<std::string> build_stream_url(std::string_view service_origin, std::string_view token) {
  if (!is_valid_video_token(token)) return make_error(std::string(errors::kInvalidVideoToken));
  auto invalid_origin = [] { return make_error(std::string(errors::kInvalidVideoOrigin)); };
  auto parts = platform::url_parse(service_origin);
  if (!parts) return invalid_origin();
  if (parts->scheme != "https" || parts->host.empty() || has_user_info(service_origin)) return invalid_origin();
  return platform::url_origin_text(platform::url_origin(parts.value())) + "/api/video/stream/" + std::string(token);
}

ByteRange next_range(std::uint64_t position, std::uint64_t size) {
  const std::uint64_t wanted = position == 0 ? FIRST_RANGE_BYTES : RANGE_BYTES;
  const std::uint64_t length = std::min(wanted, size - position);
  return ByteRange{position, position + length - 1};
}

std::string range_header_value(const ByteRange& range) {
  return "bytes=" + std::to_string(range.first) + "-" + std::to_string(range.last);
}

std::string expected_content_range(const ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size);
}

// Faults never cross into the runtime: an unexpected one ends the session instead.
int media_open_cb(void* opaque, void** datap, std::uint64_t* sizep) {
  auto* source = static_cast<MediaSource*>(opaque);
  if (source == nullptr || datap == nullptr || sizep == nullptr) return -1;
  try {
    if (!is_source_alive(*source)) return -1;
    {
      auto guard = source->stream.mutex.lock();
      if (!guard.broken()) source->stream.value.position = 0;
    }
    *datap = source;
    *sizep = source->size;
    return 0;
  } catch (...) {
    source->active.store(false);
    return -1;
  }
}

ssize_t media_read_cb(void* opaque, unsigned char* buf, std::size_t len) {
  auto* source = static_cast<MediaSource*>(opaque);
  if (source == nullptr) return -1;
  try {
    return read_stream(*source, buf, len);
  } catch (...) {
    source->active.store(false);
    return -1;
  }
}

int media_seek_cb(void* opaque, std::uint64_t offset) {
  auto* source = static_cast<MediaSource*>(opaque);
  if (source == nullptr) return -1;
  try {
    if (!is_source_alive(*source) || offset > source->size) return -1;
    auto guard = source->stream.mutex.lock();
    if (guard.broken()) return -1;
    source->stream.value.position = offset;
    return 0;
  } catch (...) {
    source->active.store(false);
    return -1;
  }
}

// The source lives as long as its player; nothing to release per stream.
void media_close_cb(void*) {}

}  // namespace eq::video
