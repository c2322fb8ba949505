/*
 * Runs a Python test service as a child process and drives it over two pipes: a command is one
 * line of JSON on the child's standard input, its answer one line on the child's standard output.
 * start() spawns the child, waits for its ready line and takes the port from it; stop() closes the
 * input and reaps the child. The methods that set up routes or read the request log send their
 * line through command() and hand the answer to parse_answer, which throws on a refusal. Answers
 * carry no tag naming their command, so each must be read before the next command goes out.
 */
#include "test_service_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

extern char** environ;

namespace eq::test {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Header values are bytes; the service reads each JSON code point up to 0xFF as one byte.
std::string bytes_as_latin1_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // A byte from 0x80 up becomes two: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The reverse of bytes_as_latin1_utf8, for text whose code points stay within 0xFF; the cast keeps
// just the low eight bits.
std::string latin1_utf8_as_bytes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    // 0xC3 0xA9 turns back into (3 << 6) | 0x29 = 0xE9. ASCII, and a lead byte with nothing after
    // it, passes through unchanged.
    if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
      out.push_back(static_cast<char>(((c & 0x1F) << 6) | (text[i + 1] & 0x3F)));
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size, not i < size - 2, because the unsigned subtraction would wrap for
  // inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], kB64[v & 63]};
  }
  // One or two bytes remain; they sit at the top of the 24 bits, and padding fills the group. "M"
  // (0x4D) gives indexes 19 and 16, so "TQ==".
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], '='};
  }
  return out;
}

std::string base64_decode(std::string_view in) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : in) {
    const char* p = std::strchr(kB64, c);
    // strchr also finds the table's terminating zero, so a zero byte needs its own test. Padding
    // and characters outside the alphabet are skipped.
    if (c == '=' || c == '\0' || p == nullptr) continue;
    v = (v << 6) | static_cast<unsigned>(p - kB64);
    bits += 6;
    // A byte goes out as soon as eight bits are there. For "TQ==" twelve bits arrive, the upper
    // eight give 0x4D, and the last four are dropped. Older bits shifted off the top of v have
    // already been written.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((v >> bits) & 0xFF));
    }
  }
  return out;
}

// Writes one reply as a JSON object. Optional fields without a value, false flags and zero numbers
// are left out, so the service sees just what the test set.
void write_reply(Writer& w, const ServiceReply& r) {
  w.StartObject();
  if (r.status) {
    w.Key("status");
    w.Int(*r.status);
  }
  // An array of pairs instead of an object, so that order and repeated header names survive.
  w.Key("headers");
  w.StartArray();
  for (const auto& [name, value] : r.headers) {
    w.StartArray();
    w.String(name.c_str());
    std::string v = bytes_as_latin1_utf8(value);
    // The explicit length keeps a value with a zero byte whole.
    w.String(v.c_str(), static_cast<rapidjson::SizeType>(v.size()));
    w.EndArray();
  }
  w.EndArray();
  if (r.body) {
    w.Key("body_b64");
    w.String(base64_encode(*r.body).c_str());
  }
  if (r.body_size) {
    w.Key("body_size");
    w.Uint64(*r.body_size);
  }
  if (r.body_file) {
    w.Key("body_file");
    w.String(r.body_file->c_str());
  }
  auto flag = [&](const char* key, bool value) {
    if (value) {
      w.Key(key);
      w.Bool(true);
    }
  };
  flag("ranged", r.ranged);
  flag("ignore_range", r.ignore_range);
  flag("chunked", r.chunked);
  flag("close", r.close);
  flag("hold", r.hold);
  flag("body_hold", r.body_hold);
  auto text = [&](const char* key, const std::optional<std::string>& value) {
    if (value) {
      w.Key(key);
      std::string v = bytes_as_latin1_utf8(*value);
      w.String(v.c_str(), static_cast<rapidjson::SizeType>(v.size()));
    }
  };
  text("content_range", r.content_range);
  text("content_length", r.content_length);
  text("redirect", r.redirect);
  auto number = [&](const char* key, std::uint64_t value) {
    if (value) {
      w.Key(key);
      w.Uint64(value);
    }
  };
  number("delay_ms", r.delay_ms);
  number("body_delay_ms", r.body_delay_ms);
  number("chunk_delay_ms", r.chunk_delay_ms);
  if (r.chunk_size) number("chunk_size", *r.chunk_size);
  // Not sent through number(), which drops a zero: a break_after of 0 still reaches the service.
  if (r.break_after) {
    w.Key("break_after");
    w.Uint64(*r.break_after);
  }
  w.EndObject();
}

