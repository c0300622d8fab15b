#include "outside/zip_comment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "dos/dos_time.h"

namespace vorn::zip {

namespace {

constexpr char endSignature[] = "PK\x05\x06";
constexpr uint32_t locatorSignature = 0x07064b50;
constexpr uint32_t zip64RecordSignature = 0x06064b50;
constexpr uint32_t entrySignature = 0x02014b50;
constexpr size_t locatorSize = 20;
constexpr size_t zip64RecordSize = 56;
constexpr size_t entryHeaderSize = 46;
constexpr uint16_t extendedTimestampId = 0x5455;
// The central directory is read whole to walk it; past this it is refused, not guessed at.
constexpr uint64_t maxDirectorySize = 256ull << 20;

uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t le32(const unsigned char* p) {
    return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16;
}
uint64_t le64(const unsigned char* p) {
    return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

Problem problem(Failure failure, std::string message) {
    return {failure, std::move(message)};
}

Located refused(Failure failure, std::string message) {
    Located located;
    located.problem = problem(failure, std::move(message));
    return located;
}

std::string errnoText() {
    return std::strerror(errno);
}

// The UT mtime of a central directory extra field, where one is there.
std::optional<uint32_t> extendedTimestamp(const unsigned char* extra, size_t length) {
    size_t at = 0;
    while (at + 4 <= length) {
        uint16_t id = le16(extra + at);
        uint16_t size = le16(extra + at + 2);
        if (at + 4 + size > length) return std::nullopt;
        if (id == extendedTimestampId && size >= 5 && (extra[at + 4] & 1) != 0)
            return le32(extra + at + 5);
        at += 4 + size;
    }
    return std::nullopt;
}

// Walks the central directory: every entry must be whole and inside it, and their number must
// be the one the end record gives. Notes the newest non-directory entry on the way.
Problem walkDirectory(const ArchiveBytes& archive, EndRecord& record) {
    if (record.directorySize > maxDirectorySize)
        return problem(Failure::badStructure, "central directory of " +
                                                  std::to_string(record.directorySize) +
                                                  " bytes is larger than this program handles");
    std::vector<unsigned char> directory(record.directorySize);
    if (!archive.readExactly(record.directoryOffset + record.prefixShift, directory.data(),
                             directory.size()))
        return problem(Failure::readError, "cannot read the central directory");

    uint64_t count = 0;
    uint32_t newestDos = 0;
    bool anyDos = false;
    std::optional<std::time_t> newestUnix;
    size_t at = 0;
    while (at < directory.size()) {
        const unsigned char* entry = directory.data() + at;
        if (directory.size() - at < entryHeaderSize || le32(entry) != entrySignature)
            return problem(Failure::badStructure,
                           "central directory entry " + std::to_string(count + 1) + " is damaged");
        size_t nameLength = le16(entry + 28);
        size_t extraLength = le16(entry + 30);
        size_t commentLength = le16(entry + 32);
        size_t total = entryHeaderSize + nameLength + extraLength + commentLength;
        if (directory.size() - at < total)
            return problem(Failure::badStructure, "central directory entry " +
                                                      std::to_string(count + 1) +
                                                      " runs past the directory's end");
        bool isDirectory = nameLength > 0 && entry[entryHeaderSize + nameLength - 1] == '/';
        if (!isDirectory) {
            auto unixTime = extendedTimestamp(entry + entryHeaderSize + nameLength, extraLength);
            if (unixTime) {
                newestUnix = std::max<std::time_t>(newestUnix.value_or(0), *unixTime);
            } else {
                // date << 16 | time orders like the moment it stands for, so one conversion
                // at the end is enough.
                newestDos = std::max(
                    newestDos, static_cast<uint32_t>(le16(entry + 14)) << 16 | le16(entry + 12));
                anyDos = true;
            }
        }
        ++count;
        at += total;
    }

    // A count that overflowed the classic 16-bit field is all a writer without ZIP64 can give.
    bool countAgrees = record.zip64 ? count == record.entries : (count & 0xFFFF) == record.entries;
    if (!countAgrees)
        return problem(Failure::badStructure, "central directory holds " + std::to_string(count) +
                                                  " entries, the end record says " +
                                                  std::to_string(record.entries));

    if (anyDos) {
        std::time_t local = dos::localTimeOfStamp(newestDos);
        newestUnix = newestUnix ? std::max(*newestUnix, local) : local;
    }
    if (newestUnix) record.newestEntry = *newestUnix + (*newestUnix & 1);
    return {};
}

// Reads the ZIP64 end record that the locator before `record.position` leads to.
Problem readZip64(const ArchiveBytes& archive, EndRecord& record, uint64_t& directoryLimit,
                  uint64_t& recordShift) {
    unsigned char locator[locatorSize];
    if (!archive.readExactly(record.position - locatorSize, locator, locatorSize))
        return problem(Failure::readError, "cannot read the ZIP64 locator");
    if (le32(locator + 4) != 0 || le32(locator + 16) > 1)
        return problem(Failure::multiDisk, "part of a multi-disk archive (ZIP64 locator)");
    uint64_t recordedOffset = le64(locator + 8);
    uint64_t locatorPosition = record.position - locatorSize;

    // The record ends where the locator begins. Its usual place, without extensible data, also
    // finds it behind a prefix that its recorded offset does not count.
    unsigned char fixed[zip64RecordSize];
    std::optional<uint64_t> found;
    if (locatorPosition >= zip64RecordSize &&
        archive.readExactly(locatorPosition - zip64RecordSize, fixed, zip64RecordSize) &&
        le32(fixed) == zip64RecordSignature && le64(fixed + 4) == zip64RecordSize - 12)
        found = locatorPosition - zip64RecordSize;
    if (!found && recordedOffset <= locatorPosition &&
        locatorPosition - recordedOffset >= zip64RecordSize &&
        archive.readExactly(recordedOffset, fixed, zip64RecordSize) &&
        le32(fixed) == zip64RecordSignature &&
        le64(fixed + 4) == locatorPosition - recordedOffset - 12)
        found = recordedOffset;
    if (!found || *found < recordedOffset)
        return problem(Failure::badStructure, "ZIP64 end record not found where its locator says");

    if (le32(fixed + 16) != 0 || le32(fixed + 20) != 0)
        return problem(Failure::multiDisk, "part of a multi-disk archive (ZIP64 end record)");
    if (le64(fixed + 24) != le64(fixed + 32))
        return problem(Failure::multiDisk,
                       "part of a multi-disk archive (entries on this disk differ from the total)");
    record.zip64 = true;
    record.entries = le64(fixed + 32);
    record.directorySize = le64(fixed + 40);
    record.directoryOffset = le64(fixed + 48);
    directoryLimit = *found;
    recordShift = *found - recordedOffset;
    return {};
}

Located checkEndRecord(const ArchiveBytes& archive, uint64_t position) {
    unsigned char fixed[endRecordSize];
    if (!archive.readExactly(position, fixed, endRecordSize))
        return refused(Failure::readError, "cannot read the end record");
    Located located;
    EndRecord& record = located.record;
    record.position = position;
    record.commentLength = le16(fixed + 20);
    uint16_t thisDisk = le16(fixed + 4);
    uint16_t directoryDisk = le16(fixed + 6);
    uint16_t entriesHere = le16(fixed + 8);
    uint16_t entriesTotal = le16(fixed + 10);
    uint32_t directorySize = le32(fixed + 12);
    uint32_t directoryOffset = le32(fixed + 16);

    if (position + endRecordSize + record.commentLength > archive.size())
        return refused(
            Failure::truncated,
            "truncated: the end record claims a comment that runs past the end of the file");

    bool overflows = thisDisk == 0xFFFF || directoryDisk == 0xFFFF || entriesHere == 0xFFFF ||
                     entriesTotal == 0xFFFF || directorySize == 0xFFFFFFFF ||
                     directoryOffset == 0xFFFFFFFF;
    unsigned char signature[4];
    bool hasLocator = position >= locatorSize &&
                      archive.readExactly(position - locatorSize, signature, 4) &&
                      le32(signature) == locatorSignature;

    uint64_t directoryLimit = position;
    std::optional<uint64_t> recordShift;
    if (hasLocator) {
        if ((thisDisk != 0 && thisDisk != 0xFFFF) ||
            (directoryDisk != 0 && directoryDisk != 0xFFFF))
            return refused(Failure::multiDisk, "part of a multi-disk archive (disk fields not 0)");
        uint64_t shift = 0;
        if (Problem failed = readZip64(archive, record, directoryLimit, shift)) {
            located.problem = failed;
            return located;
        }
        recordShift = shift;
    } else {
        if (overflows)
            return refused(Failure::badStructure,
                           "end record fields overflow but there is no ZIP64 locator");
        if (thisDisk != 0 || directoryDisk != 0)
            return refused(Failure::multiDisk, "part of a multi-disk archive (disk fields not 0)");
        if (entriesHere != entriesTotal)
            return refused(Failure::multiDisk,
                           "part of a multi-disk archive (entries on this "
                           "disk differ from the total)");
        record.entries = entriesTotal;
        record.directorySize = directorySize;
        record.directoryOffset = directoryOffset;
    }

    if (record.directoryOffset > directoryLimit ||
        record.directorySize > directoryLimit - record.directoryOffset)
        return refused(Failure::badStructure, "central directory runs into the end record");
    record.prefixShift = directoryLimit - record.directoryOffset - record.directorySize;
    if (recordShift && *recordShift != record.prefixShift)
        return refused(Failure::badStructure, "ZIP64 end record and central directory disagree");

    if (Problem failed = walkDirectory(archive, record)) located.problem = failed;
    return located;
}

// The archive as it will be once the comment is written: its bytes up to the length field,
// then the new length and comment.
class StampedView : public ArchiveBytes {
public:
    StampedView(const ArchiveBytes& base, uint64_t position, std::string_view comment)
        : base_(base), lengthAt_(position + 20), comment_(comment) {
        length_[0] = static_cast<char>(comment.size() & 0xFF);
        length_[1] = static_cast<char>(comment.size() >> 8);
    }
    uint64_t size() const override { return lengthAt_ + 2 + comment_.size(); }
    size_t read(uint64_t offset, void* into, size_t count) const override {
        if (offset >= size()) return 0;
        count = static_cast<size_t>(std::min<uint64_t>(count, size() - offset));
        auto* cursor = static_cast<char*>(into);
        size_t done = 0;
        if (offset < lengthAt_) {
            size_t part = static_cast<size_t>(std::min<uint64_t>(count, lengthAt_ - offset));
            size_t got = base_.read(offset, cursor, part);
            if (got < part) return got;
            done = part;
        }
        for (; done < count; ++done) {
            uint64_t at = offset + done - lengthAt_;
            cursor[done] = at < 2 ? length_[at] : comment_[at - 2];
        }
        return count;
    }
    bool failed() const override { return base_.failed(); }

private:
    const ArchiveBytes& base_;
    uint64_t lengthAt_;
    std::string_view comment_;
    char length_[2];
};

}  // namespace

Located locateEndRecord(const ArchiveBytes& archive) {
    uint64_t size = archive.size();
    if (size < endRecordSize) return refused(Failure::notZip, "not a ZIP archive (too short)");
    uint64_t windowStart = size > searchWindow ? size - searchWindow : 0;
    std::string window(size - windowStart, '\0');
    if (!archive.readExactly(windowStart, window.data(), window.size()))
        return refused(Failure::readError, "cannot read the end of the archive");

    // Candidates from the end backwards; a record must fit in the file after its signature.
    std::vector<uint64_t> candidates;
    for (size_t at = window.size() - endRecordSize + 1; at-- > 0;)
        if (std::memcmp(window.data() + at, endSignature, 4) == 0)
            candidates.push_back(windowStart + at);
    if (candidates.empty())
        return refused(Failure::notZip, "not a ZIP archive (no end of central directory record)");

    // The record nearest the end is the one readers take, unless it lies inside the comment of
    // an earlier valid record: then it is comment text and the earlier record is the end.
    // Each check may read the whole central directory, so a file full of signatures gets a
    // bounded number of them.
    constexpr int maxCoveringChecks = 64;
    uint64_t bestPosition = candidates.front();
    Located best = checkEndRecord(archive, bestPosition);
    int checks = 0;
    for (size_t i = 1; i < candidates.size() && checks < maxCoveringChecks; ++i) {
        uint64_t earlier = candidates[i];
        uint64_t claimedEnd = earlier + endRecordSize +
                              le16(reinterpret_cast<const unsigned char*>(window.data()) +
                                   (earlier - windowStart) + 20);
        if (claimedEnd < bestPosition + 4) continue;
        ++checks;
        Located covering = checkEndRecord(archive, earlier);
        if (!covering.problem) {
            best = covering;
            bestPosition = earlier;
        }
    }
    if (best.problem) best.record = EndRecord{};
    return best;
}

PreparedComment prepareComment(std::string_view input) {
    PreparedComment prepared;
    size_t end = input.find('\x1A');
    std::string_view text = input.substr(0, end);
    if (text.size() > maxCommentLength) {
        prepared.problem = problem(Failure::badComment,
                                   "comment is longer than the 65,535 bytes a ZIP archive comment "
                                   "can hold");
        return prepared;
    }
    if (text.find(std::string_view(endSignature, 4)) != std::string_view::npos) {
        prepared.problem = problem(Failure::badComment,
                                   "comment holds the bytes PK\\5\\6, which readers would take for "
                                   "the end of the archive");
        return prepared;
    }
    prepared.bytes = text;
    return prepared;
}

PreparedComment readComment(int fd) {
    std::string input;
    char chunk[16384];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            PreparedComment failed;
            failed.problem = problem(Failure::readError, "cannot read the comment: " + errnoText());
            return failed;
        }
        if (got == 0) break;
        std::string_view piece(chunk, static_cast<size_t>(got));
        size_t mark = piece.find('\x1A');
        input.append(piece.substr(0, mark));
        // Enough to decide: the end mark came, or the comment is already too long.
        if (mark != std::string_view::npos || input.size() > maxCommentLength) break;
    }
    return prepareComment(input);
}

