// A program run in a pseudo-terminal of its own, its screen read back through libvterm.
//
// The program is the session leader with the pty as its controlling terminal (so it can open
// /dev/tty), standard input, output and error are the pty unless redirected to files. Everything
// it writes goes into a VTermScreen; the terminal's answers (cursor position reports for CSI 6n)
// go back to it, as a real terminal would send them.
//
//   PtySession session({.argv = {VORN_BIN_DIR "/vornall"}, .workingDirectory = dir});
//   ASSERT_TRUE(session.waitUntil([](const VTermScreen& s) { return s.contains("DONE!"); }))
//       << session.screen().dump();
//   session.type("\r");
//   ExitStatus status = session.waitExit();
//   EXPECT_EQ(status.code, 0);
//   EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
//
// Waits end as soon as their condition holds; their timeouts are only a guard against a hung
// program, generous enough for a slow CI machine. No test should measure time with them.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/vterm_screen.h"

namespace vorn {

struct PtyOptions {
    /// argv[0] is the program's path (searched in PATH when it has no '/').
    std::vector<std::string> argv{};
    /// "NAME=value" entries; nothing means this process's environment with TERM=xterm.
    std::optional<std::vector<std::string>> environment{};
    /// Empty: the current directory.
    std::string workingDirectory{};
    int rows = 25;
    int columns = 80;
    /// When set, the standard handle is this file instead of the pty (input opened for reading;
    /// output created or truncated). The pty stays the controlling terminal.
    std::string standardInputFile{};
    /// When not -1, standard input is this descriptor of the test (a pipe, a FIFO opened for
    /// reading and writing) instead of the pty or a file.
    int standardInputDescriptor = -1;
    std::string standardOutputFile{};
    /// Standard error into this file (created or truncated) instead of the pty; only with the
    /// pty as the controlling terminal.
    std::string standardErrorFile{};
    /// Runs the program with no controlling terminal at all: no pty for /dev/tty, standard input
    /// from /dev/null unless a file is given, standard output to the file given (or /dev/null).
    /// The screen then stays blank.
    bool withoutTerminal = false;
    /// Runs the program in a session of its own without a controlling terminal (so /dev/tty
    /// cannot be opened), standard input, output and error still the pty.
    bool withoutControllingTerminal = false;
    /// Every answer of the terminal (cursor reports, device attributes, mode reports) reaches
    /// the program this much later, as over a slow link. Keys typed are not delayed.
    std::chrono::milliseconds answerDelay{0};
    /// The last `answerTailBytes` bytes of each answer come `answerTailDelay` after the rest:
    /// an answer split over two reads, as a slow link may split it.
    size_t answerTailBytes = 0;
    std::chrono::milliseconds answerTailDelay{0};
    /// Each answer cut into pieces of this many bytes, each `answerPieceGap` after the one
    /// before (the first after `answerDelay`): a slow link's answer in many reads.
    size_t answerPieceBytes = 0;
    std::chrono::milliseconds answerPieceGap{0};
    /// The file-size limit (RLIMIT_FSIZE, soft and hard) of the program, in bytes; 0: as here.
    uint64_t fileSizeLimit = 0;
};

/// How the program ended.
struct ExitStatus {
    bool exited = false;  // ended by exit(); `code` is set
    int code = -1;
    bool signaled = false;  // ended by a signal; `signal` is set
    int signal = 0;
    bool timedOut = false;  // did not end in time and was killed
};

/// Are two terminal settings the same in every field a program may change (flags, control
/// characters, speeds)?
bool sameTermios(const termios& a, const termios& b);

class PtySession {
public:
    /// Starts the program. Throws std::runtime_error when the pty cannot be made or the program
    /// cannot be started (exec failure is reported, not left as a child exiting 127).
    explicit PtySession(const PtyOptions& options);
    /// Kills the program (and its process group) if it still runs.
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    /// Types bytes at the keyboard ("\r" Enter, "\x1b" Escape, "\x1b[A" Up, "\x03" Ctrl+C).
    void type(std::string_view bytes);

    /// Reads the program's output until `done` holds on the screen or the program has ended
    /// (its last output read). Returns whether `done` holds.
    bool waitUntil(const std::function<bool(const VTermScreen&)>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
    /// Shorthand: waits until the screen contains `text` (code page 437).
    bool waitForText(std::string_view text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));
    /// Waits for the program's end, reading all its output; kills it when it overruns.
    ExitStatus waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    /// Types `bytes` again and again until the program ends: for a key wait that first discards
    /// the keys already waiting, so that a single key typed too early would be lost.
    ExitStatus typeUntilExit(std::string_view bytes,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));
    /// Reads whatever output is there now, waiting at most `quiet` for the first byte.
    void pump(std::chrono::milliseconds quiet = std::chrono::milliseconds(0));

    /// Types the terminal's answers still on their way (an answer delay) or produced by the
    /// program's last output, as a real terminal would, even after the program has ended.
    void deliverOwedAnswers();
    /// Takes what waits in the pty's input, unread by anyone: what the next program would read
    /// (a line not yet ended included).
    std::string takePendingInput();

    /// Sends a signal to the program.
    void sendSignal(int signal);

    bool running() const { return !ended_; }
    pid_t pid() const { return pid_; }
    const VTermScreen& screen() const { return screen_; }
    /// Every byte the program wrote to the pty, in order.
    const std::string& output() const { return output_; }
    /// The pty's settings at the start, and now (after the end: as the program left them).
    const termios& startTermios() const { return startTermios_; }
    termios currentTermios() const;
    /// The settings read right after the program ended.
    const termios& endTermios() const { return endTermios_; }

private:
    void readAvailable(int waitMilliseconds);
    void deliverDueAnswers();
    void reap(int options);

    VTermScreen screen_;
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    ExitStatus status_;
    std::string output_;
    std::chrono::milliseconds answerDelay_;
    size_t answerTailBytes_;
    std::chrono::milliseconds answerTailDelay_;
    size_t answerPieceBytes_;
    std::chrono::milliseconds answerPieceGap_;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> delayedAnswers_;
    termios startTermios_{};
    termios endTermios_{};
};

}  // namespace vorn