rapidjson::Document parse_answer(const std::string& line) {
  rapidjson::Document doc;
  doc.Parse(line.c_str(), line.size());
  if (doc.HasParseError() || !doc.IsObject()) throw std::runtime_error("test service: bad answer: " + line);
  if (!doc.HasMember("ok") || !doc["ok"].GetBool()) throw std::runtime_error("test service refused: " + line);
  return doc;
}

}  // namespace

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // The lengths must match first, since std::equal reads as many characters of name as k has.
    // The first match wins when a header is repeated.
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return v;
  }
  return std::nullopt;
}

TestService::~TestService() { stop(); }

std::string TestService::ca_dir() { return EQ_TEST_CA_DIR; }
std::string TestService::ca_file() { return ca_dir() + "/ca.pem"; }
std::string TestService::origin() const { return "https://localhost:" + std::to_string(port_); }

void TestService::start(const Options& options) {
  if (running()) throw std::runtime_error("test service already running");
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps these descriptors out of other child processes. One that held a copy of
  // the input's write end would keep the service from seeing end of input in stop(). The
  // duplicates made below as 0 and 1 don't carry the flag.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("test service: pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // Local strings, because argv needs writable character pointers that stay valid until
  // posix_spawn returns.
  std::string python = EQ_TEST_PYTHON, script = EQ_TEST_SERVICE_SCRIPT;
  std::string cert = ca_dir() + "/" + options.certificate + ".pem";
  std::string key = ca_dir() + "/" + options.certificate + ".key";
  std::string port = std::to_string(options.port);
  std::vector<char*> argv = {python.data(), script.data(), const_cast<char*>("--cert"), cert.data(),
                             const_cast<char*>("--key"), key.data(), const_cast<char*>("--port"), port.data(),
                             nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends. With its own copy of out_pipe[1] open, read_line would get
  // no end of file when the child dies.
  close(in_pipe[0]);
  close(out_pipe[1]);
  // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    throw std::runtime_error(std::string("test service: cannot start python: ") + std::strerror(rc));
  }
  // Set before the first read, so that stop() can clean up if the ready line fails to come. Text
  // left from an earlier run must go too, or it would be taken for that line.
  pid_ = pid;
  to_child_ = in_pipe[1];
  from_child_ = out_pipe[0];
  pending_.clear();
  std::string ready;
  try {
    ready = read_line(std::chrono::seconds(60));
  } catch (...) {
    stop();
    throw;
  }
  rapidjson::Document doc;
  doc.Parse(ready.c_str(), ready.size());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("ready")) {
    stop();
    throw std::runtime_error("test service did not come up: " + ready);
  }
  port_ = doc["port"].GetInt();
  // Set only once the port is known; stop() leaves the variable in place.
  if (options.service_origin) setenv("EQ_SERVICE_ORIGIN", origin().c_str(), 1);
}

void TestService::stop() {
  if (!running()) return;
  if (to_child_ >= 0) {
    close(to_child_);  // end of its input: it shuts down
    to_child_ = -1;
  }
  int status = 0;
  // Up to 500 polls 10 ms apart, about 5 s, for the child to end by itself. waitpid returns 0
  // while it still runs.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // pid_ is still positive only if the child was not reaped above, so the kill cannot hit a reused
  // process number.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Closed last, so that output the child writes while shutting down still has a reader.
  if (from_child_ >= 0) close(from_child_);
  from_child_ = -1;
}

