// Run-time errors: error numbers, fatal codes, their messages, and the critical-error table.
//
// No operation returns an error code. A failing operation calls `raiseError`, which throws
// `RunTimeError`; the program's main flow (Program::runMainFlow) is the one place that catches
// it and either goes to the error trap's handler step or writes the fatal error report.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "core/platform.h"

namespace vorn {

/// Error numbers (1-255, caught by an error trap).
namespace error {
constexpr uint16_t illegalFunctionCall = 5;
constexpr uint16_t outOfMemory = 7;
constexpr uint16_t outOfStringSpace = 14;
constexpr uint16_t noResume = 19;
constexpr uint16_t deviceTimeout = 24;
constexpr uint16_t deviceFault = 25;
constexpr uint16_t outOfPaper = 27;
constexpr uint16_t fileNotFound = 53;
constexpr uint16_t deviceIoError = 57;
constexpr uint16_t inputPastEndOfFile = 62;
constexpr uint16_t deviceUnavailable = 68;
constexpr uint16_t permissionDenied = 70;
constexpr uint16_t diskNotReady = 71;
constexpr uint16_t diskMediaError = 72;
constexpr uint16_t pathFileAccessError = 75;
constexpr uint16_t pathNotFound = 76;
}  // namespace error

/// Fatal codes (0x9000-0x9804, never caught).
namespace fatal {
constexpr uint16_t stringSpaceCorrupt = 0x9000;
constexpr uint16_t noLineNumber = 0x9400;
constexpr uint16_t requiresDos210 = 0x9800;
constexpr uint16_t initializationError = 0x9801;
constexpr uint16_t outOfMemory = 0x9802;
constexpr uint16_t memoryArenaError = 0x9803;
constexpr uint16_t farHeapCorrupt = 0x9804;
}  // namespace fatal

/// The fixed pieces of the fatal error report, by their message-table identifiers.
namespace piece {
constexpr uint16_t hitAnyKey = 0x8007;
constexpr uint16_t in = 0x8008;
constexpr uint16_t of = 0x8009;
constexpr uint16_t line = 0x800A;
constexpr uint16_t module = 0x800B;
constexpr uint16_t atAddress = 0x800C;
}  // namespace piece

/// The message-table identifier of error number n.
constexpr uint16_t messageIdOf(uint16_t errorNumber) {
    return 0x1000 + errorNumber;
}

inline bool isErrorNumber(uint16_t code) {
    return code >= 1 && code <= 255;
}

/// The exception behind `raiseError`: an error number or a fatal code.
class RunTimeError : public std::exception {
public:
    explicit RunTimeError(uint16_t code, std::string cause = {})
        : code_(code), cause_(std::move(cause)) {}
    uint16_t code() const { return code_; }
    /// The failed operation and why, for the user ("cannot open WORK.WRK (...)"); may be empty.
    const std::string& cause() const { return cause_; }
    const char* what() const noexcept override;

private:
    uint16_t code_;
    std::string cause_;
};

/// Raises an error number or a fatal code. Does not return.
[[noreturn]] void raiseError(uint16_t code);
/// The same, naming the operation that failed and why, for the line that follows a fatal
/// error report.
[[noreturn]] void raiseError(uint16_t code, std::string cause);

/// The text of a message-table identifier: 0x1000 + n for error number n ("Unprintable error"
/// for a number without an entry), a fatal code, or one of the fixed report pieces 0x8007-0x800C.
std::string messageText(uint16_t identifier);

/// Which file operation failed, for the mapping of a system error to an error number.
enum class FileOperation { open, read, close, remove };

/// The error number for a failed file operation: the critical-error table for critical errors,
/// and the open and delete rules of the work file otherwise.
uint16_t errorNumberFor(SystemStatus status, FileOperation operation);

}  // namespace vorn
