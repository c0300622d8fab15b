// The system services over POSIX. errno becomes a DosError here, once; nothing above this file
// sees a POSIX error.
#include "platform/system-posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "dos/dos_names.h"
#include "dos/program_path.h"
#include "platform/code_page_437.h"
#include "platform/outside_terminal-posix.h"
#include "platform/terminal_guard-posix.h"
#include "platform/transcript-posix.h"

extern char** environ;

namespace vorn {

namespace {

// The command tail area: 127 bytes, the closing carriage return among them.
constexpr size_t kTailTextLimit = 126;

// The block a DOS program would hold: its code and data (64 KB) always in use, the rest free.
constexpr uint32_t kUsedParagraphs = 0x1000;
constexpr uint32_t kNominalLargest = 0xA000;

DosError fileErrorOf(int error) {
    switch (error) {
        case ENOENT:
            return DosError::fileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return DosError::pathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ETXTBSY:
            return DosError::accessDenied;
        case EROFS:
            return DosError::writeProtected;
        case EBUSY:
            return DosError::sharingViolation;
        case EMFILE:
        case ENFILE:
            return DosError::tooManyOpenFiles;
        case EBADF:
            return DosError::invalidHandle;
        case ENOMEM:
            return DosError::notEnoughMemory;
        case ENXIO:
        case ENODEV:
            return DosError::unknownUnit;
        default:
            return DosError::generalFailure;
    }
}

DosError execErrorOf(int error) {
    switch (error) {
        case ENOMEM:
        case E2BIG:
        case EAGAIN:
            return DosError::notEnoughMemory;
        case ENOEXEC:
        case ELIBBAD:
            return DosError::badFormat;
        case ENOENT:
            return DosError::fileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return DosError::pathNotFound;
        default:
            return DosError::accessDenied;
    }
}

// The place a message names: absolute, so that it says where the file is.
std::string placeOf(const std::string& path) {
    std::error_code failed;
    std::filesystem::path absolute = std::filesystem::absolute(path, failed);
    return failed ? path : absolute.string();
}

// A name that does not resolve, in the system's words: the real place that is missing. A file
// missing in a directory this user cannot write to is most often one that could not be made
// there, so that is said too.
SystemStatus resolutionFailure(const dos::Resolution& found) {
    bool noDirectory = found.error == dos::ResolveError::pathNotFound;
    DosError error = noDirectory ? DosError::pathNotFound : DosError::fileNotFound;
    if (found.unsetDrive != 0)
        return {error, true,
                std::string("drive ") + found.unsetDrive + ": is not set; VORN_DRIVE_" +
                    found.unsetDrive + " would set it"};
    if (found.path.empty()) return {error, true, "no such drive"};
    // A directory on the way that this user may not search or read.
    if (found.error == dos::ResolveError::accessDenied)
        return {DosError::accessDenied, true, placeOf(found.path) + ": " + std::strerror(EACCES)};
    std::filesystem::path missing = placeOf(found.path);
    Bytes detail = missing.string() + ": " + std::strerror(ENOENT);
    std::filesystem::path directory = missing.parent_path();
    if (!noDirectory && ::access(directory.c_str(), W_OK) != 0)
        detail += "; " + directory.string() + " is not writable";
    return {error, true, detail};
}

// A failed file operation on `path`, in the system's words too.
SystemStatus fileFailure(int error, const std::string& path) {
    return {fileErrorOf(error), true, placeOf(path) + ": " + std::strerror(error)};
}

// Text for a terminal that standard output reaches while there is no screen to paint on
// (TERM=dumb, no controlling terminal): each byte as the glyph the PC showed for it, so that a
// UTF-8 terminal shows the box lines and arrows instead of broken bytes and raw control codes.
Bytes glyphsOf(const Bytes& bytes) {
    Bytes out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto byte = static_cast<uint8_t>(c);
        bool plain = (byte >= 0x20 && byte < 0x7F) || c == '\r' || c == '\n' || c == '\t' ||
                     c == '\a' || c == '\b';
        if (plain)
            out += c;
        else
            out += codePage437Glyph(byte);
    }
    return out;
}

void writeAll(int fd, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nowhere to write to: the output is gone
        done += static_cast<size_t>(written);
    }
}

