// The CRC-32 of ZIP, ARJ and zlib (reflected polynomial 0xEDB88320).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

/// The CRC-32 of `size` bytes at `data`, continuing from `seed` (the CRC of the bytes before
/// them; 0 to start), exactly as zlib's crc32(seed, data, size). Raises nothing.
uint32_t crc32(const void* data, size_t size, uint32_t seed = 0);

}  // namespace vorn
