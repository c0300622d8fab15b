// The small POSIX I/O every layer needs: an owned descriptor, and reads and writes that go on
// after an interruption and a short transfer. Not for signal handlers: those keep their own.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace vorn {

/// One owner for a POSIX file descriptor: closed when its owner goes, never twice.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    /// Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    /// Closes the descriptor held, if any, and holds `fd` instead.
    void reset(int fd = -1) {
        if (fd_ >= 0 && fd_ != fd) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

/// What a whole read did: the bytes it got, and the errno of a failure (0: none). Fewer bytes
/// than asked with no error is the end of the file.
struct ReadOutcome {
    size_t done = 0;
    int error = 0;
};

/// Writes all of `bytes` to `fd`. A descriptor that is not ready (EAGAIN) is waited for up to
/// `readyWaitMilliseconds` each time, and fails at once with 0. Gives 0, or the errno of the
/// failure (EIO for a write that took nothing).
int writeAll(int fd, std::string_view bytes, int readyWaitMilliseconds = 0);

/// Writes all of `bytes` to `fd` at `offset`, as writeAll does (the file offset stays).
int pwriteAll(int fd, std::string_view bytes, uint64_t offset);

/// Reads from `fd` until `count` bytes are in `into`, the file ends or a read fails.
ReadOutcome readAll(int fd, void* into, size_t count);

/// Reads `count` bytes from `fd` at `offset` into `into`, as readAll does (the file offset
/// stays).
ReadOutcome preadAll(int fd, void* into, size_t count, uint64_t offset);

}  // namespace vorn
