// One member of an archive that the fixture maker writes (stored, no compression).
#pragma once

#include <cstdint>
#include <string>

namespace vorn::fixtures {

struct FixtureEntry {
    std::string name;  // as stored, '/' separated; a trailing '/' marks a directory entry
    std::string data;
    /// DOS date and time as date << 16 | time (local time, 2-second resolution).
    uint32_t dosDateTime = 0x4E6428C4;  // 2019-03-04 05:06:08
};

}  // namespace vorn::fixtures
