#include "shell_gtk/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <pthread.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include "platform/os.h"

namespace eq::shell_gtk {

namespace {

constexpr std::string_view kMagic = "EQH1";
// The running copy's answers: it has read the hand-over (at once), and then its verdict: it
// took the hand-over, or it is quitting and took nothing.
constexpr char kReceived = 0x16;
constexpr char kAck = 0x06;
constexpr char kLeaving = 0x15;

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool get_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

bool get_text(std::string_view& in, std::string& out) {
  std::uint32_t n = 0;
  if (!get_u32(in, n) || in.size() < n) return false;
  out.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

std::string error_text(GError* e) {
  std::string s = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return s;
}

// Reads the whole message: the total length first, then the body; refuses oversize.
Result<std::string> read_message(GInputStream* in) {
  char header[4];
  gsize got = 0;
  GError* e = nullptr;
  if (!g_input_stream_read_all(in, header, sizeof header, &got, nullptr, &e) || got != sizeof header)
    return make_error("hand-over cut short: " + error_text(e));
  std::string_view hv(header, sizeof header);
  std::uint32_t total = 0;
  get_u32(hv, total);
  if (total > kMaxHandoverBytes) return make_error("hand-over too large");
  std::string body(total, '\0');
  if (!g_input_stream_read_all(in, body.data(), body.size(), &got, nullptr, &e) || got != body.size())
    return make_error("hand-over cut short: " + error_text(e));
  return body;
}

}  // namespace

std::string encode_handover(const Handover& h) {
  std::string out(kMagic);
  put_u32(out, static_cast<std::uint32_t>(h.working_directory.size()));
  out += h.working_directory;
  put_u32(out, static_cast<std::uint32_t>(h.arguments.size()));
  for (const auto& a : h.arguments) {
    put_u32(out, static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  return out;
}

Result<Handover> decode_handover(std::string_view in) {
  if (in.size() > kMaxHandoverBytes) return make_error("hand-over too large");
  if (in.substr(0, kMagic.size()) != kMagic) return make_error("not a hand-over");
  in.remove_prefix(kMagic.size());
  Handover h;
  if (!get_text(in, h.working_directory)) return make_error("hand-over cut short");
  std::uint32_t count = 0;
  if (!get_u32(in, count) || count > in.size() / 4) return make_error("hand-over cut short");
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string a;
    if (!get_text(in, a)) return make_error("hand-over cut short");
    h.arguments.push_back(std::move(a));
  }
  if (!in.empty()) return make_error("hand-over has trailing bytes");
  return h;
}

struct SingleInstance::Listener {
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<const Deliver> deliver;  // GUARDED_BY(mutex); set by listen
  bool gone = false;                       // GUARDED_BY(mutex); the guard is going
  // Later starts go to the hook in the order in which they were accepted: each takes the
  // next ticket, and waits until `turn` is its own.
  std::uint64_t turn = 0;  // GUARDED_BY(mutex)
};

// One accepted later start, answered on its own thread. The connection is kept until the
// thread is joined, so that the guard can cut a read that stalls.
struct SingleInstance::Link {
  GSocketConnection* connection = nullptr;
  std::thread thread;
  std::atomic<bool> finished{false};
  ~Link() {
    if (thread.joinable()) thread.join();
    g_object_unref(connection);
  }
};

namespace {

bool try_lock(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool write_byte(GSocketConnection* conn, char byte) {
  gsize n = 0;
  return g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(conn)), &byte, 1, &n, nullptr, nullptr) &&
         n == 1;
}

// Reads a later start's hand-over and says at once that it arrived; nothing when the peer
// is not this user's, sends something else, or has given up already.
std::optional<Handover> receive(GSocketConnection* conn) {
  GSocket* socket = g_socket_connection_get_socket(conn);
  // Only copies run by the same user may hand over.
  GCredentials* creds = g_socket_get_credentials(socket, nullptr);
  const bool same_user = creds && g_credentials_get_unix_user(creds, nullptr) == getuid();
  if (creds) g_object_unref(creds);
  if (!same_user) return std::nullopt;
  g_socket_set_timeout(socket, 10);
  auto body = read_message(g_io_stream_get_input_stream(G_IO_STREAM(conn)));
  if (!body) return std::nullopt;
  auto handover = decode_handover(*body);
  if (!handover) return std::nullopt;
  if ((g_socket_condition_check(socket, G_IO_HUP) & G_IO_HUP) || !write_byte(conn, kReceived)) return std::nullopt;
  return std::move(*handover);
}

// How one attempt to hand over ended.
enum class Reply {
  Taken,      // the running copy took it
  Leaving,    // the running copy is quitting and took nothing
  Closed,     // the link ended without a verdict: the copy is going (or was ended)
  NoCopy,     // nothing listens on the socket (yet, or any more)
  TimedOut,   // the copy did not answer in time
  Refused,    // an answer that is none of the above
};

struct Attempt {
  Reply reply;
  std::string error;
};

Attempt hand_over_once(const std::string& socket_path, const std::string& framed, guint answer_seconds) {
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, answer_seconds);
  GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
  GError* e = nullptr;
  GSocketConnection* conn = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &e);
  g_object_unref(address);
  g_object_unref(client);
  if (!conn) return {Reply::NoCopy, error_text(e)};
  GSocket* socket = g_socket_connection_get_socket(conn);
  g_socket_set_timeout(socket, answer_seconds);
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn));
  gsize n = 0;
  char answer = 0;
  bool answered = g_output_stream_write_all(out, framed.data(), framed.size(), &n, nullptr, &e) &&
                  g_input_stream_read_all(in, &answer, 1, &n, nullptr, &e) && n == 1;
  // It has the hand-over; its verdict comes once its event loop has taken it.
  if (answered && answer == kReceived) {
    g_socket_set_timeout(socket, kVerdictWaitSeconds);
    answered = g_input_stream_read_all(in, &answer, 1, &n, nullptr, &e) && n == 1;
  }
  g_object_unref(conn);
  if (answered) {
    if (answer == kAck) return {Reply::Taken, {}};
    if (answer == kLeaving) return {Reply::Leaving, {}};
    return {Reply::Refused, "the running copy refused the hand-over"};
  }
  if (!e) return {Reply::Closed, "the running copy closed the connection"};
  const bool timed_out = g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  return {timed_out ? Reply::TimedOut : Reply::Closed, error_text(e)};
}

}  // namespace

