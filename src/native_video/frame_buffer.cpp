/*
 * Pairs the aligned, non-throwing operator new with the delete of the same alignment, so memory
 * from one must go back through the other.
 */
#include "native_video/frame_buffer.h"

#include <new>

namespace eq::video {

void* frame_buffer_alloc(std::size_t byte_size) {
  if (byte_size == 0) byte_size = 1;
  return ::operator new(byte_size, std::align_val_t{FRAME_BUFFER_ALIGN}, std::nothrow);
}

void frame_buffer_free(void* buffer) {
  if (buffer != nullptr) ::operator delete(buffer, std::align_val_t{FRAME_BUFFER_ALIGN});
}

}  // namespace eq::video
