/*
 * Unpacks the stamp's bit fields in one place; both time_t conversions go through it and differ
 * only in the zone that mktime or timegm applies.
 */
#include "dos/dos_time.h"

namespace vorn::dos {

std::tm partsOfStamp(uint32_t stamp) {
    std::tm parts{};
    auto date = static_cast<uint16_t>(stamp >> 16);
    auto time = static_cast<uint16_t>(stamp);
    // The field counts from 1980 and tm_year from 1900: 44 becomes 124, 2024.
    parts.tm_year = (date >> 9) + 80;
    parts.tm_mon = ((date >> 5) & 0x0F) - 1;
    parts.tm_mday = date & 0x1F;
    parts.tm_hour = time >> 11;
    parts.tm_min = (time >> 5) & 0x3F;
    parts.tm_sec = (time & 0x1F) * 2;
    parts.tm_isdst = -1;
    return parts;
}

std::time_t localTimeOfStamp(uint32_t stamp) {
    std::tm parts = partsOfStamp(stamp);
    return std::mktime(&parts);
}

std::time_t utcTimeOfStamp(uint32_t stamp) {
    std::tm parts = partsOfStamp(stamp);
    return timegm(&parts);
}

}  // namespace vorn::dos
