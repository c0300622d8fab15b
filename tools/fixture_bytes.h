// Little-endian fields and stamps, as both fixture makers write them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "dos/dos_time.h"

namespace vorn::fixtures {

inline void put8(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
}
inline void put16(std::string& out, uint32_t v) {
    put8(out, v);
    put8(out, v >> 8);
}
inline void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
inline void put64(std::string& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}

/// A DOS stamp read as UTC, in seconds since the epoch.
inline uint32_t dosStampAsUtc(uint32_t dosDateTime) {
    return static_cast<uint32_t>(dos::utcTimeOfStamp(dosDateTime));
}

}  // namespace vorn::fixtures
