/*
 * Pins the message texts, the exception that raiseError throws, and the mapping from system errors
 * to error numbers. The text and mapping tests walk tables of cases, with a trace naming the row
 * that failed. Expected codes are mostly written as plain numbers, so that renumbering a constant
 * in the header shows up as a failure. No display or system object is needed, since the functions
 * under test depend on their arguments alone.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(MessageText, HoldsEveryEntryByteForByte) {
    struct Case {
        uint16_t identifier;
        const char* text;
    };
    // The report pieces and fatal codes appear as literal identifiers: if piece::in moved away
    // from 0x8008, its row would get an empty string and fail. A message added to the table needs
    // a row here too, as nothing compares the two lengths.
    const Case cases[] = {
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
        {0x8007, "Hit any key to return to system"},
        {0x8008, " in "},
        {0x8009, " of "},
        {0x800A, "line "},
        {0x800B, "module "},
        {0x800C, " at address "},
        {0x9000, "String space corrupt"},
        {0x9400, "No line number in "},
        {0x9800, "Requires DOS 2.10 or later"},
        {0x9801, "Error during run-time initialization"},
        {0x9802, "Out of memory"},
        {0x9803, "DOS memory-arena error"},
        {0x9804, "Far heap corrupt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        // messageText returns a std::string, so this compares contents, not pointers. The blanks
        // around " in " and " of " count, because the fatal report joins the pieces without adding
        // any.
        EXPECT_EQ(messageText(c.identifier), c.text);
    }
}

TEST(MessageText, ErrorNumbersWithoutAnEntryAreUnprintable) {
    // Numbers in the gaps of the table: 6 lies between 5 and 7, while 52 and 61 come just before
    // the listed 53 and 62.
    for (uint16_t number : {1, 2, 6, 52, 61, 254}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(messageText(0x1000 + number), "Unprintable error");
    }
}

TEST(RaiseError, ThrowsTheCode) {
    try {
        raiseError(fatal::farHeapCorrupt);
        // Reached only if nothing was thrown. An exception of another type passes the handler
        // below and is reported by the test framework as a failure.
        FAIL() << "raiseError returned";
    } catch (const RunTimeError& failure) {
        EXPECT_EQ(failure.code(), 0x9804);
    }
}

TEST(ErrorNumberFor, FollowsTheCriticalTableThenTheFileRules) {
    // The onDisk field decides the result for just two errors: notReady gives 71 on a disk and 24
    // elsewhere, unknownMedia 72 and 57.
    struct Case {
        const char* name;
        DosError error;
        bool onDisk;
        FileOperation operation;
        uint16_t expected;
    };
    using enum FileOperation;
    // Sharing and lock violations appear under several operations to show that the table wins over
    // the file rules: a delete that meets one gives 70, not the 75 of the delete rules.
    const Case cases[] = {
        // The critical-error table, the same for every operation.
        {"write-protected", DosError::writeProtected, true, read, 70},
        {"sharing violation", DosError::sharingViolation, true, open, 70},
        {"lock violation", DosError::lockViolation, true, read, 70},
        {"sharing violation on delete", DosError::sharingViolation, true, remove, 70},
        {"unknown unit", DosError::unknownUnit, true, open, 68},
        {"disk not ready", DosError::notReady, true, read, 71},
        {"device not ready", DosError::notReady, false, read, 24},
        {"unknown media on a disk", DosError::unknownMedia, true, read, 72},
        {"unknown media elsewhere", DosError::unknownMedia, false, read, 57},
        {"out of paper", DosError::outOfPaper, false, read, 27},
        {"write fault", DosError::writeFault, true, close, 25},
        {"crc error", DosError::crcError, true, read, 57},
        {"sector not found", DosError::sectorNotFound, true, open, 57},
        {"general failure", DosError::generalFailure, true, remove, 57},
        // Opening the work file.
        {"open: path missing", DosError::pathNotFound, true, open, 76},
        {"open: access denied", DosError::accessDenied, true, open, 75},
        {"open: file missing", DosError::fileNotFound, true, open, 53},
        {"open: too many files", DosError::tooManyOpenFiles, true, open, 53},
        // Deleting it.
        {"delete: file gone", DosError::fileNotFound, true, remove, 53},
        {"delete: path gone", DosError::pathNotFound, true, remove, 53},
        {"delete: access refused", DosError::accessDenied, true, remove, 75},
        // Reading it: anything but a critical error is a device failure too.
        {"read: handle gone", DosError::invalidHandle, true, read, 57},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The braces build a SystemStatus with an empty detail, which the mapping does not read.
        // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every wrong row.
        EXPECT_EQ(errorNumberFor({c.error, c.onDisk}, c.operation), c.expected);
    }
}

}  // namespace
}  // namespace vorn
