/*
 * Turns failed operations into error numbers, and error numbers and fatal codes into text. A
 * caller hands the status of a failed file operation to errorNumberFor, which tries the
 * critical-error table first and the rules of that operation second. The number it gets back is
 * thrown through raiseError, and the catcher looks up the wording with messageText. Nothing is
 * remembered between calls; the message table is constant.
 */
#include "core/errors.h"

#include <array>
#include <utility>

namespace vorn {

namespace {

// The entries the three programs use. The system-level failures have their texts in the crash
// path, which must write them without touching the heap.
constexpr std::array<std::pair<uint16_t, const char*>, 30> kMessages{{
    {0x1000 + 5, "Illegal function call"},
    {0x1000 + 7, "Out of memory"},
    {0x1000 + 14, "Out of string space"},
    {0x1000 + 19, "No RESUME"},
    {0x1000 + 24, "Device timeout"},
    {0x1000 + 25, "Device fault"},
    {0x1000 + 27, "Out of paper"},
    {0x1000 + 53, "File not found"},
    {0x1000 + 57, "Device I/O error"},
    {0x1000 + 62, "Input past end of file"},
    {0x1000 + 68, "Device unavailable"},
    {0x1000 + 70, "Permission denied"},
    {0x1000 + 71, "Disk not ready"},
    {0x1000 + 72, "Disk-media error"},
    {0x1000 + 75, "Path/File access error"},
    {0x1000 + 76, "Path not found"},
    {0x1000 + 255, "Unprintable error"},
    {piece::hitAnyKey, "Hit any key to return to system"},
    {piece::in, " in "},
    {piece::of, " of "},
    {piece::line, "line "},
    {piece::module, "module "},
    {piece::atAddress, " at address "},
    {fatal::stringSpaceCorrupt, "String space corrupt"},
    {fatal::noLineNumber, "No line number in "},
    {fatal::requiresDos210, "Requires DOS 2.10 or later"},
    {fatal::initializationError, "Error during run-time initialization"},
    {fatal::outOfMemory, "Out of memory"},
    {fatal::memoryArenaError, "DOS memory-arena error"},
    {fatal::farHeapCorrupt, "Far heap corrupt"},
}};

// 0x1000 + 255 = 0x10FF, itself inside the range that falls back to this entry. The table must
// keep it: without it messageText would call itself forever.
constexpr uint16_t kUnprintable = messageIdOf(255);

bool isCritical(DosError error) {
    auto value = static_cast<uint16_t>(error);
    // The range is 19 to 31 inclusive, so values without an enumerator, such as 22 and 24, count
    // as critical too. Sharing and lock violations (32, 33) lie just above it and need their own
    // test.
    return value >= static_cast<uint16_t>(DosError::writeProtected) &&
           value <= static_cast<uint16_t>(DosError::generalFailure);
}

bool isSharingConflict(DosError error) {
    return error == DosError::sharingViolation || error == DosError::lockViolation;
}

// The critical-error table, row by row. Sharing and lock violations stand in its first row
// because the system (3.0 and later) reports them through the same path.
uint16_t criticalErrorNumber(SystemStatus status) {
    if (status.error == DosError::writeProtected || isSharingConflict(status.error))
        return error::permissionDenied;
    if (status.error == DosError::unknownUnit) return error::deviceUnavailable;
    if (status.error == DosError::notReady)
        return status.onDisk ? error::diskNotReady : error::deviceTimeout;
    // Unknown media on a character device fails this test and ends as 57 at the bottom.
    if (status.error == DosError::unknownMedia && status.onDisk) return error::diskMediaError;
    if (status.error == DosError::outOfPaper) return error::outOfPaper;
    if (status.error == DosError::writeFault) return error::deviceFault;
    // Takes what no row above named, such as CRC, seek, sector, read and general failures.
    return error::deviceIoError;
}

}  // namespace

const char* RunTimeError::what() const noexcept {
    return "run-time error";
}

void raiseError(uint16_t code) {
    throw RunTimeError(code);
}

void raiseError(uint16_t code, std::string cause) {
    throw RunTimeError(code, std::move(cause));
}

std::string messageText(uint16_t identifier) {
    for (const auto& [id, text] : kMessages)
        if (id == identifier) return text;
    // Identifier 0x1006 has no entry and gives "Unprintable error". A bare 6, or an unlisted fatal
    // code, gives an empty string, so error numbers must pass through messageIdOf first.
    if (identifier >= 0x1000 && identifier <= 0x10FF) return messageText(kUnprintable);
    return {};
}

uint16_t errorNumberFor(SystemStatus status, FileOperation operation) {
    // Must come before the switch: otherwise opening on a write-protected disk would give 53
    // instead of 70.
    if (isCritical(status.error) || isSharingConflict(status.error))
        return criticalErrorNumber(status);
    switch (operation) {
        case FileOperation::open:
            if (status.error == DosError::pathNotFound) return error::pathNotFound;
            if (status.error == DosError::accessDenied) return error::pathFileAccessError;
            // Also the answer for causes other than a missing file: tooManyOpenFiles (4) gives 53.
            return error::fileNotFound;
        case FileOperation::remove:
            if (status.error == DosError::fileNotFound || status.error == DosError::pathNotFound)
                return error::fileNotFound;
            return error::pathFileAccessError;
        case FileOperation::read:
        case FileOperation::close:
            break;
    }
    // A read or close refused for a reason the disk did not report (a handle gone bad).
    return error::deviceIoError;
}

}  // namespace vorn
