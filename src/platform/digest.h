// Content digests.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace eq::platform {

// SHA-256 of `data`, in standard base64 (what a content security policy's hash source holds).
std::string sha256_base64(std::span<const std::uint8_t> data);

}  // namespace eq::platform
