// The program's view of the process it runs in: its start, its command tail, running command
// lines through the command interpreter, its files, its error trap and every way it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/errors.h"
#include "core/platform.h"

namespace vorn {

/// What the fatal error report says about the program.
struct ModuleInfo {
    /// Eight characters, blank-padded: "VORNALL6", "VORNARK ", "VORNPAK ".
    const char* name;
    /// Code segment shown in the report's address (segment:offset).
    uint16_t codeSegment;
};

/// "vornall" for the module "VORNALL6": the command the user types.
std::string commandNameOf(const ModuleInfo& module);

class Program {
public:
    Program(Display& display, System& system, ModuleInfo module);

    /// Checks the system version, adopts the screen, claims memory, notes the console flags and
    /// turns Ctrl+Break checking off.
    void startProgram();

    Console& console() { return console_; }
    System& system() { return system_; }

    /// The command tail: leading blanks skipped, a-z upper-cased, up to the first CR or NUL.
    Bytes commandTail() const;

    // Checks of the names taken from the command tail, before anything is listed or painted.

    /// When `name` holds "<", ">" or "|", which no DOS file name holds and the command
    /// interpreter would take for a redirection (or a pipe) of the line the name goes into:
    /// ends the program with exitstatus::refused, nothing shown, listed or run, and one line
    /// on standard error that says why. `what` names the name for the user ("logo name").
    void refuseRedirectionSigns(const Bytes& name, const char* what);
    /// Notes whether the logo file is there now, at the start, and begins the transcript. When
    /// it is not there and an archiver was to use it (`logoWanted`), the end says so after the
    /// screen is given back: the archivers could stamp nothing with it.
    void checkLogoFile(const Bytes& logoFileName);
    /// An archiver is to take the logo.
    void logoWanted() { logoWanted_ = true; }

    /// What the end says about the archives, after the screen is given back: `lines` on
    /// standard error, one per archive or cause left unstamped (none when all were stamped),
    /// and `counts` with them in the transcript.
    struct ArchiveReport {
        /// Each archive that its archiver did not stamp. Left out where the logo was missing at
        /// the start, which says it for all of them.
        std::vector<Bytes> failures;
        /// Whatever else left archives unstamped.
        std::vector<Bytes> lines;
        Bytes counts;
    };
    /// The failure line of an archive its archiver left: "NAME was not stamped: " and the
    /// archiver's first line, or its exit status where it said nothing.
    static Bytes notStamped(const Bytes& archiveName, const System::OutsideEnd& end);
    /// Asked once, at whatever end, while the program's files are still open.
    void setArchiveReport(std::function<ArchiveReport()> report) { report_ = std::move(report); }
    /// Whether the end of standard input is what ended the program.
    bool inputEnded() const { return inputEnded_; }

    /// Runs one command line (at most 124 characters) through the command interpreter and
    /// waits for it. Raises error 5 for a longer line or an interpreter that cannot be started
    /// (7 when the system lacks memory), error 7 when memory cannot be claimed back. Gives how
    /// the interpreter ended, which the flow never looks at: only the end lines tell it.
    System::OutsideEnd runShell(const Bytes& commandLine);

    // The error trap.

    /// From now on numbered errors go to `handlerStep`.
    void setErrorTrap(std::function<void()> handlerStep);
    /// Marks the numbered line of the main flow that the following steps belong to
    /// (0: before the first numbered line) and the step within it, for the report's place.
    void at(int lineNumber, uint16_t step);
    bool handlerRunning() const { return handlerRunning_; }

    /// Runs the program's main flow under its error trap: the one place where run-time errors
    /// are caught. A numbered error goes to the handler step once; everything else ends in the
    /// fatal error report. Running past the end of the flow is `endMainFlow`.
    [[noreturn]] void runMainFlow(const std::function<void()>& mainFlow);

    /// The normal end: files closed, screen and Ctrl+Break setting given back, the end lines on
    /// standard error (see writeEndLines), `status`.
    [[noreturn]] void endProgram(int status = exitstatus::normal);
    /// The step behind the program's last step: `endProgram`, or error 19 "No RESUME" while
    /// an error handler runs.
    [[noreturn]] void endMainFlow();
    /// Writes the fatal error report for `code` at the current place and ends the program.
    [[noreturn]] void fatalError(uint16_t code);

    // Files the program opens itself; every end closes them. Failures raise the error number
    // of the critical-error table.
    int openFile(const Bytes& dosName);
    /// Reads up to `size` bytes; 0 at the end of the file.
    size_t readFile(int handle, char* buffer, size_t size);
    void closeFile(int handle);
    void deleteFile(const Bytes& dosName);

private:
    void closeAllFiles();
    [[noreturn]] void runHandler();
    // The cause of a failure, caught or fatal: the first failure caught names it.
    void noteCause(const RunTimeError& failure);
    // After the screen is given back, what the user cannot tell from the last screen: the
    // cause, a logo file that was not there, text that the terminal could not show.
    void writeEndLines(const Display::HiddenText& hidden);
    void takeArchiveReport();
    Bytes reportText(uint16_t code) const;
    void writeFatalReport(const Bytes& report, bool keyWait, bool onScreen);
    void claimMemory(uint32_t paragraphs);

    Display& display_;
    System& system_;
    Console console_;
    ModuleInfo module_;
    std::function<void()> handlerStep_;
    bool handlerRunning_ = false;
    int line_ = 0;
    uint16_t step_ = 0;
    bool ctrlBreakChecking_ = true;
    std::set<int> openFiles_;
    std::map<int, Bytes> fileNames_;
    Bytes cause_;
    Bytes missingLogo_;
    bool logoWanted_ = false;
    bool inputEnded_ = false;
    std::function<ArchiveReport()> report_;
    std::optional<ArchiveReport> archiveReport_;
};

}  // namespace vorn
