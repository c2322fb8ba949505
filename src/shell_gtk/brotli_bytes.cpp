/*
 * Unpacks a complete brotli stream held in memory, collecting the output in pieces of up to 64
 * KiB.
 */
#include "shell_gtk/brotli_bytes.h"

#include <brotli/decode.h>

namespace eq::shell_gtk {

Result<std::vector<std::uint8_t>> brotli_bytes(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return make_error("out of memory");
  std::vector<std::uint8_t> out;
  const std::uint8_t* next_in = compressed.data();
  size_t avail_in = compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t chunk[64 * 1024];
    std::uint8_t* next_out = chunk;
    size_t avail_out = sizeof chunk;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder has moved next_out past what it wrote: 100,000 bytes arrive as 65,536 and then
    // 34,464.
    out.insert(out.end(), chunk, next_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Input that is cut short ends without SUCCESS, and bytes after the stream leave avail_in above
  // 0; both fail.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return make_error("corrupt brotli data");
  return out;
}

}  // namespace eq::shell_gtk
