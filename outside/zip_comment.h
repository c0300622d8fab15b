// The ZIP archive comment: finding and checking the end record, the new comment, and the
// in-place write that changes nothing but the bytes after the central directory.
//
// Nothing here throws; every failure is a value with a class and a message for the user.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "outside/archive_bytes.h"
#include "outside/problem.h"

namespace vorn::zip {

/// Why an archive or a comment was refused, or a write failed. The program maps each class
/// to its exit status.
enum class Failure {
    none,
    truncated,     // a record or the claimed comment runs past the end of the file
    notZip,        // no end record at all
    badStructure,  // an end record that does not agree with the rest of the file
    encrypted,     // the central directory is encrypted, so it cannot be checked
    multiDisk,     // part of a spanned or split set
    trailingData,  // bytes follow the end record's comment, which a new comment would cut off
    badComment,    // the new comment is too long or would be taken for an end record
    readError,     // the archive or the comment could not be read
    writeError,    // a write, sync or truncate failed part-way
    interrupted,   // a signal that ends the process came before anything was changed
    diskFull,      // no room for the new comment; nothing was changed
};

using Problem = standin::Problem<Failure>;

using standin::ArchiveBytes;
using standin::FileBytes;
using standin::MemoryBytes;

constexpr size_t endRecordSize = 22;
constexpr size_t maxCommentLength = 65535;
/// How far from the end the end record is looked for: beyond the 65,557 bytes of a record with
/// the longest comment, so that junk after the archive is tolerated.
constexpr size_t searchWindow = 128 * 1024;

/// A checked end record.
struct EndRecord {
    uint64_t position = 0;         // file offset of the "PK\5\6" signature
    uint16_t commentLength = 0;    // as the record claims it
    uint64_t entries = 0;          // central directory entries (from the ZIP64 record if any)
    uint64_t directoryOffset = 0;  // as recorded, relative to the start of the archive proper
    uint64_t directorySize = 0;
    /// Bytes in front of the archive that its offsets do not count (an unadjusted prefix).
    uint64_t prefixShift = 0;
    bool zip64 = false;
    /// The file ends in what a stamp that was stopped part way left behind the comment (its
    /// mark, see stampMark), which the next stamp cuts off.
    bool interrupted = false;
    /// The newest non-directory entry with a valid time (seconds since the epoch, odd seconds
    /// rounded up), or nothing when the archive holds no such entry.
    std::optional<std::time_t> newestEntry;
};

struct Located {
    EndRecord record;
    Problem problem;
};

/// Finds the end record nearest the end of the file and checks it against the file: disk
/// fields 0, entry counts equal, a ZIP64 locator 20 bytes before it where the record's fields
/// overflow, a central directory that is not encrypted, lies before it and walks cleanly, and a
/// claimed comment that ends the file. A signature inside the comment of an earlier valid end
/// record is comment text. Anything after the comment is trailingData, unless the file ends in
/// the mark of a stamp stopped part way: then the record is the one the mark names, and
/// `interrupted` is set. DOS stamps are read as local time in the current TZ; a DOS date or time
/// out of its range counts for no time.
Located locateEndRecord(const ArchiveBytes& archive);

/// What a stamp puts at the very end of the file while it works, so that the next stamp knows
/// the bytes behind the comment for its own: a zero byte, "stamp:" and, in upper-case
/// hexadecimal (no "PK" can come of them), the end record's position, the length of the region
/// from the end record's comment to the mark, how many bytes at the region's start the stamp
/// rewrites, and the CRC-32 of the region's other bytes. A mark whose region does not match is
/// no mark: the bytes before it are not the stamp's to cut.
std::string stampMark(uint64_t endRecordPosition, uint64_t regionLength, uint64_t rewritten,
                      uint32_t check);
/// The mark for the region `region` (its bytes as the stamp leaves them), of which the first
/// `rewritten` bytes are the stamp's to change.
std::string stampMark(uint64_t endRecordPosition, std::string_view region, size_t rewritten = 0);
constexpr size_t stampMarkSize = 48;

/// The comment to store, taken from standard input bytes: everything up to the end or up to
/// the first Ctrl-Z, as it is.
struct PreparedComment {
    std::string bytes;
    Problem problem;  // badComment: over 65,535 bytes, or holding "PK\5\6"
};
PreparedComment prepareComment(std::string_view input);

/// Reads a file descriptor up to its end or its first Ctrl-Z, stopping early once more than
/// 65,535 bytes have come, and prepares the comment from what it read.
PreparedComment readComment(int fd);

/// The steps of the in-place write, in the order they are made durable.
enum class WriteStep { clearLength, writeBytes, setLength, truncate, done };

/// Writes `comment` as the comment of the archive in `fd`, whose end record `record` was
/// located in it. First the room for it is claimed with zeros past the end and the stamp's mark
/// behind them; then (a) length 0, (b) the bytes at the end record + 22, (c) the new length,
/// (d) truncate right after the comment, and `modificationTime`, when given, set (access time
/// left alone). The mark and (a) are made durable with fdatasync before (b), (b) before (c), and
/// (c), (d) and the time together at the end (with fsync when there is a time, since fdatasync
/// leaves times out). So a stop at any instant leaves the entries untouched, the old, an empty
/// or the new comment, and, until (d), the mark at the end; the stamp is durable on return.
/// Refused with badStructure, before anything is written, when the stamped archive would not be
/// found at the same end record (an earlier record whose claimed comment would then fit), and
/// with diskFull (writeError past the file size limit), nothing changed, the file's time
/// included, when the room cannot be had. Signals whose default ends the process wait from
/// before the room is claimed to the return: one that came before the length is cleared undoes
/// the room and gives `interrupted`, nothing changed; a later one waits until the stamp is done.
/// `stopBefore` ends the write before that step (for tests of a stop part-way).
Problem writeComment(int fd, const EndRecord& record, std::string_view comment,
                     std::optional<std::time_t> modificationTime = std::nullopt,
                     WriteStep stopBefore = WriteStep::done);

}  // namespace vorn::zip
