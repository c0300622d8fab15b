/*
 * Carries each transfer on in a loop until the whole count is through, the file ends or a real
 * failure comes. The writers shrink their view of the bytes as the kernel takes them and give back
 * an errno. The readers share one loop, which counts what has arrived and differs only in the call
 * it is handed.
 */
#include "dos/posix_io.h"

#include <poll.h>

#include <cerrno>

namespace vorn {

int writeAll(int fd, std::string_view bytes, int readyWaitMilliseconds) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        // A short write drops what was taken: of 10 bytes with 4 written, the next call offers the
        // last 6.
        if (written > 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
            continue;
        }
        if (written == 0) return EIO;
        if (errno == EINTR) continue;
        if (errno != EAGAIN || readyWaitMilliseconds <= 0) return errno;
        // A reader that is slow gets a moment; one that does not read at all fails the write.
        pollfd ready{fd, POLLOUT, 0};
        int polled = ::poll(&ready, 1, readyWaitMilliseconds);
        if (polled > 0 && (ready.revents & POLLOUT)) continue;
        return polled < 0 ? errno : EAGAIN;
    }
    return 0;
}

int pwriteAll(int fd, std::string_view bytes, uint64_t offset) {
    while (!bytes.empty()) {
        ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written > 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
            // The offset moves with the view: "abc" at 3 with one byte written goes on as "bc" at
            // 4.
            offset += static_cast<uint64_t>(written);
            continue;
        }
        if (written == 0) return EIO;
        if (errno != EINTR) return errno;
    }
    return 0;
}

namespace {

// Reads until `count` bytes are in, the end or a failure; `read` reads the next part at `done`.
template <typename Read>
ReadOutcome readWhole(void* into, size_t count, Read read) {
    ReadOutcome outcome;
    auto* out = static_cast<char*>(into);
    while (outcome.done < count) {
        ssize_t got = read(out + outcome.done, count - outcome.done, outcome.done);
        if (got > 0) {
            outcome.done += static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // `done` keeps what arrived before the failure, so a caller can see both. A read of 0
        // leaves `error` at 0, which marks the end.
        if (got < 0) outcome.error = errno;
        break;
    }
    return outcome;
}

}  // namespace

ReadOutcome readAll(int fd, void* into, size_t count) {
    return readWhole(into, count,
                     [fd](char* at, size_t left, size_t) { return ::read(fd, at, left); });
}

ReadOutcome preadAll(int fd, void* into, size_t count, uint64_t offset) {
    return readWhole(into, count, [fd, offset](char* at, size_t left, size_t done) {
        // `pread` does not move the file offset, so `done` must be added; plain `read` above
        // ignores it.
        return ::pread(fd, at, left, static_cast<off_t>(offset + done));
    });
}

}  // namespace vorn