// Everything written into a file in memory so far, which is then emptied for the next program.
Bytes takeCaught(int fd) {
    Bytes written;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        written.append(buffer, static_cast<size_t>(got));
        at += got;
    }
    // Emptied for the next program: a file in memory of our own, never sealed, so this holds.
    if (::ftruncate(fd, 0) == 0) ::lseek(fd, 0, SEEK_SET);
    return written;
}

// The first line of a program's output that holds any text, without its escape sequences,
// control codes and outer blanks.
Bytes firstLineOf(std::string_view text) {
    Bytes line;
    enum { plain, escape, controlSequence } state = plain;
    for (char c : text) {
        auto byte = static_cast<uint8_t>(c);
        if (state == escape) {
            state = c == '[' ? controlSequence : plain;
            continue;
        }
        if (state == controlSequence) {
            if (byte >= 0x40 && byte <= 0x7E) state = plain;
            continue;
        }
        if (byte == 0x1B) {
            state = escape;
            continue;
        }
        if (c == '\n') {
            if (line.find_first_not_of(' ') != Bytes::npos) break;
            line.clear();
            continue;
        }
        if (byte < 0x20 || byte == 0x7F) continue;
        line.push_back(c);
    }
    size_t first = line.find_first_not_of(' ');
    if (first == Bytes::npos) return {};
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

// The exit status a shell would give for a child's wait status.
int exitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return 1;
}

// Saves and ignores the interrupt and quit signals while the program waits for a child, as
// the standard system() does: the user's Ctrl+C is meant for the child.
class SignalsIgnored {
public:
    SignalsIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &savedInterrupt_);
        sigaction(SIGQUIT, &ignore, &savedQuit_);
    }
    ~SignalsIgnored() {
        sigaction(SIGINT, &savedInterrupt_, nullptr);
        sigaction(SIGQUIT, &savedQuit_, nullptr);
    }
    SignalsIgnored(const SignalsIgnored&) = delete;
    SignalsIgnored& operator=(const SignalsIgnored&) = delete;

    /// What the signal was before: the child starts with it (a caught one as default).
    const struct sigaction& savedFor(int signal) const {
        return signal == SIGINT ? savedInterrupt_ : savedQuit_;
    }

private:
    struct sigaction savedInterrupt_ {};
    struct sigaction savedQuit_ {};
};

bool isHandler(const struct sigaction& action) {
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// In a vfork child, before exec: every caught signal back to its default, so that no handler of
// the parent can run on the memory the two share; ignored ones stay ignored, as exec keeps them.
// The programs catch only the terminal guard's signals (termination and crash), so only those
// are asked; the child runs while the parent waits for it. SIGXFSZ, which the programs ignore,
// goes back to what it was at their start.
void defaultCaughtSignals(const SignalsIgnored& ignored) {
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    auto reset = [&deflt](int signal) {
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && isHandler(now))
            sigaction(signal, &deflt, nullptr);
    };
    for (int signal : {SIGINT, SIGQUIT}) {
        const struct sigaction& saved = ignored.savedFor(signal);
        sigaction(signal, isHandler(saved) ? &deflt : &saved, nullptr);
    }
    for (int signal : kTerminationSignals)
        if (signal != SIGINT && signal != SIGQUIT) reset(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) reset(signal);
    for (int signal : kCrashSignals)
        if (signal != SIGINT && signal != SIGQUIT) reset(signal);
    restoreFileSizeSignal();
}

class PosixSystem : public System {
public:
    PosixSystem(int argc, char** argv, BuiltInInterpreter builtIn) : builtIn_(builtIn) {
        for (int i = 1; i < argc; ++i) tailText_ += Bytes(" ") + argv[i];
        if (tailText_.size() > kTailTextLimit) tailText_.resize(kTailTextLimit);
        // The bundled programs lie at ../libexec/vorn from the program's own directory.
        std::optional<std::string> self = dos::programDirectory();
        bundledInterpreter_ =
            !self ? "command"
                  : (std::filesystem::path(*self).parent_path() / "libexec" / "vorn" / "command")
                        .string();
    }

