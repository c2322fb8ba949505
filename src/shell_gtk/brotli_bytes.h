// Brotli decompression of an embedded launcher file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"

namespace eq::shell_gtk {

Result<std::vector<std::uint8_t>> brotli_bytes(std::span<const std::uint8_t> compressed);

}  // namespace eq::shell_gtk
