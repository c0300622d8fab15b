/*
 * Serves bytes at a given offset from memory or an open descriptor, and checks whether a packed
 * DOS date and time is a real one.
 */
#include "outside/archive_bytes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "dos/posix_io.h"

namespace vorn::standin {

size_t MemoryBytes::read(uint64_t offset, void* into, size_t count) const {
    if (offset >= bytes_.size() || count == 0) return 0;
    // Only what is left after the offset is copied: 10 bytes asked for at offset 7 of a 10-byte
    // view give 3.
    size_t got = static_cast<size_t>(std::min<uint64_t>(count, bytes_.size() - offset));
    // An empty buffer (an empty vector's data()) may be null, which memcpy must never get.
    std::memcpy(into, bytes_.data() + offset, got);
    return got;
}

FileBytes::FileBytes(int fd) : fd_(fd) {
    struct stat status {};
    if (::fstat(fd, &status) == 0) {
        size_ = static_cast<uint64_t>(status.st_size);
    } else {
        failed_ = true;
    }
}

size_t FileBytes::read(uint64_t offset, void* into, size_t count) const {
    ReadOutcome got = preadAll(fd_, into, count, offset);
    // A later good read does not clear the flag, so a caller can ask once, after several reads,
    // whether one failed.
    if (got.error != 0) failed_ = true;
    return got.done;
}

bool validDosStamp(uint32_t stamp) {
    const unsigned date = stamp >> 16, time = stamp & 0xFFFF;
    const unsigned year = 1980 + (date >> 9), month = date >> 5 & 15, day = date & 31;
    const unsigned hour = time >> 11, minute = time >> 5 & 63, halfSeconds = time & 31;
    // Seconds are stored halved, so 29 stands for 58, and 30 and 31 are out of range.
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || halfSeconds > 29) return false;
    static constexpr unsigned monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return day >= 1 && day <= monthDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace vorn::standin
