// The system services over POSIX. errno becomes a DosError here, once; nothing above this file
// sees a POSIX error. The bundled interpreter run inside the program is in
// in_process_run-posix.cpp.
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
#include "platform/escape_sequences.h"
#include "platform/outside_terminal-posix.h"
#include "platform/system_internal-posix.h"
#include "platform/terminal_guard-posix.h"
#include "platform/transcript-posix.h"

extern char** environ;

namespace vorn {

namespace {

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

// The exit status a shell would give for a child's wait status.
int exitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return 1;
}

bool isHandler(const struct sigaction& action) {
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// In a vfork child, before exec: every caught signal back to its default, so that no handler of
// the parent can run on the memory the two share; ignored ones stay ignored, as exec keeps them.
// The programs catch only the terminal guard's signals (termination and crash), so only those
// are asked; the child runs while the parent waits for it. SIGXFSZ, which the programs ignore,
// goes back to what it was at their start.
void defaultCaughtSignals(const StandardSwap& ignored) {
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    auto reset = [&deflt](int signal) {
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && isHandler(now))
            sigaction(signal, &deflt, nullptr);
    };
    for (int signal : {SIGINT, SIGQUIT}) {
        const struct sigaction saved = ignored.savedSignal(signal);
        sigaction(signal, isHandler(saved) ? &deflt : &saved, nullptr);
    }
    for (int signal : kTerminationSignals)
        if (signal != SIGINT && signal != SIGQUIT) reset(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) reset(signal);
    for (int signal : kCrashSignals)
        if (signal != SIGINT && signal != SIGQUIT) reset(signal);
    restoreFileSizeSignal();
}

}  // namespace

Bytes takeCaught(int fd) {
    Bytes written;
    char buffer[4096];
    for (;;) {
        ReadOutcome got = preadAll(fd, buffer, sizeof buffer, written.size());
        written.append(buffer, got.done);
        if (got.done < sizeof buffer) break;
    }
    // Emptied for the next program: a file in memory of our own, never sealed, so this holds.
    if (::ftruncate(fd, 0) == 0) ::lseek(fd, 0, SEEK_SET);
    return written;
}

Bytes firstLineOf(std::string_view text) {
    Bytes line;
    EscapeSequences escapes;
    for (char c : text) {
        auto byte = static_cast<uint8_t>(c);
        if (escapes.take(byte) == EscapeSequences::Verdict::sequence) continue;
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

bool errorFollowsOutput() {
    struct stat output {
    }, error{};
    return ::isatty(STDERR_FILENO) == 1 && ::fstat(STDOUT_FILENO, &output) == 0 &&
           ::fstat(STDERR_FILENO, &error) == 0 && output.st_rdev == error.st_rdev;
}

void ignoreInterruptAndQuit(StandardSwap& swap) {
    swap.setSignal(SIGINT, SIG_IGN);
    swap.setSignal(SIGQUIT, SIG_IGN);
}

PosixSystem::PosixSystem(int argc, char** argv, BuiltInInterpreter builtIn) : builtIn_(builtIn) {
    for (int i = 1; i < argc; ++i) tailText_ += Bytes(" ") + argv[i];
    if (tailText_.size() > kTailTextLimit) tailText_.resize(kTailTextLimit);
    // The bundled programs lie at ../libexec/vorn from the program's own directory.
    std::optional<std::string> self = dos::programDirectory();
    bundledInterpreter_ =
        !self ? "command"
              : (std::filesystem::path(*self).parent_path() / "libexec" / "vorn" / "command")
                    .string();
}

std::vector<Bytes> PosixSystem::environment() {
    std::vector<Bytes> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

void PosixSystem::writeStandardOutput(const Bytes& bytes) {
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
System::InputByte PosixSystem::readStandardInput() {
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

int PosixSystem::outputCatch() {
    if (!caught_) caught_.reset(::memfd_create("vorn-outside-output", MFD_CLOEXEC));
    return caught_.get();
}

int PosixSystem::errorCatch() {
    if (!errorCaught_) errorCaught_.reset(::memfd_create("vorn-outside-error", MFD_CLOEXEC));
    return errorCaught_.get();
}

Bytes PosixSystem::passOnCaughtOutput(Transcript* log) {
    Bytes text = takeCaught(caught_.get());
    writeAll(STDOUT_FILENO, text);
    if (log) log->output(text);
    return text;
}

Bytes PosixSystem::passOnCaughtError(Transcript* log) {
    Bytes text = takeCaught(errorCaught_.get());
    writeAll(STDERR_FILENO, text);
    if (log) log->output(text);
    return text;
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
    StandardSwap ignored;
    ignoreInterruptAndQuit(ignored);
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
                                            bool asArchiver, const StandardSwap& ignored,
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
        opening = passOnCaughtOutput(log);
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

std::unique_ptr<System> openPosixSystem(int argc, char** argv, BuiltInInterpreter builtIn) {
    return std::make_unique<PosixSystem>(argc, argv, builtIn);
}

}  // namespace vorn
