// DOS date and time stamps, as ZIP and ARJ headers hold them: date << 16 | time, two-second
// resolution, no time zone.
#pragma once

#include <cstdint>
#include <ctime>

namespace vorn::dos {

/// The calendar parts of a stamp (tm_isdst -1: unknown).
std::tm partsOfStamp(uint32_t stamp);
/// The stamp read as local time, as DOS meant it.
std::time_t localTimeOfStamp(uint32_t stamp);
/// The stamp read as UTC.
std::time_t utcTimeOfStamp(uint32_t stamp);

}  // namespace vorn::dos
