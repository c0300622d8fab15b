// The terminal guard: whatever way the process ends, the terminal it painted is given back as it
// was found. Every end path below is async-signal-safe.
//
// What is given back: first what the display has painted but not yet sent (it keeps whole
// frames until the moments it must show them), then the bytes the display last said would undo
// its changes (colours, scroll region, autowrap, cursor visibility), then the termios settings
// found at start. A display that has changed nothing leaves nothing to send, so a program that
// never reached the screen writes nothing to it at any end.
//
// On which ends: exit() without the display's own restore (atexit); the termination signals
// (SIGTERM, SIGHUP, SIGINT), after which the signal is raised again so the parent sees it; and
// the crash signals, whose handler is the program start's crash path (it calls
// `emergencyRestoreTerminal` and ends with status 255).
#pragma once

#include <signal.h>
#include <termios.h>

#include <array>
#include <string_view>

namespace vorn {

/// Signals that end the process for reasons outside it: the terminal is given back and the
/// signal raised again. A signal ignored at start (as under nohup) stays ignored.
inline constexpr std::array<int, 3> kTerminationSignals = {SIGTERM, SIGHUP, SIGINT};

/// Signals that mean the process itself failed (a fault, an assertion or std::terminate, glibc's
/// heap checks, a bad system call, a trap, the CPU limit): the crash path takes them.
inline constexpr std::array<int, 9> kCrashSignals = {SIGSEGV, SIGFPE, SIGBUS,  SIGILL, SIGABRT,
                                                     SIGQUIT, SIGSYS, SIGTRAP, SIGXCPU};

/// Guards the terminal on `fd`: from now on every end restores `found` (when given) and sends
/// the give-back bytes. Installs the exit and termination-signal handlers once per process.
void guardTerminal(int fd, const termios* found);

/// The bytes an emergency end sends to undo what the display changed; empty for nothing. At
/// most 255 bytes are kept. Safe against a signal arriving while it runs.
void setGiveBackBytes(std::string_view bytes);

/// Where the display keeps the bytes it has painted but not yet sent: every end sends
/// `bytes[0 .. *length)` before the give-back bytes. The display must keep the buffer in place
/// while the terminal is guarded, and grow `*length` only over bytes already written into it.
void setPendingBytes(const char* bytes, const volatile sig_atomic_t* length);

/// Holds the termination signals back for its lifetime: the display sends its pending bytes
/// inside one, so that an end never comes between a write(2) and the display's note of what it
/// sent (which would send bytes twice or lose them).
class HeldSignals {
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t before_;
};

/// The display gave the terminal back itself: no end sends anything any more.
void releaseTerminal();

/// Gives the terminal back now, once. Async-signal-safe; does nothing when no terminal is
/// guarded or it has been given back already.
void emergencyRestoreTerminal();

}  // namespace vorn
