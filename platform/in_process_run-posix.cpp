// The bundled interpreter run inside the program: no process start per command line, and the
// same command lines, screens and files as with a process of its own. Its standard output and
// error are swapped for files in memory while it runs, and drawn after it.
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "platform/system_internal-posix.h"

extern char** environ;

namespace vorn {

namespace {

// The copy of standard output while the in-process interpreter's is caught; -1 otherwise.
volatile sig_atomic_t caughtOutputCopy = -1;

// The terminal's output processing for what a program writes on it: LF goes out as CR LF.
Bytes asTerminalWritten(std::string_view bytes) {
    Bytes out;
    out.reserve(bytes.size() + bytes.size() / 16);
    for (char c : bytes) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

}  // namespace

int programOutputDescriptor() {
    int copy = caughtOutputCopy;
    return copy >= 0 ? copy : STDOUT_FILENO;
}

// The bundled interpreter, unless COMSPEC names one: then it gets a process of its own, whatever
// it names, so that the user's own interpreter sees what it always saw.
// It must be there all the same: a program without it fails to run its command lines as it
// always did.
bool PosixSystem::runsInProcess(const Bytes& program) {
    if (builtIn_ == nullptr || program != bundledInterpreter_) return false;
    if (!bundledInProcess_) {
        bool comspec = false;
        for (char** entry = environ; entry && *entry && !comspec; ++entry)
            comspec = std::strncmp(*entry, "COMSPEC=", 8) == 0;
        bundledInProcess_ = !comspec && ::access(bundledInterpreter_.c_str(), X_OK) == 0;
    }
    return *bundledInProcess_;
}

// Nothing when the output cannot be caught: the interpreter then runs as a process of its own.
std::optional<SystemStatus> PosixSystem::executeInProcess(const Bytes& tail,
                                                          const OutsideScreen& screen) {
    // Standard output (and error, where it is the same terminal) is caught in a file in memory
    // while the interpreter itself writes, and drawn after it, as the output of a process of
    // its own would have been. A program it starts writes on the screen's terminal instead, as
    // under an interpreter of its own, drawn as it comes.
    bool drawn = screen.display != nullptr && ::isatty(STDOUT_FILENO) == 1;
    Transcript* log = transcript();
    // Without a screen it is caught only for a transcript, and passed on after the run.
    bool passedOn = !drawn && log != nullptr;
    int output = drawn || passedOn ? outputCatch() : -1;
    StandardSwap swap;
    int savedOutput = output >= 0 ? swap.keep(STDOUT_FILENO) : -1;
    if (drawn && savedOutput < 0) return std::nullopt;
    if (savedOutput < 0) passedOn = false;
    if (log) log->begin(tail.compare(0, 3, "/C ") == 0 ? tail.substr(3) : tail);
    // Ctrl+C and quit are the outside program's, as while a child runs: the interpreter's own
    // handling (a stamp told to stop) is all they do.
    ignoreInterruptAndQuit(swap);
    bool errorOnScreen = drawn && errorFollowsOutput();
    int errorFile = errorOnScreen ? caught_.get() : errorCatch();
    int savedError = errorFile >= 0 ? swap.keep(STDERR_FILENO) : -1;
    // What the interpreter wrote so far, drawn on the screen; the bytes as it wrote them.
    auto drawCaught = [&] {
        Bytes written = takeCaught(caught_.get());
        if (written.empty()) return written;
        Bytes shown = asTerminalWritten(written);
        screen.display->writeConsoleOutput(shown);
        screen.display->flush();
        if (log) log->output(shown);
        return written;
    };
    // The first line of a program it started on the screen, for when the interpreter said none.
    Bytes startedFirstLine;
    ProgramStart start;
    if (drawn) {
        start = [&](const std::string& path, char* const* argv, int input, int output) {
            // What the interpreter wrote so far comes first.
            drawCaught();
            ChildEnd end = runChild(path.c_str(), argv, input, output, true, errorOnScreen, true,
                                    swap, screen, log);
            if (startedFirstLine.empty()) startedFirstLine = firstLineOf(end.opening);
            if (end.forkError != 0) return -end.forkError;
            if (end.execError != 0) return -end.execError;
            return end.status;
        };
    }
    if (drawn || passedOn) {
        // The crash report still reaches the program's own output.
        swap.publish(STDOUT_FILENO, caughtOutputCopy);
        swap.put(STDOUT_FILENO, caught_.get());
    }
    if (savedError >= 0) swap.put(STDERR_FILENO, errorFile);
    lastEnd_ = {};
    lastEnd_.status =
        builtIn_(tail, bundledInterpreter_.substr(0, bundledInterpreter_.rfind('/')), start);
    // The standard descriptors back before what was caught is drawn; the signals stay ignored
    // until the end of the run, as while a child's output is drawn.
    swap.restoreHandles();
    if (drawn || passedOn) {
        Bytes written = passedOn ? passOnCaughtOutput(log) : drawCaught();
        lastEnd_.firstLine = firstLineOf(written);
        if (lastEnd_.firstLine.empty()) lastEnd_.firstLine = startedFirstLine;
    } else if (log) {
        log->outputNotSeen();
    }
    if (!errorOnScreen && savedError >= 0)
        if (Bytes firstError = firstLineOf(passOnCaughtError(log)); !firstError.empty())
            lastEnd_.firstLine = firstError;
    if (log) log->end();
    return SystemStatus{};
}

}  // namespace vorn
