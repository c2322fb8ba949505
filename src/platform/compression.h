// Brotli for the launcher files held inside the program.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"

namespace eq::platform {

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);
Result<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> plain);

}  // namespace eq::platform