    Version version() override { return {6, 22}; }

    MemoryResult resizeMemory(uint32_t paragraphs) override {
        if (paragraphs > kNominalLargest) return {DosError::notEnoughMemory, kNominalLargest};
        blockParagraphs_ = paragraphs;
        return {};
    }
    uint32_t memorySize() override { return blockParagraphs_; }
    uint32_t memoryUnused() override {
        return blockParagraphs_ > kUsedParagraphs ? blockParagraphs_ - kUsedParagraphs : 0;
    }

    // The terminal itself belongs to the display, which gives the child the user's settings.
    bool ctrlBreakChecking() override { return ctrlBreak_; }
    void setCtrlBreakChecking(bool on) override { ctrlBreak_ = on; }

    bool isConsole(int handle) override { return ::isatty(handle) == 1; }

    Bytes commandTailArea() override { return tailText_ + "\r"; }

    std::vector<Bytes> environment() override {
        std::vector<Bytes> entries;
        for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
        return entries;
    }

    Bytes defaultInterpreter() override { return bundledInterpreter_; }

    SystemStatus execute(const Bytes& program, const Bytes& tail,
                         const OutsideScreen& screen) override;
    OutsideEnd lastOutsideEnd() override { return lastEnd_; }

    void beginTranscript(const Bytes& program, const Bytes& logo) override {
        programName_ = program;
        if (Transcript* log = transcript()) log->beginRun(programName_, logo);
    }
    void endTranscript(const std::vector<Bytes>& lines) override {
        if (transcript_) transcript_->endRun(programName_, lines);
    }
    Bytes transcriptProblem() override {
        return transcript_ ? transcript_->problem() : transcriptOpenProblem_;
    }

    void writeStandardOutput(const Bytes& bytes) override {
        if (!outputIsTerminal()) {
            writeAll(STDOUT_FILENO, bytes);
            return;
        }
        writeAll(STDOUT_FILENO, glyphsOf(bytes));
        plainTerminalText_ = true;
        noteRowOf(bytes);
    }

    // A key test never waits: a pipe or FIFO whose writer stays silent has no key, and only
    // a read that finds the end (or an input that cannot be read) ends the program.
    InputByte readStandardInput() override {
        for (;;) {
            pollfd poller{STDIN_FILENO, POLLIN, 0};
            int ready = ::poll(&poller, 1, 0);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return {InputByte::State::nothingReady};
            if (ready < 0 || (poller.revents & POLLNVAL)) return {InputByte::State::atEnd};
            unsigned char byte = 0;
            ssize_t count = ::read(STDIN_FILENO, &byte, 1);
            if (count == 1) return {InputByte::State::ready, byte};
            if (count < 0 && errno == EINTR) continue;
            if (count < 0 && errno == EAGAIN) return {InputByte::State::nothingReady};
            return {InputByte::State::atEnd};
        }
    }

    void directConsoleOutput(const Bytes& bytes) override {
        writeAll(STDOUT_FILENO, bytes);
        if (plainTerminalText_) noteRowOf(bytes);
    }
    void writeStandardError(const Bytes& bytes) override { writeAll(STDERR_FILENO, bytes); }

    OpenResult openFile(const Bytes& dosName) override;
    ReadResult readFile(int handle, char* buffer, size_t size) override;
    SystemStatus closeFile(int handle) override;
    SystemStatus deleteFile(const Bytes& dosName) override;
    SystemStatus findFile(const Bytes& dosName) override;
    Bytes shortNameOf(const Bytes& dosName) override;
    void deleteAtSignalEnd(const Bytes& dosName) override;

    [[noreturn]] void exitProcess(int status) override {
        // Plain text on a terminal that ended inside a row: the shell's prompt gets a row of
        // its own, as the screen's hand-back gives it.
        if (plainTerminalText_ && midRow_) writeAll(STDOUT_FILENO, "\r\n");
        std::exit(status);
    }

private:
    bool outputIsTerminal() {
        if (!outputChecked_) {
            outputIsTerminal_ = ::isatty(STDOUT_FILENO) == 1;
            outputChecked_ = true;
        }
        return outputIsTerminal_;
    }

