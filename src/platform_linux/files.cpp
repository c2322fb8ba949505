/*
 * Wraps the blocking file calls as coroutines: each call runs as a step on task_run_blocking, and
 * a failure comes back as an error with the text of errno. A new file is created, written chunk by
 * chunk, flushed and then renamed. Those writes share one OpenFile, whose counters decide when
 * write-back to disk is started early.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform_linux/rename_noreplace.h"

namespace eq::platform {

namespace {
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

// Must be called right after the failing call, before another one overwrites errno.
Error errno_error(const std::string& what) { return make_error(what + ": " + std::strerror(errno)); }

}  // namespace

// Runs when the last FileHandle is gone. The steps capture the handle by value, so the descriptor
// stays open while one is running.
OpenFile::~OpenFile() {
  if (fd >= 0) ::close(fd);
}

Task<Result<FileMetadata>> file_metadata_async(Runtime& runtime, std::string path) {
  // Named, not a temporary of the co_await expression: GCC 12 destroys a lambda
  // temporary there twice.
  auto step = [path]() -> Result<FileMetadata> {
    struct stat st {};
    // stat follows symbolic links: a link to a directory is reported as a directory, and a
    // dangling link fails.
    if (::stat(path.c_str(), &st) != 0) return errno_error("cannot read metadata of " + path);
    FileMetadata m;
    m.is_directory = S_ISDIR(st.st_mode);
    m.is_regular_file = S_ISREG(st.st_mode);
    m.size = static_cast<std::uint64_t>(st.st_size);
    return m;
  };
  auto r = co_await task_run_blocking(runtime, std::move(step));
  if (!r) co_return r.error();
  co_return std::move(r).value();
}

Task<Result<FileHandle>> file_create_async(Runtime& runtime, std::string path) {
  auto step = [path]() -> Result<FileHandle> {
    // O_EXCL makes this fail when the path already exists, even as a symbolic link, so an existing
    // file is never truncated. O_CLOEXEC keeps the descriptor out of programs the process starts.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return errno_error("cannot create " + path);
    auto f = std::make_shared<OpenFile>();
    f->fd = fd;
    f->path = path;
    return f;
  };
  auto r = co_await task_run_blocking(runtime, std::move(step));
  if (!r) co_return r.error();
  co_return std::move(r).value();
}

// `chunk` is only a view: its bytes must stay valid and unchanged until the task has finished.
// Writes to one handle must follow one another, as they share the file offset and the counters.
Task<Status> file_write_async(Runtime& runtime, FileHandle file, std::span<const std::uint8_t> chunk) {
  auto step = [file, chunk]() -> Status {
    std::size_t done = 0;
    // write may take less than it was offered: of 10000 bytes it may accept 4096, and the next
    // round offers the other 5904 from there. An empty chunk succeeds without a write.
    while (done < chunk.size()) {
      ssize_t n = ::write(file->fd, chunk.data() + done, chunk.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_error("write failed");
      }
      if (n == 0) return make_error("write failed: no byte written");
      done += static_cast<std::size_t>(n);
    }
    // Start the disk write-back of what has piled up, without waiting for it, so that the
    // flush before the rename finds little left to do.
    file->written += chunk.size();
    // With chunks of 3 MiB the third brings the total to 9 MiB, so bytes 0 to 9 MiB are started
    // and the next range begins at 9 MiB. The result is ignored because this is only a head start;
    // fsync is what reports a failed write-back.
    if (file->written - file->writeback_from >= kWritebackStep) {
      ::sync_file_range(file->fd, static_cast<off64_t>(file->writeback_from),
                        static_cast<off64_t>(file->written - file->writeback_from), SYNC_FILE_RANGE_WRITE);
      file->writeback_from = file->written;
    }
    return ok_status();
  };
  auto r = co_await task_run_blocking(runtime, std::move(step));
  if (!r) co_return r.error();
  co_return r.value();
}

Task<Status> file_flush_async(Runtime& runtime, FileHandle file) {
  auto step = [file]() -> Status {
    if (::fsync(file->fd) != 0) return errno_error("flush failed");
    return ok_status();
  };
  auto r = co_await task_run_blocking(runtime, std::move(step));
  if (!r) co_return r.error();
  co_return r.value();
}

Task<Status> file_rename_async(Runtime& runtime, std::string from, std::string to) {
  auto step = [from, to]() -> Status {
    if (rename_noreplace(from.c_str(), to.c_str(), system_rename_calls()) != 0)
      return errno_error("cannot rename to " + to);
    return ok_status();
  };
  auto r = co_await task_run_blocking(runtime, std::move(step));
  if (!r) co_return r.error();
  co_return r.value();
}

Status file_remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errno_error("cannot remove " + path);
  return ok_status();
}

Task<Status> file_remove_async(Runtime& runtime, std::string path) {
  auto step = [path]() -> Status { return file_remove(path); };
  auto r = co_await task_run_blocking(runtime, std::move(step));
  if (!r) co_return r.error();
  co_return r.value();
}

}  // namespace eq::platform
