// One approved-file download from the running loopback service, timed, with the process's
// peak memory. Used by run_http_bench.sh, which starts the service and compares with curl.
// The saved file stays in FOLDER: the caller removes it outside the timed run, as it does
// curl's.
//   eq_http_bench TOKEN FOLDER
// Prints: seconds=<s> bytes=<n> peak_rss_kib=<k>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "config/app_context.h"
#include "lib/approved_download.h"
#include "lib/viewer.h"
#include "platform/runtime.h"
#include "shell_headless/headless_shell.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TOKEN FOLDER\n", argv[0]);
    return 2;
  }
  const std::string token = argv[1], folder = argv[2];
  eq::headless::HeadlessShell shell;
  eq::Viewer viewer;  // after the shell: it goes first
  const std::string proof(43, 'b');
  auto start = std::chrono::steady_clock::now();
  const std::string email = "bench@example.com", viewer_proof = proof + ".x";
  auto download = [&]() -> eq::platform::Task<std::optional<eq::Result<eq::DownloadResult>>> {
    co_return co_await eq::perform_approved_download(viewer, shell, token, email, viewer_proof);
  };
  auto done = asio::co_spawn(viewer.runtime().workers().get_executor(), download, asio::use_future);
  if (!shell.run_until([&] { return shell.pending_folder_pickers() > 0; }, std::chrono::seconds(30))) return 1;
  shell.answer_folder_picker(folder);
  auto result = *done.get();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "download failed: %s\n", result.error().message.c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.3f bytes=%llu peak_rss_kib=%ld\n", seconds,
              static_cast<unsigned long long>(std::filesystem::file_size(result.value().path)), usage.ru_maxrss);
  return 0;
}
