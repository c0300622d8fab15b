// Random access to the bytes of an archive, in memory or in an open file: what both archiver
// stand-ins read their headers through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorn::standin {

/// Whether a DOS date and time (date << 16 | time) stand for a moment: a month and a day of
/// that month, an hour, minute and second in range. Writers that had no time leave zeros
/// (month 0, day 0), which stand for none.
bool validDosStamp(uint32_t stamp);

class ArchiveBytes {
public:
    virtual ~ArchiveBytes() = default;
    virtual uint64_t size() const = 0;
    /// Reads up to `count` bytes at `offset`; returns how many it got, fewer only at the end of
    /// the bytes or on a read error (then `failed()` is true).
    virtual size_t read(uint64_t offset, void* into, size_t count) const = 0;
    virtual bool failed() const { return false; }
    /// Reads exactly `count` bytes at `offset`; false when they are not all there.
    bool readExactly(uint64_t offset, void* into, size_t count) const {
        return offset <= size() && count <= size() - offset && read(offset, into, count) == count;
    }
};

/// An archive in memory.
class MemoryBytes : public ArchiveBytes {
public:
    explicit MemoryBytes(std::string_view bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    size_t read(uint64_t offset, void* into, size_t count) const override;

private:
    std::string_view bytes_;
};

/// An archive in an open file, read with pread; its size is taken once, when made.
class FileBytes : public ArchiveBytes {
public:
    explicit FileBytes(int fd);
    uint64_t size() const override { return size_; }
    size_t read(uint64_t offset, void* into, size_t count) const override;
    bool failed() const override { return failed_; }

private:
    int fd_;
    uint64_t size_ = 0;
    mutable bool failed_ = false;
};

}  // namespace vorn::standin
