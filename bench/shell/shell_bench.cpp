// The command bridge's raw-bytes reply, driven through the real GTK shell.
//
//   eq_shell_bench reply [ROUNDS]  -- a page times a 100 KiB raw-bytes command reply against
//                                     fetching the same 100 KiB from the shell's local scheme,
//                                     in adjacent batches (both timed by the page's clock),
//                                     and the program prints the figures, the goal and
//                                     whether it was met.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "config/embedded_assets.h"
#include "platform/command.h"
#include "platform/os.h"
#include "shell_gtk/gtk_shell.h"

namespace {

using namespace eq;

// Builds a one-page app in memory, runs it in the GTK shell and lets the page do the timing.
// reply_bench packs the page, its script and a blob as brotli streams, then registers a handler
// for the two commands that the script invokes. native_video_frame answers with the blob's bytes;
// test_notification carries the finished report back as text, which the handler prints before it
// asks the shell to exit. The blob behind the command and the one behind the fetch are the same
// data, so the two sides move equal amounts.
std::vector<std::uint8_t> brotli_stored(const std::string& text);

// Gives the quoted form that a content security policy expects for a script hash. The 32 digest
// bytes become 44 base64 characters, and EVP_EncodeBlock adds a terminating zero that its return
// value leaves out, so 45 bytes of b64 are used.
std::string sha256_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// A brotli stream of uncompressed meta-blocks, so that the harness needs no encoder.
std::vector<std::uint8_t> brotli_stored(const std::string& text) {
  std::vector<std::uint8_t> out;
  // Window bits 16 (first bit 0), then uncompressed meta-blocks of at most 65536 bytes.
  std::uint64_t bits = 0;
  int nbits = 0;
  // Appends the low n bits of v, least significant bit first, as brotli orders them. v must fit in
  // n bits, or it would spill into the next field; fewer than 8 bits stay pending between calls.
  auto put = [&](std::uint64_t v, int n) {
    bits |= v << nbits;
    nbits += n;
    while (nbits >= 8) {
      out.push_back(static_cast<std::uint8_t>(bits & 0xff));
      bits >>= 8;
      nbits -= 8;
    }
  };
  auto flush_byte = [&] {
    // Pads with zero bits up to the byte boundary. The raw bytes of a block go straight into out,
    // so no bits may be pending before them.
    if (nbits > 0) put(0, 8 - nbits);
  };
  put(0, 1);  // WBITS = 16
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = std::min<std::size_t>(65536, text.size() - pos);
    put(0, 1);  // ISLAST = 0
    put(0, 2);  // MNIBBLES = 4
    // The length is stored less one, which lets 65536 fit in 16 bits as 65535. The 102400-byte
    // blob becomes blocks of 65536 and 36864 bytes, each with a 3-byte header once padded; a first
    // block of 5 bytes has the header 40 00 10 in hex.
    put(len - 1, 16);
    put(1, 1);  // ISUNCOMPRESSED
    flush_byte();
    out.insert(out.end(), text.begin() + pos, text.begin() + pos + len);
    pos += len;
  }
  // An empty last block closes the stream, since the data blocks are all marked as not last. After
  // a data block it is the single byte 03; for empty text the whole stream is the byte 06.
  put(1, 1);  // ISLAST
  put(1, 1);  // ISLASTEMPTY
  flush_byte();
  return out;
}

