#include "shell_gtk/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <pthread.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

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
};

namespace {

// How long a later start whose link was closed without a verdict gives the copy to let go
// of its guard: a copy that is being ended closes its lock and its sockets in one step.
constexpr auto kEndingGrace = std::chrono::seconds(1);

bool try_lock(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

// A copy that said it is quitting ends soon; its guard is free then.
bool wait_for_lock(int fd, std::chrono::steady_clock::time_point deadline) {
  while (!try_lock(fd)) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool write_byte(GSocketConnection* conn, char byte) {
  gsize n = 0;
  return g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(conn)), &byte, 1, &n, nullptr, nullptr) &&
         n == 1;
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
    // The service is stopped on its own thread; the cancelled accept completes before the
    // thread's loop ends.
    GSource* stop = g_idle_source_new();
    g_source_set_callback(
        stop,
        +[](gpointer self) -> gboolean {
          auto* guard = static_cast<SingleInstance*>(self);
          g_socket_service_stop(guard->service_);
          GSource* quit = g_idle_source_new();
          g_source_set_priority(quit, G_PRIORITY_LOW);
          g_source_set_callback(
              quit,
              +[](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
              },
              guard->accept_loop_, nullptr);
          g_source_attach(quit, guard->accept_context_);
          g_source_unref(quit);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(stop, accept_context_);
    g_source_unref(stop);
    accept_thread_.join();
  }
  if (service_) {
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    unlink(socket_path_.c_str());
  }
  if (accept_loop_) g_main_loop_unref(accept_loop_);
  if (accept_context_) g_main_context_unref(accept_context_);
  if (lock_fd_ >= 0) close(lock_fd_);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::hold(int fd, const std::string& socket_path) {
  std::unique_ptr<SingleInstance> guard(new SingleInstance());
  guard->lock_fd_ = fd;
  guard->socket_path_ = socket_path;
  // Whatever socket is left is a dead copy's: this process holds the lock.
  unlink(socket_path.c_str());
  guard->service_ = g_threaded_socket_service_new(2);
  // It starts accepting on its own thread, below.
  g_socket_service_stop(guard->service_);
  GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
  GError* e = nullptr;
  mode_t old_mask = umask(0077);
  gboolean bound = g_socket_listener_add_address(G_SOCKET_LISTENER(guard->service_), address, G_SOCKET_TYPE_STREAM,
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
  if (try_lock(fd)) return hold(fd, socket_path);
  int lock_errno = errno;
  if (lock_errno != EWOULDBLOCK) {
    close(fd);
    return make_error(std::string("cannot take the single-copy lock: ") + std::strerror(lock_errno));
  }

  // Another copy holds the lock. It binds its socket right after taking the lock and says at
  // once that it has the hand-over; a copy that does not within a few seconds is hung or has
  // lost its socket, and waiting longer helps nobody. Its verdict may take longer: it comes
  // once its event loop has taken the hand-over.
  const std::string message = encode_handover(mine);
  std::string last_error = "no answer";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHandoverWaitSeconds);
  auto seconds_left = [&deadline] {
    auto left = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<guint>(std::max<long long>(left, 1));
  };
  while (std::chrono::steady_clock::now() < deadline) {
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, seconds_left());
    GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
    GError* e = nullptr;
    GSocketConnection* conn = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &e);
    g_object_unref(address);
    g_object_unref(client);
    if (conn) {
      GSocket* socket = g_socket_connection_get_socket(conn);
      g_socket_set_timeout(socket, seconds_left());
      std::string framed;
      put_u32(framed, static_cast<std::uint32_t>(message.size()));
      framed += message;
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
      GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn));
      gsize n = 0;
      char answer = 0;
      bool answered = g_output_stream_write_all(out, framed.data(), framed.size(), &n, nullptr, &e) &&
                      g_input_stream_read_all(in, &answer, 1, &n, nullptr, &e) && n == 1;
      if (answered && answer == kReceived) {
        g_socket_set_timeout(socket, kVerdictWaitSeconds);
        answered = g_input_stream_read_all(in, &answer, 1, &n, nullptr, &e) && n == 1;
      }
      if (answered && answer != kAck && answer != kLeaving) last_error = "the running copy refused the hand-over";
      if (!answered && !e) last_error = "the running copy closed the connection";
      const bool timed_out = e && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
      if (e) last_error = error_text(e);
      g_object_unref(conn);
      if (answered && answer == kAck) {
        close(fd);
        outcome = GuardOutcome::HandedOver;
        return std::unique_ptr<SingleInstance>();
      }
      // A quitting copy took nothing: this start becomes the running copy once it has gone.
      if (answered && answer == kLeaving) {
        if (wait_for_lock(fd, std::chrono::steady_clock::now() + std::chrono::seconds(kLeavingWaitSeconds)))
          return hold(fd, socket_path);
        last_error = "it was quitting but has not ended";
        break;
      }
      // A link that ends without a verdict (closed or reset, not timed out) is a copy that
      // ended while it had it, killed say: its guard is free then, or within moments as the
      // kernel closes the rest of its files.
      if (!answered && !timed_out &&
          wait_for_lock(fd, std::max(deadline, std::chrono::steady_clock::now() + kEndingGrace)))
        return hold(fd, socket_path);
      break;
    }
    last_error = error_text(e);
    // The copy may have ended since the lock was tried: its socket is gone then, and so is
    // its lock.
    if (try_lock(fd)) return hold(fd, socket_path);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  close(fd);
  outcome = GuardOutcome::NotAnswering;
  return make_error("a copy is already running but not answering (" + last_error + ")");
}

