// The seam between vorncore and the machine it runs on.
//
// The console-support library is written against two small interfaces modelled on the
// services of the PC it was designed for: `Display` (BIOS video and keyboard) and `System`
// (the DOS services a program uses). The POSIX implementations live in platform/*-posix.cpp;
// the in-memory ones (platform/memory_display.h, platform/recording_system.h) serve the tests.
//
// Positions at this seam are zero-based, as the BIOS counts them; the Console counts from 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

/// A text of code page 437 bytes: one byte per character and per screen cell.
using Bytes = std::string;

/// The logo file the programs use when their command line names none.
inline constexpr const char* kDefaultLogoFileName = "C:\\LOGO\\MYLOGO.DOC";

/// Exit statuses.
namespace exitstatus {
constexpr int normal = 0;
/// An end through the fatal error report, or a stamp that did not happen.
constexpr int failure = 1;
/// A name refused before anything was listed, painted or run.
constexpr int refused = 2;
/// System-level failures (crash signals, stack overflow).
constexpr int systemFailure = 255;
}  // namespace exitstatus

/// One screen cell: a code page 437 character and a PC attribute byte
/// (bits 0-3 foreground, 4-6 background, 7 blink).
struct Cell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;
    friend bool operator==(const Cell&, const Cell&) = default;
};

/// Zero-based (row, column). A column equal to the screen width means "behind the last column".
struct CursorPosition {
    int row = 0;
    int column = 0;
    friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

/// What the display reports at start.
struct DisplayMode {
    int columns = 80;
    int rows = 25;
    /// False when there is no usable screen at all (no terminal): every display service is then a
    /// no-op.
    bool present = true;
    /// With no screen present: a keyboard is read all the same (a terminal that cannot place a
    /// cursor), and the keyboard's services are used (the key test, and `suspend`, `resume` and
    /// `restore`, which hand its settings to outside programs and back).
    bool keysWithoutScreen = false;
};

/// One keystroke as the PC keyboard buffer holds it: character code and scan code.
/// A character code of 0 marks an extended key, identified by its scan code.
struct Keystroke {
    uint8_t character = 0;
    uint8_t scan = 0;
    friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

/// Display and keyboard services. Every call that changes the screen may be kept by the
/// implementation until `flush`. The Console calls `endOperation` once at the end of each of
/// its operations and `flush` before each `pollKey`; the display flushes by itself before it
/// waits (`waitKeystroke`, an answer of the terminal), in `suspend` and in `restore`.
class Display {
public:
    virtual ~Display() = default;

    /// Screen size and presence, as found at start.
    virtual DisplayMode mode() = 0;
    /// Sets the standard text mode of the given width and 25 rows: the screen is cleared
    /// (attribute 07h) and the cursor goes home. Used only when the screen found is not usable.
    virtual void setTextMode(int columns) = 0;

    /// Where the hardware cursor stands.
    virtual CursorPosition cursor() = 0;
    virtual void setCursor(CursorPosition position) = 0;
    virtual void showCursor(bool visible) = 0;

    /// Writes `count` cells on one row, starting at `at`; the cells must fit on the row.
    /// Does not move the hardware cursor.
    virtual void writeCells(CursorPosition at, const Cell* cells, int count) = 0;
    /// Scrolls rows top..bottom (zero-based, inclusive) up by one over the full width; the row
    /// that comes in at the bottom is blank in `attribute`. Rows outside the range never move.
    virtual void scrollUp(int top, int bottom, uint8_t attribute) = 0;
    /// Blanks rows top..bottom (zero-based, inclusive) in `attribute`.
    virtual void clearRows(int top, int bottom, uint8_t attribute) = 0;

    /// Takes the oldest waiting keystroke, or nothing at once when none waits.
    virtual std::optional<Keystroke> readKeystroke() = 0;
    /// Waits for one keystroke (the fatal error report's key wait). Returns nothing when the
    /// keyboard can never deliver one (no terminal, input closed).
    virtual std::optional<Keystroke> waitKeystroke() = 0;