std::string TestService::read_line(std::chrono::milliseconds timeout) {
  // One deadline for the whole call: interrupted waits and partial lines don't extend it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      // One read may bring part of a line or more than a line; the rest stays in pending_ for the
      // next call.
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("test service: no answer in time");
    pollfd p{from_child_, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // On a timeout poll returns 0, and the check of the time left then throws.
    if (n <= 0) continue;
    char buf[65536];
    ssize_t got = read(from_child_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes means end of file: the child has closed its output.
    if (got <= 0) throw std::runtime_error("test service ended unexpectedly");
    pending_.append(buf, static_cast<std::size_t>(got));
  }
}

// json_line must hold no line break of its own, since the break ends the command. The rapidjson
// writer escapes those inside strings.
std::string TestService::command(const std::string& json_line) {
  if (!running()) throw std::runtime_error("test service not running");
  std::string line = json_line + "\n";
  std::size_t off = 0;
  // A pipe may take just part of a long line, such as a route with a large body, so the loop goes
  // on from off.
  while (off < line.size()) {
    ssize_t n = write(to_child_, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("test service: cannot send a command");
    off += static_cast<std::size_t>(n);
  }
  // The timeout sent with a wait command has to stay below these 120 s, or this side gives up
  // before the service answers.
  return read_line(std::chrono::seconds(120));
}

void TestService::route(const std::string& method, const std::string& path, const std::vector<ServiceReply>& replies,
                        bool prefix) {
  rapidjson::StringBuffer sb;
  Writer w(sb);
  w.StartObject();
  w.Key("cmd");
  w.String("route");
  w.Key("method");
  w.String(method.c_str());
  w.Key("path");
  w.String(path.c_str());
  w.Key("prefix");
  w.Bool(prefix);
  w.Key("replies");
  w.StartArray();
  for (const auto& r : replies) write_reply(w, r);
  w.EndArray();
  w.EndObject();
  parse_answer(command(sb.GetString()));
}

void TestService::static_folder(const std::string& url_prefix, const std::string& dir) {
  rapidjson::StringBuffer sb;
  Writer w(sb);
  w.StartObject();
  w.Key("cmd");
  w.String("static");
  w.Key("prefix");
  w.String(url_prefix.c_str());
  w.Key("dir");
  w.String(dir.c_str());
  w.EndObject();
  parse_answer(command(sb.GetString()));
}

std::vector<LoggedRequest> TestService::requests(const std::string& path_prefix) {
  rapidjson::StringBuffer sb;
  Writer w(sb);
  w.StartObject();
  w.Key("cmd");
  w.String("requests");
  w.Key("path");
  w.String(path_prefix.c_str());
  w.EndObject();
  auto doc = parse_answer(command(sb.GetString()));
  std::vector<LoggedRequest> out;
  for (const auto& r : doc["requests"].GetArray()) {
    LoggedRequest req;
    req.method = r["method"].GetString();
    req.version = r["version"].GetString();
    req.target = r["target"].GetString();
    req.path = r["path"].GetString();
    for (const auto& h : r["headers"].GetArray()) {
      // The length is passed along, so a value with a zero byte isn't cut short. Values and bodies
      // are decoded back to the raw bytes of the request.
      std::string value(h[1].GetString(), h[1].GetStringLength());
      req.headers.emplace_back(h[0].GetString(), latin1_utf8_as_bytes(value));
    }
    req.body = base64_decode(r["body_b64"].GetString());
    req.t_ms = r["t_ms"].GetInt64();
    out.push_back(std::move(req));
  }
  return out;
}

// The waiting is done by the service; this thread blocks in command() until the answer comes.
// Callers should compare the returned count with the one they asked for.
std::size_t TestService::wait_for_requests(std::size_t count, const std::string& path_prefix,
                                           std::chrono::milliseconds timeout) {
  rapidjson::StringBuffer sb;
  Writer w(sb);
  w.StartObject();
  w.Key("cmd");
  w.String("wait_requests");
  w.Key("count");
  w.Uint64(count);
  w.Key("path");
  w.String(path_prefix.c_str());
  w.Key("timeout_ms");
  w.Int64(timeout.count());
  w.EndObject();
  auto doc = parse_answer(command(sb.GetString()));
  return doc["count"].GetUint64();
}

std::size_t TestService::wait_held(std::size_t count, std::chrono::milliseconds timeout) {
  // Put together by hand, as both values are integers and need no escaping: 2 and 500 ms give
  // {"cmd":"wait_held","count":2,"timeout_ms":500}.
  auto doc = parse_answer(command(R"({"cmd":"wait_held","count":)" + std::to_string(count) +
                                  R"(,"timeout_ms":)" + std::to_string(timeout.count()) + "}"));
  return doc["count"].GetUint64();
}

void TestService::release() { parse_answer(command(R"({"cmd":"release"})")); }

void TestService::clear_requests() { parse_answer(command(R"({"cmd":"clear_requests"})")); }
void TestService::reset() { parse_answer(command(R"({"cmd":"reset"})")); }

std::string TestService::release_status_path(const std::string& token) {
  return "/api/viewer-release-status/" + token;
}
std::string TestService::download_path(const std::string& token) { return "/api/viewer-download/" + token; }
std::string TestService::video_stream_path(const std::string& token) { return "/api/video/stream/" + token; }

void TestService::release_status(const std::string& token, const std::vector<ServiceReply>& replies) {
  route("POST", release_status_path(token), replies);
}
void TestService::download(const std::string& token, const ServiceReply& reply) {
  route("POST", download_path(token), reply);
}
// Taken by value, because the ranged flag is switched on here whatever the caller set.
void TestService::video_stream(const std::string& token, ServiceReply reply) {
  reply.ranged = true;
  route("GET", video_stream_path(token), reply);  // HEAD takes the GET route
}

// Each byte depends only on its absolute position, so the expected bytes of any range can be made
// without the whole body: offset 250, length 3 gives 250, 0, 1. As 251 is not a power of two, data
// shifted by 256 bytes or another such block size doesn't match.
std::string TestService::pattern(std::uint64_t offset, std::size_t length) {
  std::string out(length, '\0');
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>((offset + i) % 251);
  return out;
}

}  // namespace eq::test
