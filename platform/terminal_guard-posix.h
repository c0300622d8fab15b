// The terminal guard: whatever way the process ends, the terminal it painted is given back as it
// was found. Every end path below is async-signal-safe.
//
// What is given back: first what the display has painted but not yet sent (it keeps whole
// frames until the moments it must show them), then the bytes the display last said would undo
// its changes (colours, scroll region, autowrap, cursor visibility), then, while raw mode still
// keeps them unechoed, the terminal's answers to questions still open are waited for (a bounded
// time) and the pending input is discarded, so that no late answer reaches the shell; last the
// termios settings found at start. A display that has changed nothing leaves nothing to send,
// so a program that never reached the screen writes nothing to it at any end.
//
// On which ends: exit() without the display's own restore (atexit); every signal whose default
// is to end the process (kTerminationSignals and the real-time ones), after which the signal
// is raised again so the parent sees it; and the crash signals, whose handler is the program
// start's crash path (it calls `endRunningChild`, `emergencyRestoreTerminal` and
// `removeFileOfTheRun`, and ends with status 255). A signal end first passes the signal on to
// a child the program waits for and waits for its end, so that nothing the child writes comes
// under the shell's prompt; after the give-back it removes the file the run made for itself
// (the work file). While one end runs, the other signals are held: a second signal never cuts
// the give-back short. SIGXFSZ alone is ignored: a write past the file-size limit fails with
// EFBIG and is reported as any failed write is, instead of ending the process unannounced.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <array>
#include <string_view>

namespace vorn {

/// Signals that end the process for reasons outside it: the terminal is given back and the
/// signal raised again. Every real-time signal (SIGRTMIN to SIGRTMAX, not constants) is one too.
/// A signal ignored at start (as under nohup) stays ignored, and one already caught when the
/// handlers are installed (a profiler's SIGPROF) keeps its handler.
inline constexpr std::array<int, 12> kTerminationSignals = {SIGTERM, SIGHUP,  SIGINT,    SIGPIPE,
                                                            SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM,
                                                            SIGPROF, SIGPOLL, SIGSTKFLT, SIGPWR};

/// Signals that mean the process itself failed (a fault, an assertion or std::terminate, glibc's
/// heap checks, a bad system call, a trap, the CPU limit): the crash path takes them.
inline constexpr std::array<int, 9> kCrashSignals = {SIGSEGV, SIGFPE, SIGBUS,  SIGILL, SIGABRT,
                                                     SIGQUIT, SIGSYS, SIGTRAP, SIGXCPU};

/// Installs the exit and termination-signal handlers, once per process, and ignores SIGXFSZ.
/// The programs call it at their start, so that a signal ends them alike with a terminal and
/// without one.
void installEndHandlers();

/// Guards the terminal written on `output` and read on `input`: from now on every end restores
/// `found` (when given) and sends the give-back bytes. Installs the end handlers if not yet done.
void guardTerminal(int input, int output, const termios* found);

/// The signals every end holds back while it runs, those of both kinds.
sigset_t endingSignals();

/// Whether `signal` is one the termination handler takes (kTerminationSignals or real-time).
bool isTerminationSignal(int signal);

/// In a child about to exec another program: SIGXFSZ as it was at the program's start.
/// Async-signal-safe (the child of a vfork runs it).
void restoreFileSizeSignal();

/// The file the run is about to have made for itself in the directory open as `directory`
/// (its own descriptor, which the guard keeps), under `name`: from now on an end by a signal
/// removes it, when the name then holds a regular file other than the one it holds now (`now`;
/// nullptr when it holds nothing now). A file of the user's that the run has not overwritten
/// yet is left alone. At most 255 bytes of name are kept; a longer one is never removed.
void removeAtSignalEnd(int directory, std::string_view name, const struct stat* now);

/// Removes the file noted by `removeAtSignalEnd`, once, as told there. Async-signal-safe.
void removeFileOfTheRun();

/// A question to the terminal is about to be sent; its answers end with the device attributes
/// (`ESC [ ? ... c`). An end waits for them `waitMilliseconds` after the question, and on while
/// their pieces keep coming `pieceMilliseconds` apart, up to `owedMilliseconds` after it. Call
/// before the question can reach the terminal (an end sends what is kept, the question with it).
void noteQuestionAsked(int waitMilliseconds, int pieceMilliseconds, int owedMilliseconds);
/// The device attributes closing the oldest open question have been read.
void noteQuestionAnswered();

/// The child the program now waits for (0: none). An end by a signal passes the signal on to
/// it (a crash as SIGTERM) and waits for its end; one that outlasts a few seconds is killed.
void setRunningChild(pid_t child);
/// Passes `signal` on to the running child, if any, and waits for it. Async-signal-safe.
void endRunningChild(int signal);

/// The bytes an emergency end sends to undo what the display changed; empty for nothing. At
/// most 255 bytes are kept. Safe against a signal arriving while it runs.
void setGiveBackBytes(std::string_view bytes);

/// Where the display keeps the bytes it has painted but not yet sent: every end sends
/// `bytes[0 .. *length)` before the give-back bytes. The display must keep the buffer in place
/// while the terminal is guarded, and grow `*length` only over bytes already written into it.
void setPendingBytes(const char* bytes, const volatile sig_atomic_t* length);

/// Holds the ending signals (both kinds; a fault raised by the code inside still ends the
/// process) back for its lifetime: the display sends its pending bytes inside one, so that an
/// end never comes between a write(2) and the display's note of what it sent (which would send
/// bytes twice, a question among them, or lose them).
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

/// The display's screen covers rows 1 to `rows` of a terminal that has more (0: it covers them
/// all, or the display has not drawn yet): a report written after an emergency end stays there.
void setScreenRows(int rows);
/// Gives the terminal back as `emergencyRestoreTerminal` does, and tells in how many rows a
/// report written on `reportOutput` next must stay: 0 when anywhere (nothing was guarded, the
/// report goes elsewhere than the terminal, or the screen covers the terminal's height).
/// Async-signal-safe.
int emergencyRestoreForReport(int reportOutput);

}  // namespace vorn