    void noteRowOf(const Bytes& bytes) {
        for (char c : bytes)
            if (c != '\a') midRow_ = c != '\n';
    }

    Transcript* transcript() {
        if (!transcriptOpened_) {
            transcriptOpened_ = true;
            if (std::optional<Transcript> opened = Transcript::open(transcriptOpenProblem_))
                transcript_.emplace(std::move(*opened));
        }
        return transcript_ ? &*transcript_ : nullptr;
    }

    // Where an outside program's standard error is caught when it does not go onto the screen
    // with its output: it goes on where it was sent after the program, and into the transcript.
    int outputCatch() {
        if (caught_ < 0) caught_ = ::memfd_create("vorn-outside-output", MFD_CLOEXEC);
        return caught_;
    }
    int errorCatch() {
        if (errorCaught_ < 0) errorCaught_ = ::memfd_create("vorn-outside-error", MFD_CLOEXEC);
        return errorCaught_;
    }
    // What was caught goes where the program's own standard error goes, and into the log.
    Bytes passOnCaughtError(Transcript* log) {
        Bytes text = takeCaught(errorCaught_);
        writeAll(STDERR_FILENO, text);
        if (log) log->output(text);
        return text;
    }

    bool runsInProcess(const Bytes& program);
    std::optional<SystemStatus> executeInProcess(const Bytes& tail, const OutsideScreen& screen);

    struct ChildEnd {
        int status = 0;     // the wait status
        int execError = 0;  // why the exec failed
        int forkError = 0;  // why no child could be made
        Bytes opening;      // the start of what it wrote on the screen
    };
    // Starts `program` with standard input and output from `input` and `output` where they are
    // not -1, and waits for its end. With `onScreen` its output goes to a terminal of the
    // screen's size and is drawn (and logged) as it comes, standard error with it when
    // `errorOnScreen`. The child starts with the signals caught here at their defaults, and
    // interrupt and quit as `ignored` found them, or at their defaults when `asArchiver`
    // (broken pipe too), as the interpreter starts its programs.
    ChildEnd runChild(const char* program, char* const* arguments, int input, int output,
                      bool onScreen, bool errorOnScreen, bool asArchiver,
                      const SignalsIgnored& ignored, const OutsideScreen& screen, Transcript* log);

    Bytes tailText_;
    Bytes bundledInterpreter_;
    BuiltInInterpreter builtIn_;
    // Whether the bundled interpreter runs inside: decided at the first command line, as the
    // environment and the interpreter's file are then for the whole run.
    std::optional<bool> bundledInProcess_;
    // What an in-process interpreter writes on the screen is caught here, then drawn.
    int caught_ = -1;
    int errorCaught_ = -1;
    bool transcriptOpened_ = false;
    std::optional<Transcript> transcript_;
    std::string transcriptOpenProblem_;
    std::string programName_;
    OutsideEnd lastEnd_;
    uint32_t blockParagraphs_ = kUsedParagraphs;
    bool ctrlBreak_ = true;
    bool outputChecked_ = false;
    bool outputIsTerminal_ = false;
    bool plainTerminalText_ = false;  // text went to the terminal without a screen
    bool midRow_ = false;             // ... and its last byte left the cursor inside a row
};

// The copy of standard output while the in-process interpreter's is caught; -1 otherwise.
volatile sig_atomic_t caughtOutputCopy = -1;

