// Asynchronous file operations. Each runs on the blocking pool of the run time it is given.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/result.h"
#include "platform/runtime.h"

namespace eq::platform {

struct FileMetadata {
  bool is_directory = false;
  bool is_regular_file = false;
  std::uint64_t size = 0;
};

// An open file for writing; closed when the last handle goes.
struct OpenFile {
  int fd = -1;
  std::string path;
  std::uint64_t written = 0;        // bytes written so far
  std::uint64_t writeback_from = 0;  // where the next early write-back starts
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();
};
using FileHandle = std::shared_ptr<OpenFile>;

// Metadata with links followed.
Task<Result<FileMetadata>> file_metadata_async(Runtime& runtime, std::string path);
// Creates a new file for writing. Fails when the path exists (it is never truncated or
// reused), so two writers can never share one file.
Task<Result<FileHandle>> file_create_async(Runtime& runtime, std::string path);
// Writes every byte of `chunk`; a write that takes no byte of a non-empty chunk is an error.
Task<Status> file_write_async(Runtime& runtime, FileHandle file, std::span<const std::uint8_t> chunk);
// Flushes the file's data to the storage device.
Task<Status> file_flush_async(Runtime& runtime, FileHandle file);
// Renames within a folder; never replaces an existing target.
Task<Status> file_rename_async(Runtime& runtime, std::string from, std::string to);
Task<Status> file_remove_async(Runtime& runtime, std::string path);
// The same on the calling thread (clean-up where nothing can be awaited).
Status file_remove(const std::string& path);

}  // namespace eq::platform