int reply_bench(int rounds) {
  // 102400 bytes: the script checks for this number in both loops, so a change of size must be
  // made there too.
  const std::string blob(100 * 1024, 'x');
  const std::string html =
      "<!doctype html><html><head><meta charset=utf-8><script type=module src=\"/assets/bench.js\"></script>"
      "</head><body>bench</body></html>";
  // After 20 untimed calls each way, a round times 20 command replies and then 20 fetches, so 200
  // rounds make 4000 timed calls of each kind. no-store keeps the timed fetches from being
  // answered by the HTTP cache. The ratio is below 1 when the command reply is the faster. A
  // failure is reported through the same command, with text that starts with "error".
  const std::string script = R"JS(
const api = window.__EMBERQUAINT__;
const rounds = Number(new URLSearchParams(location.search).get("rounds") || "200");
const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
const goal = 1.1;
async function run() {
  const ipc = [], local = [];
  for (let i = 0; i < 20; i++) { await api.invoke("native_video_frame", {}); await (await fetch("/assets/blob.bin")).arrayBuffer(); }
  // The page's clock is coarse: time batches and report the cost of one call.
  const batch = 20;
  for (let i = 0; i < rounds; i++) {
    let t = performance.now();
    for (let k = 0; k < batch; k++) {
      const b = await api.invoke("native_video_frame", {});
      if (b.byteLength !== 102400) throw new Error("wrong reply size " + b.byteLength);
    }
    ipc.push((performance.now() - t) / batch);
    t = performance.now();
    for (let k = 0; k < batch; k++) {
      const f = await (await fetch("/assets/blob.bin", { cache: "no-store" })).arrayBuffer();
      if (f.byteLength !== 102400) throw new Error("wrong fetch size");
    }
    local.push((performance.now() - t) / batch);
  }
  // Each round's two batches ran back to back: their ratio is steadier on a busy machine
  // than a ratio of two medians taken apart.
  const ratio = median(ipc.map((x, i) => x / local[i]));
  const ms = (x) => x.toFixed(3) + " ms";
  await api.invoke("test_notification", { locale: [
    `rounds: ${rounds} of ${batch} calls each way, 100 KiB`,
    `raw-bytes command reply: median ${ms(median(ipc))}, best ${ms(Math.min(...ipc))}`,
    `local scheme fetch:      median ${ms(median(local))}, best ${ms(Math.min(...local))}`,
    `ratio (best rounds): ${(Math.min(...ipc) / Math.min(...local)).toFixed(3)}`,
    `ratio command reply / local fetch (median of rounds): ${ratio.toFixed(3)} (goal: <= ${goal.toFixed(2)}) ${ratio <= goal ? "met" : "NOT MET"}`,
  ].join("\n") });
}
run().catch((e) => api.invoke("test_notification", { locale: "error: " + String(e) }));
)JS";
  config::EmbeddedAssets assets;
  assets.files.emplace_back("/index.html", brotli_stored(html));
  assets.files.emplace_back("/assets/bench.js", brotli_stored(script));
  assets.files.emplace_back("/assets/blob.bin", brotli_stored(blob));
  // Hashed from the plain script text, not from its brotli form.
  assets.global_script_hashes = {sha256_source(script)};
  assets.page_script_hashes = {{"/index.html", {}}};
  auto ctx = config::build_app_context(std::move(assets));
  // The page reads the round count back from this query string.
  ctx.config.windows[0].url = "index.html?rounds=" + std::to_string(rounds);
  ctx.config.windows[0].maximized = false;

  platform::ShellBuilder b;
  // The handler needs the shell, which is built only after the handler is handed over, so it
  // captures this pointer by reference and the pointer is filled in before the app runs. Like
  // blob, it is declared before the shell and so outlives it.
  platform::Shell* shell_ptr = nullptr;
  b.command_handler = [&](platform::CommandCall call) {
    if (call.name == "native_video_frame") {
      platform::command_reply_bytes(call, std::vector<std::uint8_t>(blob.begin(), blob.end()));
      return true;
    }
    if (call.name == "test_notification") {
      auto text = platform::command_read_text(call, "locale");
      std::printf("%s\n", text ? text->c_str() : "error: no result");
      // Flushed before the exit is asked for, so that the figures are out however the process
      // ends.
      std::fflush(stdout);
      platform::command_reply_null(call);
      // The status tells whether the measurement ran: a missed goal still gives 0, while missing
      // text or an error report gives 1.
      shell_ptr->shell_exit_app(text && !text->starts_with("error") ? 0 : 1);
      return true;
    }
    return false;
  };
  auto shell = eq::shell_gtk::gtk_shell_factory()(std::move(b), std::move(ctx));
  if (!shell) {
    std::fprintf(stderr, "shell: %s\n", shell.error().message.c_str());
    return 1;
  }
  shell_ptr = shell->get();
  return (*shell)->shell_run_app([](platform::Shell&, platform::RunEvent&) {});
}

}  // namespace

int main(int argc, char** argv) {
  eq::platform::process_set_arguments(argc, argv);
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "reply") return reply_bench(argc > 2 ? std::atoi(argv[2]) : 200);
  std::fprintf(stderr, "usage: eq_shell_bench reply [ROUNDS]\n");
  return 2;
}