SingleInstance::SingleInstance() : listener_(std::make_shared<Listener>()) {}

SingleInstance::~SingleInstance() {
  {
    std::lock_guard lock(listener_->mutex);
    listener_->deliver.reset();
    listener_->gone = true;
  }
  listener_->changed.notify_all();
  if (accept_thread_.joinable()) {
    g_cancellable_cancel(stop_accepting_);
    accept_thread_.join();
  }
  // Later starts that are still queued find the link reset, and try again.
  if (socket_listener_) {
    g_socket_listener_close(socket_listener_);
    g_object_unref(socket_listener_);
    unlink(socket_path_.c_str());
  }
  // Those still being read end now; those waiting for the hook are told that this copy is
  // quitting.
  for (auto& link : links_) ::shutdown(g_socket_get_fd(g_socket_connection_get_socket(link->connection)), SHUT_RD);
  links_.clear();
  if (stop_accepting_) g_object_unref(stop_accepting_);
  // Last: a later start that waits for this copy to go takes the guard once it is free.
  if (lock_fd_ >= 0) close(lock_fd_);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::hold(int fd, const std::string& socket_path) {
  std::unique_ptr<SingleInstance> guard(new SingleInstance());
  guard->lock_fd_ = fd;
  guard->socket_path_ = socket_path;
  // Whatever socket is left is a dead copy's: this process holds the lock.
  unlink(socket_path.c_str());
  guard->socket_listener_ = g_socket_listener_new();
  GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
  GError* e = nullptr;
  mode_t old_mask = umask(0077);
  gboolean bound = g_socket_listener_add_address(guard->socket_listener_, address, G_SOCKET_TYPE_STREAM,
                                                 G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &e);
  umask(old_mask);
  g_object_unref(address);
  if (!bound) return make_error("cannot listen for later copies: " + error_text(e));
  guard->answer();
  return guard;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& runtime_dir,
                                                                const std::string& app_identifier,
                                                                const Handover& mine, GuardOutcome& outcome) {
  outcome = GuardOutcome::Held;
  if (g_mkdir_with_parents(runtime_dir.c_str(), 0700) != 0)
    return make_error("cannot create the runtime folder " + runtime_dir + ": " + std::strerror(errno));
  const std::string lock_path = runtime_dir + "/" + app_identifier + ".lock";
  const std::string socket_path = runtime_dir + "/" + app_identifier + ".sock";
  if (socket_path.size() >= sizeof(sockaddr_un{}.sun_path))
    return make_error("the single-copy socket path is too long: " + socket_path);

  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return make_error("cannot open the single-copy lock " + lock_path + ": " + std::strerror(errno));

  // Another copy holds the lock. It binds its socket right after taking the lock and says at
  // once that it has the hand-over; a copy that does not within a few seconds is hung or has
  // lost its socket, and waiting longer helps nobody. Its verdict may take longer: it comes
  // once its event loop has taken the hand-over.
  std::string framed;
  {
    const std::string message = encode_handover(mine);
    put_u32(framed, static_cast<std::uint32_t>(message.size()));
    framed += message;
  }
  using Clock = std::chrono::steady_clock;
  std::string last_error = "no answer";
  auto deadline = Clock::now() + std::chrono::seconds(kHandoverWaitSeconds);
  // Set once the copy is seen going: from then on the later start waits for whichever copy
  // holds the guard next, or takes it itself.
  bool copy_going = false;
  bool told_quitting = false;
  for (;;) {
    if (try_lock(fd)) return hold(fd, socket_path);
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const int lock_errno = errno;
      close(fd);
      return make_error(std::string("cannot take the single-copy lock: ") + std::strerror(lock_errno));
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    const auto answer_seconds = std::clamp<long long>(std::chrono::ceil<std::chrono::seconds>(left).count(), 1,
                                                      kHandoverWaitSeconds);
    const Attempt attempt = hand_over_once(socket_path, framed, static_cast<guint>(answer_seconds));
    if (!attempt.error.empty()) last_error = attempt.error;
    if (attempt.reply == Reply::Taken) {
      close(fd);
      outcome = GuardOutcome::HandedOver;
      return std::unique_ptr<SingleInstance>();
    }
    if (attempt.reply == Reply::Refused) break;
    // A copy whose event loop has not given its verdict in all that time is blocked.
    if (attempt.reply == Reply::TimedOut && !copy_going) break;
    if (attempt.reply == Reply::Leaving && !told_quitting) {
      told_quitting = true;
      platform::log_to_stderr(std::string(kQuittingNotice));
    }
    // The copy is going: a quitting copy ends soon, one that closed the link without a
    // verdict was ended (killed, say) or is letting go of its guard. Whoever takes the guard
    // next may be another later start; this one hands over to it, or takes the guard itself.
    if (!copy_going && (attempt.reply == Reply::Leaving || attempt.reply == Reply::Closed)) {
      copy_going = true;
      deadline = Clock::now() + std::chrono::seconds(kLeavingWaitSeconds);
      last_error = "it was quitting but no copy took over";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt.reply == Reply::NoCopy ? 50 : 100));
  }
  close(fd);
  outcome = GuardOutcome::NotAnswering;
  return make_error("a copy is already running but not answering (" + last_error + ")");
}

