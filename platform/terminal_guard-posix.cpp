#include "platform/terminal_guard-posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorn {

namespace {

// Kept where a handler can reach it without locks. The bytes live in two buffers: the display
// fills the one not in use and then switches, so a handler never reads a half-written one.
struct GuardState {
    volatile sig_atomic_t armed = 0;
    volatile sig_atomic_t current = 0;
    int input = -1;
    int output = -1;
    bool haveTermios = false;
    termios found{};
    char bytes[2][256]{};
    size_t lengths[2]{};
    const char* pending = nullptr;
    const volatile sig_atomic_t* pendingLength = nullptr;
    // Questions whose closing answer has not been read, and until when (milliseconds of the
    // monotonic clock from `epoch`) their answers are due.
    volatile sig_atomic_t owed = 0;
    volatile sig_atomic_t dueBy = 0;
    volatile sig_atomic_t owedUntil = 0;
    volatile sig_atomic_t pieceWait = 0;
    long epoch = 0;
    volatile sig_atomic_t child = 0;
    volatile sig_atomic_t screenRows = 0;
};
GuardState guard;

// The file the run made for itself, and what its name held before the run made it.
struct RunFile {
    volatile sig_atomic_t noted = 0;
    int directory = -1;
    char name[256]{};
    bool existed = false;
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    off_t size = 0;
};
RunFile runFile;

// SIGXFSZ at the program's start, for the programs it starts.
volatile sig_atomic_t fileSizeSignalIgnoredAtStart = 0;

// A child that does not end within this time after the signal is killed: the end is bounded.
constexpr int kChildGraceMilliseconds = 3000;

long monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// Its own, not the shared writeAll: it runs in signal handlers, and a helper shared with
// ordinary code may one day do what a handler must not.
void writeAll(int fd, const char* bytes, size_t left) {
    while (left > 0) {
        ssize_t written = write(fd, bytes, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes += written;
        left -= static_cast<size_t>(written);
    }
}

// Reads the terminal's answers still owed, up to when they are due, then discards whatever
// input is left: answers cut short, or ones that came after their question was given up.
void drainAnswers() {
    if (guard.owed <= 0 || guard.input < 0) return;
    // The device attributes, ESC [ ? digits and semicolons c, close each question.
    enum { ground, escape, bracket, parameters } state = ground;
    // Due by its time, and in any case a piece's time from now, as long as it is owed at all.
    long dueBy = guard.epoch + guard.dueBy;
    long fromNow =
        std::min(monotonicMilliseconds() + guard.pieceWait, guard.epoch + guard.owedUntil);
    if (fromNow > dueBy) dueBy = fromNow;
    int owed = guard.owed;
    while (owed > 0) {
        long left = dueBy - monotonicMilliseconds();
        if (left <= 0) break;
        pollfd poller{guard.input, POLLIN, 0};
        int ready = poll(&poller, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !(poller.revents & POLLIN)) break;
        char buffer[64];
        ssize_t got = read(guard.input, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // A slow link's answer comes in pieces: each one that comes gives the next its time.
        long nextDue =
            std::min(monotonicMilliseconds() + guard.pieceWait, guard.epoch + guard.owedUntil);
        if (nextDue > dueBy) dueBy = nextDue;
        for (ssize_t i = 0; i < got; ++i) {
            char c = buffer[i];
            if (c == '\x1b') {
                state = escape;
            } else if (state == escape) {
                state = c == '[' ? bracket : ground;
            } else if (state == bracket) {
                state = c == '?' ? parameters : ground;
            } else if (state == parameters) {
                if (c == 'c') {
                    --owed;
                    state = ground;
                } else if (!((c >= '0' && c <= '9') || c == ';')) {
                    state = ground;
                }
            }
        }
    }
    tcflush(guard.input, TCIFLUSH);
    guard.owed = 0;
}

void onTermination(int signal) {
    int savedErrno = errno;
    endRunningChild(signal);
    emergencyRestoreTerminal();
    removeFileOfTheRun();
    errno = savedErrno;
    // Installed with SA_RESETHAND: the default action ends the process and the parent sees the
    // signal in the exit status. The handler held the signal back; the raise must get through.
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signal);
    sigprocmask(SIG_UNBLOCK, &self, nullptr);
    raise(signal);
}

void restoreAtExit() {
    emergencyRestoreTerminal();
}

void installTermination(int signal) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0) return;
    // Ignored from the start, or caught by something of the process's own before us.
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = onTermination;
    action.sa_mask = endingSignals();
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(signal, &action, nullptr);
}

}  // namespace

void installEndHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(restoreAtExit);
    for (int signal : kTerminationSignals) installTermination(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) installTermination(signal);
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGXFSZ, &ignore, &old) == 0)
        fileSizeSignalIgnoredAtStart = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN;
}

bool isTerminationSignal(int signal) {
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) return true;
    return std::find(kTerminationSignals.begin(), kTerminationSignals.end(), signal) !=
           kTerminationSignals.end();
}

sigset_t endingSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : kTerminationSignals) sigaddset(&signals, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&signals, signal);
    for (int signal : kCrashSignals) sigaddset(&signals, signal);
    return signals;
}

void restoreFileSizeSignal() {
    if (fileSizeSignalIgnoredAtStart) return;
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    sigaction(SIGXFSZ, &deflt, nullptr);
}

void removeAtSignalEnd(int directory, std::string_view name, const struct stat* now) {
    HeldSignals held;
    runFile.noted = 0;
    if (runFile.directory >= 0) close(runFile.directory);
    runFile.directory = -1;
    if (directory < 0 || name.empty() || name.size() >= sizeof runFile.name ||
        name.find('/') != std::string_view::npos) {
        if (directory >= 0) close(directory);
        return;
    }
    runFile.directory = directory;
    std::memcpy(runFile.name, name.data(), name.size());
    runFile.name[name.size()] = '\0';
    runFile.existed = now != nullptr;
    if (now != nullptr) {
        runFile.device = now->st_dev;
        runFile.inode = now->st_ino;
        runFile.changed = now->st_ctim;
        runFile.size = now->st_size;
    }
    runFile.noted = 1;
}

