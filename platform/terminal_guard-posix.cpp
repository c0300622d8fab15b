#include "platform/terminal_guard-posix.h"

#include <unistd.h>

#include <algorithm>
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
    int fd = -1;
    bool haveTermios = false;
    termios found{};
    char bytes[2][256]{};
    size_t lengths[2]{};
    const char* pending = nullptr;
    const volatile sig_atomic_t* pendingLength = nullptr;
};
GuardState guard;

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

void onTermination(int signal) {
    int savedErrno = errno;
    emergencyRestoreTerminal();
    errno = savedErrno;
    // Installed with SA_RESETHAND: the default action ends the process and the parent sees the
    // signal in the exit status.
    raise(signal);
}

void restoreAtExit() {
    emergencyRestoreTerminal();
}

void installHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(restoreAtExit);
    for (int signal : kTerminationSignals) {
        struct sigaction old {};
        sigaction(signal, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onTermination;
        sigemptyset(&action.sa_mask);
        action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace

void guardTerminal(int fd, const termios* found) {
    guard.armed = 0;
    guard.fd = fd;
    guard.haveTermios = found != nullptr;
    if (found != nullptr) guard.found = *found;
    guard.lengths[0] = guard.lengths[1] = 0;
    guard.pending = nullptr;
    guard.pendingLength = nullptr;
    installHandlers();
    guard.armed = 1;
}

void setGiveBackBytes(std::string_view bytes) {
    int next = 1 - guard.current;
    size_t length = std::min(bytes.size(), sizeof guard.bytes[0]);
    std::memcpy(guard.bytes[next], bytes.data(), length);
    guard.lengths[next] = length;
    guard.current = next;
}

void setPendingBytes(const char* bytes, const volatile sig_atomic_t* length) {
    guard.pendingLength = nullptr;
    guard.pending = bytes;
    guard.pendingLength = length;
}

HeldSignals::HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kTerminationSignals) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &before_);
}

HeldSignals::~HeldSignals() {
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void releaseTerminal() {
    guard.armed = 0;
}

void emergencyRestoreTerminal() {
    if (!guard.armed) return;
    guard.armed = 0;
    if (guard.pending != nullptr && guard.pendingLength != nullptr)
        writeAll(guard.fd, guard.pending, static_cast<size_t>(*guard.pendingLength));
    int at = guard.current;
    writeAll(guard.fd, guard.bytes[at], guard.lengths[at]);
    if (guard.haveTermios) tcsetattr(guard.fd, TCSANOW, &guard.found);
}

}  // namespace vorn