void SingleInstance::answer() {
  stop_accepting_ = g_cancellable_new();
  accept_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "eq-single-copy");
    accept_loop();
  });
}

void SingleInstance::accept_loop() {
  std::uint64_t next_ticket = 0;
  for (;;) {
    GError* e = nullptr;
    GSocketConnection* conn = g_socket_listener_accept(socket_listener_, nullptr, stop_accepting_, &e);
    if (!conn) {
      const bool stopped = g_cancellable_is_cancelled(stop_accepting_);
      if (e) g_error_free(e);
      if (stopped) return;
      // Out of descriptors, say: try again shortly rather than spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    std::erase_if(links_, [](const std::unique_ptr<Link>& link) { return link->finished.load(); });
    auto link = std::make_unique<Link>();
    link->connection = conn;
    Link* self = link.get();
    link->thread = std::thread([listener = listener_, self, ticket = next_ticket++] {
      pthread_setname_np(pthread_self(), "eq-handover");
      GSocketConnection* conn = self->connection;
      GSocket* socket = g_socket_connection_get_socket(conn);
      std::optional<Handover> handover = receive(conn);
      // A later start that gave up waiting has told its user that its link was not taken:
      // it is not opened behind their back.
      auto given_up = [socket] { return (g_socket_condition_check(socket, G_IO_HUP) & G_IO_HUP) != 0; };
      // Its turn comes after every start accepted before it, also when it has nothing to
      // hand over; the copy may still be starting, and its hook comes once its shell is built.
      std::shared_ptr<const Deliver> deliver;
      {
        std::unique_lock lock(listener->mutex);
        listener->changed.wait(lock, [&] {
          return listener->gone || (listener->turn == ticket && (listener->deliver || !handover));
        });
        deliver = listener->deliver;
      }
      // Confirmed only once the loop has taken it: a copy that is quitting (or whose loop
      // has ended) would drop it, and its later start would end believing it handed over.
      const bool taken = handover && deliver && (*deliver)(std::move(*handover), given_up);
      {
        std::lock_guard lock(listener->mutex);
        if (listener->turn == ticket) ++listener->turn;
      }
      listener->changed.notify_all();
      if (handover) write_byte(conn, taken ? kAck : kLeaving);
      self->finished = true;
    });
    links_.push_back(std::move(link));
  }
}

void SingleInstance::listen(Deliver deliver) {
  {
    std::lock_guard lock(listener_->mutex);
    listener_->deliver = std::make_shared<const Deliver>(std::move(deliver));
  }
  listener_->changed.notify_all();
}

}  // namespace eq::shell_gtk