void removeFileOfTheRun() {
    if (!runFile.noted) return;
    runFile.noted = 0;
    struct stat found {};
    if (fstatat(runFile.directory, runFile.name, &found, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISREG(found.st_mode)) return;
    // Untouched since the note: still the user's file, which the listing never overwrote. Any
    // write or truncation by the run moved its change time.
    bool same = runFile.existed && found.st_dev == runFile.device &&
                found.st_ino == runFile.inode && found.st_size == runFile.size &&
                found.st_ctim.tv_sec == runFile.changed.tv_sec &&
                found.st_ctim.tv_nsec == runFile.changed.tv_nsec;
    if (!same) unlinkat(runFile.directory, runFile.name, 0);
}

void guardTerminal(int input, int output, const termios* found) {
    guard.armed = 0;
    guard.input = input;
    guard.output = output;
    guard.haveTermios = found != nullptr;
    if (found != nullptr) guard.found = *found;
    guard.lengths[0] = guard.lengths[1] = 0;
    guard.pending = nullptr;
    guard.pendingLength = nullptr;
    guard.owed = 0;
    guard.dueBy = 0;
    guard.owedUntil = 0;
    guard.pieceWait = 0;
    guard.epoch = monotonicMilliseconds();
    guard.screenRows = 0;
    installEndHandlers();
    guard.armed = 1;
}

void noteQuestionAsked(int waitMilliseconds, int pieceMilliseconds, int owedMilliseconds) {
    long now = monotonicMilliseconds() - guard.epoch;
    auto dueBy = static_cast<sig_atomic_t>(now + waitMilliseconds);
    if (dueBy > guard.dueBy) guard.dueBy = dueBy;
    auto owedUntil = static_cast<sig_atomic_t>(now + owedMilliseconds);
    if (owedUntil > guard.owedUntil) guard.owedUntil = owedUntil;
    guard.pieceWait = static_cast<sig_atomic_t>(pieceMilliseconds);
    guard.owed = guard.owed + 1;
}

void noteQuestionAnswered() {
    if (guard.owed > 0) guard.owed = guard.owed - 1;
}

void setGiveBackBytes(std::string_view bytes) {
    int next = 1 - guard.current;
    size_t length = std::min(bytes.size(), sizeof guard.bytes[0]);
    std::memcpy(guard.bytes[next], bytes.data(), length);
    guard.lengths[next] = length;
    // The buffer is complete before a handler can take it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guard.current = next;
}

void setPendingBytes(const char* bytes, const volatile sig_atomic_t* length) {
    guard.pendingLength = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guard.pending = bytes;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guard.pendingLength = length;
}

HeldSignals::HeldSignals() {
    sigset_t held = endingSignals();
    sigprocmask(SIG_BLOCK, &held, &before_);
}

HeldSignals::~HeldSignals() {
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void setRunningChild(pid_t child) {
    guard.child = static_cast<sig_atomic_t>(child);
}

void endRunningChild(int signal) {
    auto child = static_cast<pid_t>(guard.child);
    if (child <= 0) return;
    guard.child = 0;
    bool crash =
        std::find(kCrashSignals.begin(), kCrashSignals.end(), signal) != kCrashSignals.end();
    kill(child, crash ? SIGTERM : signal);
    long killBy = monotonicMilliseconds() + kChildGraceMilliseconds;
    for (;;) {
        pid_t ended = waitpid(child, nullptr, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) return;
        if (monotonicMilliseconds() >= killBy) {
            kill(child, SIGKILL);
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        poll(nullptr, 0, 10);
    }
}

void releaseTerminal() {
    guard.armed = 0;
}

void emergencyRestoreTerminal() {
    if (!guard.armed) return;
    guard.armed = 0;
    if (guard.pending != nullptr && guard.pendingLength != nullptr)
        writeAll(guard.output, guard.pending, static_cast<size_t>(*guard.pendingLength));
    int at = guard.current;
    writeAll(guard.output, guard.bytes[at], guard.lengths[at]);
    // Still raw: the answers are neither echoed nor taken as a line.
    drainAnswers();
    if (guard.haveTermios) tcsetattr(guard.output, TCSANOW, &guard.found);
}

namespace {

// /dev/tty's descriptor stats as /dev/tty, not as the terminal behind it: one opened so is
// recognised by its session, which only the controlling terminal tells.
bool sameTerminal(int a, int b) {
    struct stat first {};
    struct stat second {};
    if (fstat(a, &first) != 0 || fstat(b, &second) != 0) return false;
    if (!S_ISCHR(first.st_mode) || !S_ISCHR(second.st_mode)) return false;
    if (first.st_rdev == second.st_rdev) return true;
    pid_t firstSession = 0, secondSession = 0;
    return ioctl(a, TIOCGSID, &firstSession) == 0 && ioctl(b, TIOCGSID, &secondSession) == 0 &&
           firstSession == secondSession;
}

}  // namespace

void setScreenRows(int rows) {
    // The report's region is written with two digits.
    guard.screenRows = static_cast<sig_atomic_t>(rows > 0 && rows < 100 ? rows : 0);
}

int emergencyRestoreForReport(int reportOutput) {
    bool guarded = guard.armed;
    int rows = guard.screenRows;
    int output = guard.output;
    emergencyRestoreTerminal();
    if (!guarded || rows <= 0) return 0;
    return sameTerminal(reportOutput, output) ? rows : 0;
}

}  // namespace vorn
