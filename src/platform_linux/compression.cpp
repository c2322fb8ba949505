/*
 * Compresses and decompresses whole buffers with Brotli: decoding collects its output in 64 KiB
 * pieces because the plain size is not known beforehand, encoding allocates the worst case once
 * and trims it.
 */
#include "platform/compression.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

namespace eq::platform {

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return make_error("brotli: out of memory");
  std::vector<std::uint8_t> out;
  const std::uint8_t* next_in = compressed.data();
  std::size_t avail_in = compressed.size();
  BrotliDecoderResult r;
  do {
    std::uint8_t buf[64 * 1024];
    std::uint8_t* next_out = buf;
    std::size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buf, next_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // All input was given at the start, so a decoder that asks for more has met a truncated stream;
  // that counts as corrupt too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return make_error("brotli: corrupt data");
  return out;
}

Result<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> plain) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = out.size();
  // The size bound is 0 when it would overflow, hence the test for empty. `size` goes in as the
  // capacity and comes out as the bytes written.
  if (out.empty() || !BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                            plain.size(), plain.data(), &size, out.data()))
    return make_error("brotli: cannot compress");
  out.resize(size);
  return out;
}

}  // namespace eq::platform