void SingleInstance::answer() {
  // The handler's state is shared with the service: a connection still being answered while
  // the guard goes finds it gone and answers that this copy is quitting.
  g_signal_connect_data(
      service_, "run",
      G_CALLBACK(+[](GThreadedSocketService*, GSocketConnection* conn, GObject*, gpointer data) -> gboolean {
        auto& listener = **static_cast<std::shared_ptr<Listener>*>(data);
        GSocket* socket = g_socket_connection_get_socket(conn);
        // Only copies run by the same user may hand over.
        GCredentials* creds = g_socket_get_credentials(socket, nullptr);
        bool same_user = creds && g_credentials_get_unix_user(creds, nullptr) == getuid();
        if (creds) g_object_unref(creds);
        if (!same_user) return TRUE;
        g_socket_set_timeout(socket, 10);
        auto body = read_message(g_io_stream_get_input_stream(G_IO_STREAM(conn)));
        if (!body) return TRUE;
        auto handover = decode_handover(*body);
        if (!handover) return TRUE;
        // A later start that gave up waiting has told its user that its link was not taken:
        // it is not opened behind their back.
        auto given_up = [socket] { return (g_socket_condition_check(socket, G_IO_HUP) & G_IO_HUP) != 0; };
        if (given_up() || !write_byte(conn, kReceived)) return TRUE;
        // The copy may still be starting: its hook comes once its shell is built.
        std::shared_ptr<const Deliver> deliver;
        {
          std::unique_lock lock(listener.mutex);
          listener.changed.wait(lock, [&] { return listener.deliver || listener.gone; });
          deliver = listener.deliver;
        }
        // Confirmed only once the loop has taken it: a copy that is quitting (or whose loop
        // has ended) would drop it, and its later start would end believing it handed over.
        write_byte(conn, deliver && (*deliver)(std::move(*handover), given_up) ? kAck : kLeaving);
        return TRUE;
      }),
      new std::shared_ptr<Listener>(listener_),
      +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Listener>*>(data); }, GConnectFlags(0));
  accept_context_ = g_main_context_new();
  accept_loop_ = g_main_loop_new(accept_context_, FALSE);
  accept_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "eq-single-copy");
    g_main_context_push_thread_default(accept_context_);
    // Accepting runs in the thread-default context of the thread that starts the service.
    g_socket_service_start(service_);
    g_main_loop_run(accept_loop_);
    while (g_main_context_iteration(accept_context_, FALSE)) {
    }
    g_main_context_pop_thread_default(accept_context_);
  });
}

void SingleInstance::listen(Deliver deliver) {
  {
    std::lock_guard lock(listener_->mutex);
    listener_->deliver = std::make_shared<const Deliver>(std::move(deliver));
  }
  listener_->changed.notify_all();
}

}  // namespace eq::shell_gtk
