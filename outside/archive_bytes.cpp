/*
 * Clips reads from memory to the bytes left, and repeats pread on a file until the request is
 * filled, the end comes or an error is recorded.
 */
#include "outside/archive_bytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorn::standin {

// Testing the offset first keeps the subtraction from wrapping; of 10 bytes, offset 8 and count 5
// yield 2.
size_t MemoryBytes::read(uint64_t offset, void* into, size_t count) const {
    if (offset >= bytes_.size() || count == 0) return 0;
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
        // With the size left at 0, readExactly refuses any read of one byte or more.
        failed_ = true;
    }
}

size_t FileBytes::read(uint64_t offset, void* into, size_t count) const {
    auto* out = static_cast<char*>(into);
    size_t got = 0;
    while (got < count) {
        ssize_t n = ::pread(fd_, out + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        // No later read clears this; bytes got before the error still count in the result.
        if (n < 0) failed_ = true;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

}  // namespace vorn::standin
