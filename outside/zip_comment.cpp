#include "outside/zip_comment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "dos/dos_time.h"
#include "dos/posix_io.h"
#include "outside/crc32.h"
#include "outside/stand_in.h"

namespace vorn::zip {

namespace {

constexpr char endSignature[] = "PK\x05\x06";
constexpr uint32_t locatorSignature = 0x07064b50;
constexpr uint32_t zip64RecordSignature = 0x06064b50;
constexpr uint32_t entrySignature = 0x02014b50;
// What an encrypted central directory begins with.
constexpr uint32_t archiveExtraDataSignature = 0x08064b50;
// A ZIP64 end record that needs version 6.2 is the second version of that record, made for
// a central directory that is encrypted (or compressed); its other fields may be masked.
constexpr unsigned encryptedDirectoryVersion = 62;
// The mark: a zero byte, its text, then in upper-case hexadecimal (no "PK" can come of it) the
// end record's position, the length of the region from the record's comment to the mark, how
// many bytes at the region's start the stamp rewrites, and the CRC-32 of the rest of it.
constexpr std::string_view markText = "stamp:";
constexpr std::string_view markDigits = "0123456789ABCDEF";
constexpr int positionDigits = 16, regionDigits = 12, rewrittenDigits = 5, checkDigits = 8;
static_assert(1 + markText.size() + positionDigits + regionDigits + rewrittenDigits + checkDigits ==
              stampMarkSize);
// The mark the previous version left: the end record's position alone.
constexpr std::string_view firstMarkText = "stamp under way; end record at ";
static_assert(1 + firstMarkText.size() + 16 == stampMarkSize);
// What that version's stamp could leave after the comment the length names, when all of it is
// zeros: its room for a longer comment, or the three zeros after a new one.
constexpr uint64_t firstMarkMaxZeros = maxCommentLength + 3;
constexpr size_t locatorSize = 20;
constexpr size_t zip64RecordSize = 56;
constexpr size_t entryHeaderSize = 46;
constexpr uint16_t extendedTimestampId = 0x5455;
constexpr uint16_t oldUnixId = 0x5855;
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

// The Unix mtime of a central directory extra field: the UT one where there is one, else that
// of the older Unix field (access time, then modification time), as Info-ZIP zip -o takes them.
std::optional<uint32_t> unixTimestamp(const unsigned char* extra, size_t length) {
    std::optional<uint32_t> older;
    size_t at = 0;
    while (at + 4 <= length) {
        uint16_t id = le16(extra + at);
        uint16_t size = le16(extra + at + 2);
        if (at + 4 + size > length) break;
        if (id == extendedTimestampId && size >= 5 && (extra[at + 4] & 1) != 0)
            return le32(extra + at + 5);
        if (id == oldUnixId && size >= 8 && !older) older = le32(extra + at + 8);
        at += 4 + size;
    }
    return older;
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
    if (directory.size() >= 4 && le32(directory.data()) == archiveExtraDataSignature)
        return problem(Failure::encrypted,
                       "the central directory is encrypted (it begins with an archive extra data "
                       "record), which this program cannot read");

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
            auto unixTime = unixTimestamp(entry + entryHeaderSize + nameLength, extraLength);
            if (unixTime) {
                newestUnix = std::max<std::time_t>(newestUnix.value_or(0), *unixTime);
            } else if (uint32_t stamp =
                           static_cast<uint32_t>(le16(entry + 14)) << 16 | le16(entry + 12);
                       standin::validDosStamp(stamp)) {
                // date << 16 | time orders like the moment it stands for, so one conversion
                // at the end is enough.
                newestDos = std::max(newestDos, stamp);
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

// Reads the ZIP64 end record that the locator before `record.position` leads to. The record's
// version comes first: where it marks an encrypted central directory, the disk and entry fields
// may be masked and would otherwise be taken for a multi-disk set.
Problem readZip64(const ArchiveBytes& archive, EndRecord& record, bool classicMultiDisk,
                  uint64_t& directoryLimit, uint64_t& recordShift) {
    unsigned char locator[locatorSize];
    if (!archive.readExactly(record.position - locatorSize, locator, locatorSize))
        return problem(Failure::readError, "cannot read the ZIP64 locator");
    const bool locatorMultiDisk = le32(locator + 4) != 0 || le32(locator + 16) > 1;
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
    if (!found || *found < recordedOffset) {
        if (classicMultiDisk || locatorMultiDisk)
            return problem(Failure::multiDisk, "part of a multi-disk archive (disk fields not 0)");
        return problem(Failure::badStructure, "ZIP64 end record not found where its locator says");
    }

    if (fixed[14] >= encryptedDirectoryVersion)
        return problem(Failure::encrypted,
                       "the central directory is encrypted (the ZIP64 end record needs version " +
                           std::to_string(fixed[14] / 10) + "." + std::to_string(fixed[14] % 10) +
                           "), which this program cannot read");
    if (classicMultiDisk)
        return problem(Failure::multiDisk, "part of a multi-disk archive (disk fields not 0)");
    if (locatorMultiDisk)
        return problem(Failure::multiDisk, "part of a multi-disk archive (ZIP64 locator)");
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
        bool classicMultiDisk = (thisDisk != 0 && thisDisk != 0xFFFF) ||
                                (directoryDisk != 0 && directoryDisk != 0xFFFF);
        uint64_t shift = 0;
        if (Problem failed = readZip64(archive, record, classicMultiDisk, directoryLimit, shift)) {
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

// Reads `digits` upper-case hexadecimal digits; nothing when one is not.
std::optional<uint64_t> hexField(std::string_view text) {
    uint64_t value = 0;
    for (char digit : text) {
        size_t at = markDigits.find(digit);
        if (at == std::string_view::npos) return std::nullopt;
        value = value << 4 | at;
    }
    return value;
}

void appendHex(std::string& to, uint64_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        to += markDigits[value >> shift & 15];
}

// Whether `count` bytes at `offset` are all zeros.
bool allZeros(const ArchiveBytes& archive, uint64_t offset, uint64_t count) {
    char chunk[16384];
    while (count > 0) {
        size_t step = static_cast<size_t>(std::min<uint64_t>(count, sizeof chunk));
        if (!archive.readExactly(offset, chunk, step)) return false;
        if (std::any_of(chunk, chunk + step, [](char c) { return c != '\0'; })) return false;
        offset += step;
        count -= step;
    }
    return true;
}

// The CRC-32 of `count` bytes at `offset`; nothing when they cannot be read.
std::optional<uint32_t> crcOf(const ArchiveBytes& archive, uint64_t offset, uint64_t count) {
    char chunk[16384];
    uint32_t crc = 0;
    while (count > 0) {
        size_t step = static_cast<size_t>(std::min<uint64_t>(count, sizeof chunk));
        if (!archive.readExactly(offset, chunk, step)) return std::nullopt;
        crc = crc32(chunk, step, crc);
        offset += step;
        count -= step;
    }
    return crc;
}

// What the file's last bytes say of a stamp's mark.
enum class MarkKind { none, sound, unsound };
struct Mark {
    MarkKind kind = MarkKind::none;
    Located located;     // the record it names, when sound
    std::string reason;  // why it does not hold, when unsound
};

// The record a stamp's mark at the end of the file names, when the mark is there and holds: the
// record is sound, its comment ends before the mark, and the region behind it is what the stamp
// left there (its length and check agree; for the previous version's mark, which has neither,
// nothing but the zeros that stamp could have left follows the comment).
Mark readMark(const ArchiveBytes& archive) {
    Mark mark;
    const uint64_t size = archive.size();
    char bytes[stampMarkSize];
    if (size < stampMarkSize || !archive.readExactly(size - stampMarkSize, bytes, stampMarkSize) ||
        bytes[0] != '\0')
        return mark;
    const std::string_view text(bytes + 1, stampMarkSize - 1);
    const bool first = text.starts_with(firstMarkText);
    if (!first && !text.starts_with(markText)) return mark;
    mark.kind = MarkKind::unsound;
    mark.reason = "its mark names no end record";
    std::string_view fields = text.substr(first ? firstMarkText.size() : markText.size());
    std::optional<uint64_t> position = hexField(fields.substr(0, positionDigits));
    if (!position || size < stampMarkSize + endRecordSize ||
        *position > size - stampMarkSize - endRecordSize)
        return mark;
    Located located = checkEndRecord(archive, *position);
    const uint64_t regionAt = *position + endRecordSize;
    const uint64_t region = size - stampMarkSize - regionAt;
    if (located.problem || located.record.commentLength > region) return mark;

    if (first) {
        const uint64_t after = region - located.record.commentLength;
        if (after > firstMarkMaxZeros ||
            !allZeros(archive, regionAt + located.record.commentLength, after)) {
            mark.reason =
                "its mark, of an earlier version of this program, cannot be checked against the "
                "bytes before it";
            return mark;
        }
    } else {
        fields.remove_prefix(positionDigits);
        std::optional<uint64_t> length = hexField(fields.substr(0, regionDigits));
        std::optional<uint64_t> rewritten = hexField(fields.substr(regionDigits, rewrittenDigits));
        std::optional<uint64_t> check =
            hexField(fields.substr(regionDigits + rewrittenDigits, checkDigits));
        mark.reason = "its mark does not match the bytes before it";
        if (!length || !rewritten || !check || *length != region || *rewritten > region)
            return mark;
        std::optional<uint32_t> crc = crcOf(archive, regionAt + *rewritten, region - *rewritten);
        if (!crc || *crc != *check) return mark;
    }
    located.record.interrupted = true;
    mark.kind = MarkKind::sound;
    mark.located = located;
    return mark;
}

// Why the bytes after an end record's comment keep the archive from being stamped.
std::string trailingProblem(std::string_view tail) {
    auto only = [tail](std::string_view bytes) {
        return tail.find_first_not_of(bytes) == std::string_view::npos;
    };
    std::string kind = only(std::string_view("\0", 1)) ? "zero padding"
                       : only("\x1A")                  ? "Ctrl-Z padding, as file transfers add it"
                       : only("\r\n") ? (tail.size() <= 2 ? "a line end" : "line ends")
                                      : "other data: the ZIP archive may lie inside another file";
    std::string count =
        tail.size() == 1 ? "1 byte follows" : std::to_string(tail.size()) + " bytes follow";
    return count + " the end record and its comment (" + kind +
           "), which a new comment would cut off";
}

}  // namespace

Located locateEndRecord(const ArchiveBytes& archive) {
    uint64_t size = archive.size();
    if (size < endRecordSize) return refused(Failure::notZip, "not a ZIP archive (too short)");
    Mark mark = readMark(archive);
    if (mark.kind == MarkKind::sound) return mark.located;
    uint64_t windowStart = size > searchWindow ? size - searchWindow : 0;
    std::string window(size - windowStart, '\0');
    if (!archive.readExactly(windowStart, window.data(), window.size()))
        return refused(Failure::readError, "cannot read the end of the archive");

    // Candidates from the end backwards; a record must fit in the file after its signature.
    std::vector<uint64_t> candidates;
    for (size_t at = window.size() - endRecordSize + 1; at-- > 0;)
        if (std::memcmp(window.data() + at, endSignature, 4) == 0)
            candidates.push_back(windowStart + at);
    // Whatever else is wrong, a mark that did not hold is part of why.
    auto noted = [&mark](Located located) {
        if (mark.kind == MarkKind::unsound && located.problem &&
            located.problem.failure != Failure::trailingData)
            located.problem.message +=
                "; the file ends in what looks like the mark of a stopped "
                "stamp, but " +
                mark.reason;
        return located;
    };
    if (candidates.empty())
        return noted(
            refused(Failure::notZip, "not a ZIP archive (no end of central directory record)"));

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
    const uint64_t commentEnd = bestPosition + endRecordSize + best.record.commentLength;
    // A valid end record of entries inside the comment is a whole archive there (an old
    // self-extractor's trick), which some readers take for the archive: a new comment would
    // put the logo in place of what they list.
    checks = 0;
    for (size_t i = 0; !best.problem && i < candidates.size() && candidates[i] > bestPosition &&
                       checks < maxCoveringChecks;
         ++i) {
        if (candidates[i] + endRecordSize > commentEnd) continue;
        ++checks;
        Located inner = checkEndRecord(archive, candidates[i]);
        if (!inner.problem && inner.record.entries > 0)
            best.problem = problem(
                Failure::badStructure,
                "the comment holds a whole ZIP archive of " + std::to_string(inner.record.entries) +
                    (inner.record.entries == 1 ? " entry" : " entries") +
                    " (its end record at offset " + std::to_string(candidates[i]) +
                    "), which some readers take for the archive; a new comment would replace it");
    }
    // Readers pass over what follows the comment, but a new comment would cut it off.
    if (!best.problem && commentEnd < size) {
        if (mark.kind == MarkKind::unsound)
            best.problem = problem(Failure::trailingData,
                                   "the file ends in what looks like the mark of a stopped stamp, "
                                   "but " +
                                       mark.reason +
                                       ", so the bytes after the comment are not that stamp's "
                                       "and a new comment would cut them off");
        else
            best.problem =
                problem(Failure::trailingData, trailingProblem(std::string_view(window).substr(
                                                   static_cast<size_t>(commentEnd - windowStart))));
    }
    if (best.problem) best.record = EndRecord{};
    return noted(best);
}

std::string stampMark(uint64_t endRecordPosition, uint64_t regionLength, uint64_t rewritten,
                      uint32_t check) {
    std::string mark(1, '\0');
    mark += markText;
    appendHex(mark, endRecordPosition, positionDigits);
    appendHex(mark, regionLength, regionDigits);
    appendHex(mark, rewritten, rewrittenDigits);
    appendHex(mark, check, checkDigits);
    return mark;
}

std::string stampMark(uint64_t endRecordPosition, std::string_view region, size_t rewritten) {
    rewritten = std::min(rewritten, region.size());
    return stampMark(endRecordPosition, region.size(), rewritten,
                     crc32(region.data() + rewritten, region.size() - rewritten));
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
        // A slow logo is waited for, unless the stand-in is told to stop: not readAll, which
        // reads on after every interruption and to the end of a logo that has its end mark.
        if (got < 0 && errno == EINTR && standin::interruption() == 0) continue;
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
                     std::optional<std::time_t> modificationTime, WriteStep stopBefore) {
    if (comment.size() > maxCommentLength) return problem(Failure::badComment, "comment too long");
    const off_t lengthAt = static_cast<off_t>(record.position + 20);
    const uint64_t commentAt = record.position + endRecordSize;
    const uint64_t newEnd = commentAt + comment.size();

    // False with errno set: the steps below tell the user why.
    auto writeAll = [fd](std::string_view bytes, uint64_t offset) {
        int error = pwriteAll(fd, bytes, offset);
        if (error != 0) errno = error;
        return error == 0;
    };
    auto lengthBytes = [](size_t length) {
        const char bytes[2] = {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)};
        return std::string(bytes, 2);
    };
    auto durable = [fd] { return ::fdatasync(fd) == 0; };
    auto roomProblem = [](int error, const std::string& undone) {
        bool full = error == ENOSPC || error == EDQUOT;
        return problem(full ? Failure::diskFull : Failure::writeError,
                       std::string(full ? "disk full: no room for the new comment ("
                                        : "cannot write the archive (") +
                           standin::writeErrorText(error) + "); " + undone);
    };

    // An earlier record whose claimed comment reaches the new end would, once stamped, pass
    // for the end of the archive and be the one a later stamp overwrites.
    FileBytes current(fd);
    Located stamped = locateEndRecord(StampedView(current, record.position, comment));
    if (stamped.problem || stamped.record.position != record.position)
        return problem(Failure::badStructure,
                       "the archive has more than one end record that could be the real one "
                       "with this comment; nothing was changed");

    struct stat before {};
    if (::fstat(fd, &before) != 0)
        return problem(Failure::readError, "cannot examine the archive: " + errnoText());
    const uint64_t oldEnd = static_cast<uint64_t>(before.st_size);
    if (oldEnd < commentAt || oldEnd != current.size())
        return problem(Failure::readError, "the archive changed while it was read");

    // Zeros past the end claim the blocks a longer comment needs before anything changes, so
    // that a full disk refuses the stamp instead of costing the old comment, on file systems
    // with fallocate and without alike; no reader takes zeros for anything (a signature holds
    // no zero byte). The mark behind them tells the next stamp, after a stop part way, that
    // what follows the comment is this stamp's and may be cut off: all of it but the new
    // comment and the three zeros after it stays as the mark's check has it.
    const uint64_t zeros = std::max(oldEnd, newEnd + 3) - oldEnd;
    const uint64_t region = oldEnd - commentAt + zeros;
    const uint64_t rewritten = std::min<uint64_t>(region, comment.size() + 3);
    uint32_t check = 0;
    if (commentAt + rewritten < oldEnd) {
        std::optional<uint32_t> old =
            crcOf(current, commentAt + rewritten, oldEnd - commentAt - rewritten);
        if (!old) return problem(Failure::readError, "cannot read the archive: " + errnoText());
        check = *old;
    }
    const std::string room(static_cast<size_t>(zeros), '\0');
    const uint64_t zerosChecked = std::min(zeros, region - rewritten);
    for (uint64_t done = 0; done < zerosChecked;) {
        size_t step = static_cast<size_t>(std::min<uint64_t>(zerosChecked - done, room.size()));
        check = crc32(room.data(), step, check);
        done += step;
    }

    // From here to the end a signal that would end the process waits, so that it finds the old
    // comment (it came before the length was cleared) or the new one.
    const standin::SignalsHeldBack signals;
    if (signals.arrived())
        return problem(Failure::interrupted, "interrupted by a signal; nothing was changed");
    // Gives the file its old size, length field and time back, durably; false when it cannot.
    auto restore = [&](bool lengthCleared) {
        struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        return (!lengthCleared ||
                writeAll(lengthBytes(record.commentLength), static_cast<uint64_t>(lengthAt))) &&
               ::ftruncate(fd, before.st_size) == 0 && ::futimens(fd, times) == 0 &&
               ::fsync(fd) == 0;
    };
    if (!writeAll(room + stampMark(record.position, region, rewritten, check), oldEnd)) {
        int error = errno;
        if (!restore(false))
            return problem(Failure::writeError,
                           "no room for the new comment (" + standin::writeErrorText(error) +
                               "), and zeros claimed for it could not be cut off again: " +
                               errnoText() + "; the comment is the old one");
        return roomProblem(error, "nothing was changed");
    }

    if (stopBefore == WriteStep::clearLength) return {};
    if (signals.arrived()) {
        if (!restore(false))
            return problem(Failure::writeError,
                           "interrupted by a signal, and the zeros claimed for the new comment "
                           "could not be cut off again: " +
                               errnoText() + "; the comment is the old one");
        return problem(Failure::interrupted, "interrupted by a signal; nothing was changed");
    }
    if (!writeAll(lengthBytes(0), static_cast<uint64_t>(lengthAt)) || !durable()) {
        int error = errno;
        if (!restore(true))
            return problem(Failure::writeError,
                           "cannot write the archive: " + standin::writeErrorText(error) +
                               "; its comment may be empty now");
        return roomProblem(error, "nothing was changed");
    }

    if (stopBefore == WriteStep::writeBytes) return {};
    // Old bytes right after the new comment could complete a "PK\5\6" begun by its last bytes
    // until the truncate; three zeros where the file goes on rule that out (past the old end
    // the room's zeros do).
    std::string bytes(comment);
    if (oldEnd > newEnd)
        bytes.append(static_cast<size_t>(std::min<uint64_t>(3, oldEnd - newEnd)), '\0');
    if (!writeAll(bytes, commentAt) || !durable())
        return problem(Failure::writeError, "cannot write the comment: " + errnoText() +
                                                "; the archive is intact, its comment empty");

    if (stopBefore == WriteStep::setLength) return {};
    // No barrier between the length and the cut: whichever of the two reaches the disk first,
    // the comment is empty (length 0) or new (the cut only drops bytes past it), never a mix.
    if (!writeAll(lengthBytes(comment.size()), static_cast<uint64_t>(lengthAt)))
        return problem(Failure::writeError, "cannot write the comment length: " + errnoText() +
                                                "; the archive is intact, its comment empty");

    if (stopBefore == WriteStep::truncate) return {};
    if (::ftruncate(fd, static_cast<off_t>(newEnd)) != 0)
        return problem(Failure::writeError, "cannot cut the old comment off: " + errnoText() +
                                                "; the new comment is set, old bytes follow it");
    // The time goes last, since every write and the cut set it to now, and before the last
    // barrier, which must then be fsync: fdatasync leaves times out.
    Problem timeProblem;
    if (modificationTime) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {*modificationTime, 0}};
        if (::futimens(fd, times) != 0)
            timeProblem =
                problem(Failure::writeError,
                        "the comment is set, but the archive's time cannot be: " + errnoText());
    }
    if ((modificationTime ? ::fsync(fd) : ::fdatasync(fd)) != 0)
        return problem(Failure::writeError, "cannot make the new comment durable: " + errnoText() +
                                                "; it may be empty after a crash");
    return timeProblem;
}

}  // namespace vorn::zip