    /// One Console operation is complete: what it produced may be shown, and kept with what came
    /// before until `flush`. An end of the process in between still shows it.
    virtual void endOperation() = 0;
    /// Sends everything kept, now, in as few pieces as it can.
    virtual void flush() = 0;

    /// Hands the screen to an outside program: the cursor is shown where it stands and the
    /// terminal is as the user's shell would have it.
    virtual void suspend() = 0;
    /// Takes the screen back after an outside program; `cursor()` then tells where it left the
    /// cursor.
    virtual void resume() = 0;
    /// Gives the screen back at the end of the program, cursor shown where it stands.
    virtual void restore() = 0;

    /// PC console output: the bytes drawn from the cursor as DOS shows what a program writes to
    /// its standard output (platform/console_output.h has the rules); the cursor ends where
    /// they leave it. Used for an outside program's output between `suspend` and `resume`, and
    /// for the fatal error report.
    virtual void writeConsoleOutput(std::string_view bytes) = 0;

    /// The part of the screen that holds text the terminal cannot show (it is smaller than the
    /// screen): 1-based, inclusive row and column ranges; 0 where everything is shown.
    struct HiddenText {
        int firstRow = 0;
        int lastRow = 0;
        int firstColumn = 0;
        int lastColumn = 0;
        bool any() const { return firstRow != 0 || firstColumn != 0; }
    };
    virtual HiddenText hiddenText() { return {}; }
};

/// DOS error codes, as the system's services report them. 19 to 31 are the critical errors
/// (the device-level failures that DOS would otherwise put to the user as Abort/Retry/Fail).
enum class DosError : uint16_t {
    none = 0,
    fileNotFound = 2,
    pathNotFound = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidHandle = 6,
    arenaTrashed = 7,
    notEnoughMemory = 8,
    invalidBlock = 9,
    badFormat = 11,
    writeProtected = 19,
    unknownUnit = 20,
    notReady = 21,
    crcError = 23,
    seekError = 25,
    unknownMedia = 26,
    sectorNotFound = 27,
    outOfPaper = 28,
    writeFault = 29,
    readFault = 30,
    generalFailure = 31,
    sharingViolation = 32,
    lockViolation = 33,
};

/// A critical error reported for a disk (rather than for a character device)?
struct SystemStatus {
    DosError error = DosError::none;
    bool onDisk = true;
    /// What the host system says about the failure, for the user: the real file it concerns
    /// and why ("/home/u/WORK.WRK: Permission denied"); empty when it says nothing.
    Bytes detail{};
    bool ok() const { return error == DosError::none; }
};

/// The DOS services a program uses.
class System {
public:
    virtual ~System() = default;

    struct Version {
        int major = 6;
        int minor = 22;
    };
    virtual Version version() = 0;

    /// Resizes the program's memory block to `paragraphs` 16-byte units. On failure `largest`
    /// holds the largest size the system could give (DOS function 4Ah).
    struct MemoryResult {
        DosError error = DosError::none;
        uint32_t largest = 0;
    };
    virtual MemoryResult resizeMemory(uint32_t paragraphs) = 0;
    /// The program's block size and the part of it its own data does not use, in paragraphs.
    virtual uint32_t memorySize() = 0;
    virtual uint32_t memoryUnused() = 0;

    /// The system's Ctrl+Break checking: on POSIX, whether the terminal's interrupt and quit
    /// characters raise signals.
    virtual bool ctrlBreakChecking() = 0;
    virtual void setCtrlBreakChecking(bool on) = 0;

    /// Device information: is the standard handle (0 input, 1 output) the console?
    virtual bool isConsole(int handle) = 0;

    /// The text bytes of the program's 127-byte command tail area, closed by a carriage return.
    virtual Bytes commandTailArea() = 0;
    /// The environment block: entries "NAME=value", in order.
    virtual std::vector<Bytes> environment() = 0;
    /// The interpreter to run when no COMSPEC entry exists (the bundled one).
    virtual Bytes defaultInterpreter() = 0;

