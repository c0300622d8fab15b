#include "outside/crc32.h"

#include <array>

namespace vorn {

namespace {

// Slicing by four: four tables let one step take four bytes, which matters for the
// multi-megabyte entries the fixture maker and the tests checksum.
using Tables = std::array<std::array<uint32_t, 256>, 4>;

constexpr Tables makeTables() {
    Tables tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n) {
        for (size_t k = 1; k < 4; ++k) {
            uint32_t previous = tables[k - 1][n];
            tables[k][n] = tables[0][previous & 0xFF] ^ (previous >> 8);
        }
    }
    return tables;
}

constexpr Tables tables = makeTables();

}  // namespace

uint32_t crc32(const void* data, size_t size, uint32_t seed) {
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t c = ~seed;
    while (size >= 4) {
        c ^= static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
             static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        c = tables[3][c & 0xFF] ^ tables[2][(c >> 8) & 0xFF] ^ tables[1][(c >> 16) & 0xFF] ^
            tables[0][c >> 24];
        p += 4;
        size -= 4;
    }
    while (size-- > 0) c = tables[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

}  // namespace vorn