Problem writeComment(int fd, const EndRecord& record, std::string_view comment,
                     WriteStep stopBefore) {
    if (comment.size() > maxCommentLength) return problem(Failure::badComment, "comment too long");
    const off_t lengthAt = static_cast<off_t>(record.position + 20);
    const uint64_t commentAt = record.position + endRecordSize;

    auto writeAll = [fd](const void* data, size_t count, off_t at) {
        auto* cursor = static_cast<const char*>(data);
        while (count > 0) {
            ssize_t done = ::pwrite(fd, cursor, count, at);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) return false;
            cursor += done;
            at += done;
            count -= static_cast<size_t>(done);
        }
        return true;
    };
    auto durable = [fd] { return ::fdatasync(fd) == 0; };

    // An earlier record whose claimed comment reaches the new end would, once stamped, pass
    // for the end of the archive and be the one a later stamp overwrites.
    FileBytes current(fd);
    Located stamped = locateEndRecord(StampedView(current, record.position, comment));
    if (stamped.problem || stamped.record.position != record.position)
        return problem(Failure::badStructure,
                       "the archive has more than one end record that could be the real one "
                       "with this comment; nothing was changed");

    // A longer comment may need blocks the file does not have yet. Claim them before anything
    // changes, so that a full disk refuses the stamp instead of costing the old comment.
    struct stat before {};
    if (::fstat(fd, &before) != 0)
        return problem(Failure::readError, "cannot examine the archive: " + errnoText());
    const uint64_t reserveEnd = commentAt + comment.size() + 3;
    const uint64_t oldSize = static_cast<uint64_t>(before.st_size);
    if (reserveEnd > oldSize && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, before.st_size,
                                            static_cast<off_t>(reserveEnd - oldSize)) != 0) {
        if (errno != EOPNOTSUPP && errno != ENOSYS)
            return problem(errno == ENOSPC ? Failure::diskFull : Failure::writeError,
                           "disk full: no room for the new comment (" + errnoText() +
                               "); nothing was changed");
        // No fallocate here (ext2, vfat, many network file systems): claim the blocks by
        // writing zeros past the end, which no reader takes for anything (a signature holds no
        // zero byte), and cut them off again if they do not fit.
        const std::string zeros(static_cast<size_t>(reserveEnd - oldSize), '\0');
        if (!writeAll(zeros.data(), zeros.size(), before.st_size) || !durable()) {
            int error = errno;
            bool restored = ::ftruncate(fd, before.st_size) == 0 && durable();
            if (!restored)
                return problem(Failure::writeError,
                               "no room for the new comment (" + std::string(std::strerror(error)) +
                                   "), and zeros claimed for it could not be cut off again: " +
                                   errnoText() + "; the comment is the old one");
            return problem(
                error == ENOSPC || error == EDQUOT ? Failure::diskFull : Failure::writeError,
                "disk full: no room for the new comment (" + std::string(std::strerror(error)) +
                    "); nothing was changed");
        }
    }

    if (stopBefore == WriteStep::clearLength) return {};
    const unsigned char zero[3] = {0, 0, 0};
    if (!writeAll(zero, 2, lengthAt) || !durable())
        return problem(Failure::writeError,
                       "cannot write the archive: " + errnoText() + "; nothing was changed");

    if (stopBefore == WriteStep::writeBytes) return {};
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return problem(Failure::writeError,
                       "cannot write the archive: " + errnoText() + "; its comment is now empty");
    // Old bytes right after the new comment could complete a "PK\5\6" begun by its last bytes
    // until the truncate; three zeros where the file goes on rule that out.
    uint64_t oldEnd = static_cast<uint64_t>(status.st_size);
    uint64_t newEnd = commentAt + comment.size();
    size_t guard =
        oldEnd > newEnd ? static_cast<size_t>(std::min<uint64_t>(3, oldEnd - newEnd)) : 0;
    if (!writeAll(comment.data(), comment.size(), static_cast<off_t>(commentAt)) ||
        !writeAll(zero, guard, static_cast<off_t>(newEnd)) || !durable())
        return problem(Failure::writeError, "cannot write the comment: " + errnoText() +
                                                "; the archive is intact, its comment empty");

    if (stopBefore == WriteStep::setLength) return {};
    const unsigned char length[2] = {static_cast<unsigned char>(comment.size() & 0xFF),
                                     static_cast<unsigned char>(comment.size() >> 8)};
    // No barrier between the length and the cut: whichever of the two reaches the disk first,
    // the comment is empty (length 0) or new (the cut only drops bytes past it), never a mix.
    if (!writeAll(length, 2, lengthAt))
        return problem(Failure::writeError, "cannot write the comment length: " + errnoText() +
                                                "; the archive is intact, its comment empty");

    if (stopBefore == WriteStep::truncate) return {};
    if (::ftruncate(fd, static_cast<off_t>(newEnd)) != 0)
        return problem(Failure::writeError, "cannot cut the old comment off: " + errnoText() +
                                                "; the new comment is set, old bytes follow it");
    if (!durable())
        return problem(Failure::writeError, "cannot make the new comment durable: " + errnoText() +
                                                "; it may be empty after a crash");
    return {};
}

Problem setModificationTime(int fd, std::time_t when) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    if (::futimens(fd, times) != 0)
        return problem(Failure::writeError, "cannot set the archive's time: " + errnoText());
    return {};
}

}  // namespace vorn::zip