    /// Where an outside program's output is drawn: on `display`, through its console output,
    /// as the output of a terminal of `columns` by `rows`. No display: the outside program
    /// writes to the program's own standard output and error.
    struct OutsideScreen {
        Display* display = nullptr;
        int columns = 80;
        int rows = 25;
    };
    /// Loads and runs `program` with the child command tail text `tail` (no length byte, no
    /// carriage return) and the program's own environment, and waits for its end.
    virtual SystemStatus execute(const Bytes& program, const Bytes& tail,
                                 const OutsideScreen& screen) = 0;
    /// How the program the last `execute` ran ended, for the lines after the screen.
    struct OutsideEnd {
        /// Its exit status: an interpreter's "/C" passes on that of the program it ran; 128
        /// plus the signal's number for one killed by a signal.
        int status = 0;
        /// The first line it wrote on standard error; where that went with its output onto
        /// the screen, the first line of its output. Without line end or control codes.
        Bytes firstLine{};
    };
    virtual OutsideEnd lastOutsideEnd() { return {}; }

    /// The run's transcript, where the user asked for one: its first line, at the start
    /// (`program` and `logo` are as the user knows them), and its last lines, at the end.
    virtual void beginTranscript(const Bytes& program, const Bytes& logo) {
        (void)program;
        (void)logo;
    }
    virtual void endTranscript(const std::vector<Bytes>& lines) { (void)lines; }
    /// Why the transcript could not be opened or written, or nothing when it could.
    virtual Bytes transcriptProblem() { return {}; }

    /// Handle 1 and handle 0, as the DOS read and write functions see them.
    virtual void writeStandardOutput(const Bytes& bytes) = 0;
    /// One look at handle 0, never waiting: a byte that is ready, nothing ready (a pipe or
    /// FIFO whose writer sends nothing yet), or the end of the input.
    struct InputByte {
        enum class State { ready, nothingReady, atEnd };
        State state = State::atEnd;
        uint8_t byte = 0;
    };
    virtual InputByte readStandardInput() = 0;
    /// Direct console output (the fatal error report, the bell): to handle 1, unbuffered.
    virtual void directConsoleOutput(const Bytes& bytes) = 0;
    /// Handle 2: the cause of a fatal error report, after the screen is given back.
    virtual void writeStandardError(const Bytes& bytes) = 0;

    /// File services, for the one file a program opens itself. Names are DOS names, resolved
    /// through the DOS view of the file system.
    struct OpenResult {
        int handle = -1;
        SystemStatus status;
    };
    virtual OpenResult openFile(const Bytes& dosName) = 0;
    struct ReadResult {
        size_t count = 0;
        SystemStatus status;
    };
    virtual ReadResult readFile(int handle, char* buffer, size_t size) = 0;
    virtual SystemStatus closeFile(int handle) = 0;
    virtual SystemStatus deleteFile(const Bytes& dosName) = 0;
    /// Whether a file of that DOS name exists, resolved as the outside programs resolve it
    /// (DOS function 4Eh, Find First); when none does, `detail` is the real place looked at.
    /// Opens nothing: the programs ask about a name they only hand to an outside program.
    virtual SystemStatus findFile(const Bytes& dosName) = 0;
    /// The 8.3 name of the file that `dosName` names by its long name, blanks and all
    /// ("MY LONG ARCHIVE.ZIP": "MYLONG~1.ZIP"); nothing when it names no file, or names it by
    /// its 8.3 name already.
    virtual Bytes shortNameOf(const Bytes& dosName) {
        (void)dosName;
        return {};
    }
    /// The program is about to have an outside program make `dosName` (a name in the current
    /// directory: the work file) for it: from then on an end by a signal deletes it, once the
    /// name holds a file other than the one it holds now. A file of the user's that was not yet
    /// overwritten is left alone.
    virtual void deleteAtSignalEnd(const Bytes& dosName) { (void)dosName; }

    /// Ends the process with `status`.
    [[noreturn]] virtual void exitProcess(int status) = 0;
};

}  // namespace vorn
