// The system services over POSIX. errno becomes a DosError here, once; nothing above this file
// sees a POSIX error.
#include "platform/system-posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

    void writeStandardOutput(const Bytes& bytes) override {
        if (!outputIsTerminal()) {
            writeAll(STDOUT_FILENO, bytes);
            return;
        }
        writeAll(STDOUT_FILENO, glyphsOf(bytes));
        plainTerminalText_ = true;
        noteRowOf(bytes);
    }

    std::optional<uint8_t> readStandardInput() override {
        unsigned char byte = 0;
        for (;;) {
            ssize_t count = ::read(STDIN_FILENO, &byte, 1);
            if (count == 1) return byte;
            if (count < 0 && errno == EINTR) continue;
            return std::nullopt;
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
            if (std::optional<Transcript> opened = Transcript::open())
                transcript_.emplace(std::move(*opened));
        }
        return transcript_ ? &*transcript_ : nullptr;
    }

    bool runsInProcess(const Bytes& program);
    std::optional<SystemStatus> executeInProcess(const Bytes& tail, const OutsideScreen& screen);

    Bytes tailText_;
    Bytes bundledInterpreter_;
    BuiltInInterpreter builtIn_;
    // Whether the bundled interpreter runs inside: decided at the first command line, as the
    // environment and the interpreter's file are then for the whole run.
    std::optional<bool> bundledInProcess_;
    // What an in-process interpreter writes on the screen is caught here, then drawn.
    int caught_ = -1;
    bool transcriptOpened_ = false;
    std::optional<Transcript> transcript_;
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
    // for the run, and drawn after it, as the output of a process of its own would have been.
    bool drawn = screen.display != nullptr && ::isatty(STDOUT_FILENO) == 1;
    if (drawn && caught_ < 0) caught_ = ::memfd_create("vorn-outside-output", MFD_CLOEXEC);
    int savedOutput = drawn && caught_ >= 0 ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    if (drawn && savedOutput < 0) return std::nullopt;
    Transcript* log = transcript();
    if (log) log->begin(tail.compare(0, 3, "/C ") == 0 ? tail.substr(3) : tail);
    // Ctrl+C and quit are the outside program's, as while a child runs: the interpreter's own
    // handling (a stamp told to stop) is all they do.
    SignalsIgnored ignored;
    int savedError =
        drawn && errorFollowsOutput() ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    if (drawn) {
        caughtOutputCopy = savedOutput;
        ::dup2(caught_, STDOUT_FILENO);
    }
    if (savedError >= 0) ::dup2(caught_, STDERR_FILENO);
    builtIn_(tail, bundledInterpreter_.substr(0, bundledInterpreter_.rfind('/')));
    if (savedError >= 0) {
        ::dup2(savedError, STDERR_FILENO);
        ::close(savedError);
    }
    if (drawn) {
        ::dup2(savedOutput, STDOUT_FILENO);
        caughtOutputCopy = -1;
        ::close(savedOutput);
        Bytes written;
        char buffer[4096];
        off_t at = 0;
        for (;;) {
            ssize_t got = ::pread(caught_, buffer, sizeof buffer, at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            written.append(buffer, static_cast<size_t>(got));
            at += got;
        }
        ::ftruncate(caught_, 0);
        ::lseek(caught_, 0, SEEK_SET);
        if (!written.empty()) {
            Bytes shown = asTerminalWritten(written);
            screen.display->writeConsoleOutput(shown);
            screen.display->flush();
            if (log) log->output(shown);
        }
    } else if (log) {
        log->outputNotSeen();
    }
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
    // The outside program writes on a terminal of the screen's size, drawn on the screen.
    std::optional<OutsideTerminal> terminal;
    if (screen.display != nullptr && ::isatty(STDOUT_FILENO) == 1)
        if (std::optional<OutsideTerminal> opened =
                OutsideTerminal::open(screen.columns, screen.rows))
            terminal.emplace(std::move(*opened));
    volatile int outputSide = terminal ? terminal->programSide() : -1;
    volatile int errorSide = terminal && errorFollowsOutput() ? outputSide : -1;

    // vfork: no copy of the parent's page tables for a child that only execs. Every signal stays
    // blocked until the child has put the caught ones back to default; the child reports a failed
    // exec through the memory it shares with the parent.
    SignalsIgnored ignored;
    sigset_t all, found;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &found);
    volatile int execError = 0;
    pid_t child = ::vfork();
    if (child == 0) {
        defaultCaughtSignals(ignored);
        sigprocmask(SIG_SETMASK, &found, nullptr);
        if (outputSide >= 0) ::dup2(outputSide, STDOUT_FILENO);
        if (errorSide >= 0) ::dup2(errorSide, STDERR_FILENO);
        ::execve(program.c_str(), arguments.data(), environ);
        execError = errno;
        ::_exit(127);
    }
    int forkError = errno;
    // Known to every end before any signal can come: an end passes its signal on to the child
    // and waits for it, so the child never writes under the shell's prompt.
    if (child > 0) setRunningChild(child);
    pthread_sigmask(SIG_SETMASK, &found, nullptr);
    if (terminal) terminal->started();
    if (child < 0) {
        if (log) log->end();
        return {execErrorOf(forkError), true, Bytes("vfork: ") + std::strerror(forkError)};
    }

    if (terminal) {
        terminal->drawUntilEnd(child, [&](std::string_view bytes) {
            screen.display->writeConsoleOutput(bytes);
            screen.display->flush();
            if (log) log->output(bytes);
        });
    } else if (log) {
        log->outputNotSeen();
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
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (log) log->end();
    if (execError != 0)
        return {execErrorOf(execError), true, program + ": " + std::strerror(execError)};
    return {};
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