// Standard error goes where standard output goes when both are the one terminal; one the user
// sent elsewhere (2>file) stays there.
bool errorFollowsOutput() {
    struct stat output {
    }, error{};
    return ::isatty(STDERR_FILENO) == 1 && ::fstat(STDOUT_FILENO, &output) == 0 &&
           ::fstat(STDERR_FILENO, &error) == 0 && output.st_rdev == error.st_rdev;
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
    int savedOutput = output >= 0 ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    if (drawn && savedOutput < 0) return std::nullopt;
    if (savedOutput < 0) passedOn = false;
    if (log) log->begin(tail.compare(0, 3, "/C ") == 0 ? tail.substr(3) : tail);
    // Ctrl+C and quit are the outside program's, as while a child runs: the interpreter's own
    // handling (a stamp told to stop) is all they do.
    SignalsIgnored ignored;
    bool errorOnScreen = drawn && errorFollowsOutput();
    int errorFile = errorOnScreen ? caught_ : errorCatch();
    int savedError = errorFile >= 0 ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    auto drawCaught = [&] {
        Bytes written = takeCaught(caught_);
        if (written.empty()) return;
        Bytes shown = asTerminalWritten(written);
        screen.display->writeConsoleOutput(shown);
        screen.display->flush();
        if (log) log->output(shown);
    };
    // The first line of a program it started on the screen, for when the interpreter said none.
    Bytes startedFirstLine;
    ProgramStart start;
    if (drawn) {
        start = [&](const std::string& path, char* const* argv, int input, int output) {
            // What the interpreter wrote so far comes first.
            drawCaught();
            ChildEnd end = runChild(path.c_str(), argv, input, output, true, errorOnScreen, true,
                                    ignored, screen, log);
            if (startedFirstLine.empty()) startedFirstLine = firstLineOf(end.opening);
            if (end.forkError != 0) return -end.forkError;
            if (end.execError != 0) return -end.execError;
            return end.status;
        };
    }
    if (drawn || passedOn) {
        caughtOutputCopy = savedOutput;
        ::dup2(caught_, STDOUT_FILENO);
    }
    if (savedError >= 0) ::dup2(errorFile, STDERR_FILENO);
    lastEnd_ = {};
    lastEnd_.status =
        builtIn_(tail, bundledInterpreter_.substr(0, bundledInterpreter_.rfind('/')), start);
    if (savedError >= 0) {
        ::dup2(savedError, STDERR_FILENO);
        ::close(savedError);
    }
    if (drawn || passedOn) {
        ::dup2(savedOutput, STDOUT_FILENO);
        caughtOutputCopy = -1;
        ::close(savedOutput);
        Bytes written = takeCaught(caught_);
        if (passedOn) {
            writeAll(STDOUT_FILENO, written);
            log->output(written);
        } else if (!written.empty()) {
            Bytes shown = asTerminalWritten(written);
            screen.display->writeConsoleOutput(shown);
            screen.display->flush();
            if (log) log->output(shown);
        }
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

SystemStatus PosixSystem::execute(const Bytes& program, const Bytes& tail,
                                  const OutsideScreen& screen) {
    if (runsInProcess(program))
        if (std::optional<SystemStatus> ran = executeInProcess(tail, screen)) return *ran;
    std::vector<char*> arguments{const_cast<char*>(program.c_str())};
    if (!tail.empty()) arguments.push_back(const_cast<char*>(tail.c_str()));
    arguments.push_back(nullptr);

    Transcript* log = transcript();
    if (log) log->begin(tail.compare(0, 3, "/C ") == 0 ? tail.substr(3) : tail);
    bool onScreen = screen.display != nullptr && ::isatty(STDOUT_FILENO) == 1;
    SignalsIgnored ignored;
    ChildEnd end = runChild(program.c_str(), arguments.data(), -1, -1, onScreen,
                            errorFollowsOutput(), false, ignored, screen, log);
    if (log) log->end();
    if (end.forkError != 0)
        return {execErrorOf(end.forkError), true, Bytes("vfork: ") + std::strerror(end.forkError)};
    if (end.execError != 0)
        return {execErrorOf(end.execError), true, program + ": " + std::strerror(end.execError)};
    return {};
}

PosixSystem::ChildEnd PosixSystem::runChild(const char* program, char* const* arguments, int input,
                                            int output, bool onScreen, bool errorOnScreen,
                                            bool asArchiver, const SignalsIgnored& ignored,
                                            const OutsideScreen& screen, Transcript* log) {
    // The outside program writes on a terminal of the screen's size, drawn on the screen.
    std::optional<OutsideTerminal> terminal;
    if (onScreen && (output < 0 || errorOnScreen))
        if (std::optional<OutsideTerminal> opened =
                OutsideTerminal::open(screen.columns, screen.rows))
            terminal.emplace(std::move(*opened));
    // A program started by the interpreter inside this process inherits its caught output and
    // error; otherwise, without a screen, standard output is caught only for a transcript and
    // passed on after, and standard error not on the screen is caught for its first line.
    volatile bool caught = !asArchiver;
    volatile int inputSide = input;
    volatile int outputSide = output >= 0     ? output
                              : terminal      ? terminal->programSide()
                              : caught && log ? outputCatch()
                                              : -1;
    volatile bool errorOnTerminal = terminal && errorOnScreen;
    volatile int errorSide = errorOnTerminal ? terminal->programSide() : caught ? errorCatch() : -1;
    if (caught) lastEnd_ = {};

    // vfork: no copy of the parent's page tables for a child that only execs. Every signal stays
    // blocked until the child has put the caught ones back to default; the child reports a failed
    // exec through the memory it shares with the parent.
    sigset_t all, found;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &found);
    volatile int execError = 0;
    pid_t child = ::vfork();
    if (child == 0) {
        defaultCaughtSignals(ignored);
        if (asArchiver) {
            struct sigaction deflt {};
            deflt.sa_handler = SIG_DFL;
            sigemptyset(&deflt.sa_mask);
            for (int signal : {SIGINT, SIGQUIT, SIGPIPE}) sigaction(signal, &deflt, nullptr);
        }
        sigprocmask(SIG_SETMASK, &found, nullptr);
        if (inputSide >= 0) ::dup2(inputSide, STDIN_FILENO);
        if (outputSide >= 0) ::dup2(outputSide, STDOUT_FILENO);
        if (errorSide >= 0) ::dup2(errorSide, STDERR_FILENO);
        ::execve(program, arguments, environ);
        execError = errno;
        ::_exit(127);
    }
    ChildEnd end;
    int forkError = errno;
    // Known to every end before any signal can come: an end passes its signal on to the child
    // and waits for it, so the child never writes under the shell's prompt.
    if (child > 0) setRunningChild(child);
    pthread_sigmask(SIG_SETMASK, &found, nullptr);
    if (terminal) terminal->started();
    if (child < 0) {
        end.forkError = forkError;
        return end;
    }

    // The first line's worth of what it wrote on the screen, where its standard error goes too.
    constexpr size_t kFirstLineLimit = 4096;
    Bytes opening;
    if (terminal) {
        terminal->drawUntilEnd(child, [&](std::string_view bytes) {
            screen.display->writeConsoleOutput(bytes);
            screen.display->flush();
            if (log) log->output(bytes);
            if (opening.size() < kFirstLineLimit)
                opening.append(bytes.substr(0, kFirstLineLimit - opening.size()));
        });
    }
    // Waited for without reaping it first: until the child is forgotten, its process id cannot
    // be reused, so an end never signals a stranger.
    siginfo_t ended{};
    while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    {
        HeldSignals held;
        setRunningChild(0);
    }
    while (::waitpid(child, &end.status, 0) < 0 && errno == EINTR) {
    }
    end.execError = execError;
    end.opening = opening;
    if (!caught) return end;
    lastEnd_.status = exitStatusOf(end.status);
    if (!terminal && outputSide >= 0) {
        opening = takeCaught(caught_);
        writeAll(STDOUT_FILENO, opening);
        log->output(opening);
    } else if (!terminal && log) {
        log->outputNotSeen();
    }
    lastEnd_.firstLine = firstLineOf(opening);
    if (!errorOnTerminal && errorSide >= 0)
        if (Bytes firstError = firstLineOf(passOnCaughtError(log)); !firstError.empty())
            lastEnd_.firstLine = firstError;
    return end;
}

System::OpenResult PosixSystem::openFile(const Bytes& dosName) {
    dos::Resolution found = dos::resolve(dosName);
    if (found.error != dos::ResolveError::none) return {-1, resolutionFailure(found)};
    // Only a regular file of the directory itself: no link is followed out of it, and a FIFO
    // or device can neither block the open nor be read as a file.
    int fd;
    do {
        fd = ::open(found.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ELOOP)
        return {-1,
                {DosError::accessDenied, true,
                 placeOf(found.path) + ": a symbolic link, not followed out of the directory"}};
    if (fd < 0) return {-1, fileFailure(errno, found.path)};
    // A directory opens on POSIX, but not on the system the programs expect.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        bool directory = S_ISDIR(status.st_mode);
        ::close(fd);
        return {-1,
                {DosError::accessDenied, true,
                 placeOf(found.path) + ": " +
                     (directory ? std::strerror(EISDIR) : "a FIFO, device or socket")}};
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return {fd, {}};
}

System::ReadResult PosixSystem::readFile(int handle, char* buffer, size_t size) {
    for (;;) {
        ssize_t count = ::read(handle, buffer, size);
        if (count >= 0) return {static_cast<size_t>(count), {}};
        if (errno != EINTR) return {0, {fileErrorOf(errno), true, std::strerror(errno)}};
    }
}

SystemStatus PosixSystem::closeFile(int handle) {
    // A close interrupted by a signal has still released the descriptor on Linux.
    if (::close(handle) != 0 && errno != EINTR)
        return {fileErrorOf(errno), true, std::strerror(errno)};
    return {};
}

SystemStatus PosixSystem::deleteFile(const Bytes& dosName) {
    dos::Resolution found = dos::resolve(dosName);
    if (found.error != dos::ResolveError::none) return resolutionFailure(found);
    // Only a regular file is the program's to delete; a link, FIFO or device of that name is
    // the user's.
    struct stat status {};
    if (::lstat(found.path.c_str(), &status) != 0) return fileFailure(errno, found.path);
    if (S_ISDIR(status.st_mode)) return fileFailure(EISDIR, found.path);
    if (!S_ISREG(status.st_mode))
        return {DosError::accessDenied, true, placeOf(found.path) + ": not a regular file"};
    if (::unlink(found.path.c_str()) != 0) return fileFailure(errno, found.path);
    return {};
}

SystemStatus PosixSystem::findFile(const Bytes& dosName) {
    dos::Resolution found = dos::resolve(dosName);
    if (found.exists) return {};
    DosError error = found.error == dos::ResolveError::pathNotFound ? DosError::pathNotFound
                                                                    : DosError::fileNotFound;
    return {error, true, found.path.empty() ? "no such drive" : placeOf(found.path)};
}

Bytes PosixSystem::shortNameOf(const Bytes& dosName) {
    dos::Resolution found = dos::resolve(dosName);
    if (!found.exists) return {};
    std::optional<dos::ShortName> listed = dos::listedShortName(found.path);
    if (!listed) return {};
    Bytes alias = listed->text();
    Bytes written = dosName.substr(dosName.find_last_of("\\/:") + 1);
    return dos::equalIgnoringCase(alias, written) ? Bytes() : alias;
}

// Only the name as the program writes it, in the current directory: the DOS view's look-up would
// read and alias the whole directory once more before the listing does. A listing that overwrote
// a file of another spelling (work.wrk) is left at a signal end, as it is after a key press.
void PosixSystem::deleteAtSignalEnd(const Bytes& dosName) {
    if (dosName.empty() || dosName.find_first_of("\\/:") != Bytes::npos) return;
    int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat now {};
    bool there = ::fstatat(fd, dosName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    removeAtSignalEnd(fd, dosName, there ? &now : nullptr);
}

}  // namespace

int programOutputDescriptor() {
    int copy = caughtOutputCopy;
    return copy >= 0 ? copy : STDOUT_FILENO;
}

std::unique_ptr<System> openPosixSystem(int argc, char** argv, BuiltInInterpreter builtIn) {
    return std::make_unique<PosixSystem>(argc, argv, builtIn);
}

}  // namespace vorn
