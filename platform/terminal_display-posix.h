// The display and keyboard over a real terminal of the xterm/VT family.
#pragma once

#include <signal.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "platform/console_output.h"
#include "platform/terminal_answers.h"
#include "platform/terminal_encoder.h"

namespace vorn {

/// Opens the controlling terminal (/dev/tty) as the display, puts it in raw mode and has the
/// terminal guard (platform/terminal_guard-posix.h) give it back at every end. Without a
/// controlling terminal, standard input and output serve when both are the same terminal. With
/// TERM=dumb (a terminal that cannot place a cursor) the display's mode() reports present =
/// false and nothing is written to the terminal, but its keys are read as on any other. With no
/// terminal at all, returns a display whose mode() reports present = false and whose services
/// do nothing.
std::unique_ptr<Display> openTerminalDisplay();

/// A terminal display on given file descriptors. `openTerminalDisplay` makes one on /dev/tty;
/// tests and benchmarks make one on a pty or a pipe. When `output` is no terminal, the termios
/// steps are skipped, the size is 80x25 and the terminal is never asked anything.
///
/// Composed of three parts that know nothing of descriptors: the encoder (the escape sequences
/// and what has been sent), the answers (the one question of the start, told apart from keys)
/// and the console output (an outside program's bytes drawn as the PC draws them). The display
/// itself holds the shadow of the screen, the terminal modes and the frames.
///
/// The terminal is asked one thing, once: at the first need, where its cursor is and how its
/// modes are (see platform/terminal_answers.h). After that the display knows where the cursor
/// is, outside programs included, since their output is drawn here too.
///
/// Output goes out in frames: what the operations paint is kept and sent in one write(2) at
/// the moments the user must see it (`flush`, before reading a key, before any wait, at every
/// end). An end by a signal or exit() sends what is kept before it gives the terminal back.
class TerminalDisplay : public Display, private ConsoleOutput::Screen {
public:
    enum class Guard { none, restoreAtExitAndSignals };
    enum class Ownership { borrowed, owned };
    /// `keysOnly`: the terminal's keys, raw and unechoed, and nothing written to it.
    enum class Shown { screen, keysOnly };

    TerminalDisplay(int input, int output, Ownership ownership, Guard guard,
                    Colours colours = Colours::ansi, Shown shown = Shown::screen);
    ~TerminalDisplay() override;
    TerminalDisplay(const TerminalDisplay&) = delete;
    TerminalDisplay& operator=(const TerminalDisplay&) = delete;

    /// How many write(2) calls and bytes have reached the terminal.
    long writeCalls() const { return writeCalls_; }
    long bytesWritten() const { return bytesWritten_; }

    /// The bytes of the one question to the terminal (for tests that answer it ahead).
    static std::string_view startQuestions() { return TerminalAnswers::question(); }

    DisplayMode mode() override;
    void setTextMode(int columns) override;
    CursorPosition cursor() override;
    void setCursor(CursorPosition position) override { cursor_ = position; }
    void showCursor(bool visible) override;
    void writeCells(CursorPosition at, const Cell* cells, int count) override;
    void scrollUp(int top, int bottom, uint8_t attribute) override;
    void clearRows(int top, int bottom, uint8_t attribute) override;
    /// Also while an outside program runs (the fatal report's key wait), in raw mode for the
    /// moment.
    std::optional<Keystroke> readKeystroke() override;
    std::optional<Keystroke> waitKeystroke() override;
    void endOperation() override;
    void flush() override;
    /// The terminal for an outside program: the cursor shown where its output will start, the
    /// user's settings but no echo, so that keys typed meanwhile wait unseen in the terminal's
    /// input for whoever reads them. Its output comes through `writeConsoleOutput`.
    void suspend() override;
    void resume() override;
    /// Gives the terminal back as found and, when the cursor is not at the start of a row the
    /// user sees, moves it to column 1 of a fresh row for the shell's prompt.
    void restore() override;
    HiddenText hiddenText() override;
    void writeConsoleOutput(std::string_view bytes) override;

private:
    enum class Mode { raw, outsideProgram, asFound };
    enum class Adopt { position, nothing };

    void setMode(Mode mode);
    using Clock = std::chrono::steady_clock;

    bool readInput(int waitMilliseconds);
    bool inputGone() const;
    void takeInput();
    void noteFence();
    void awaitAnswer(const std::function<Clock::time_point()>& until);
    void settleAnswerAtEnd();
    void askAtStart(Adopt way);
    std::optional<Keystroke> takeKey();
    void sendAll(std::string_view bytes);
    void keep(std::string_view bytes);
    void sendKept();
    void commit();
    void blankRows(int top, int bottom, uint8_t attribute);
    void paintRow(int row);
    void noteGiveBack();
    Cell& gridCell(int row, int column) {
        return grid_[static_cast<size_t>(row * columns_ + column)];
    }

    // What console output draws on: the screen itself.
    uint8_t attributeAt(CursorPosition at) override {
        return gridCell(at.row, at.column).attribute;
    }
    void putCells(CursorPosition at, const Cell* cells, int count) override {
        writeCells(at, cells, count);
    }
    void scrollScreen(uint8_t attribute) override { scrollUp(0, rows_ - 1, attribute); }
    void ringBell() override { encoder_.bell(); }

    int input_;
    int output_;
    Ownership ownership_;
    Guard guard_;
    Shown shown_;
    bool isTerminal_ = false;
    termios found_{};
    bool active_ = true;  // not yet given back
    bool suspended_ = false;

    int terminalRows_ = 25;
    int terminalColumns_ = 80;
    int rows_ = 25;  // the screen the Console works on, top-left part of the terminal
    int columns_ = 80;
    std::vector<Cell> grid_;

    CursorPosition cursor_{};  // the hardware cursor, as the Console or an outside program left it
    bool cursorWanted_ = true;
    std::string guardBytes_;  // what the guard was last told to send

    TerminalEncoder encoder_;
    TerminalAnswers answers_;
    ConsoleOutput consoleOutput_;
    bool asked_ = false;
    bool questionNoted_ = false;  // the guard waits for the answer at an end

    // Whole operations kept for the next send. The buffer never moves and its length grows only
    // over bytes in place, so the guard's emergency end can send it from a signal handler.
    std::unique_ptr<char[]> kept_;
    volatile sig_atomic_t keptLength_ = 0;
    long writeCalls_ = 0;
    long bytesWritten_ = 0;
};

}  // namespace vorn
