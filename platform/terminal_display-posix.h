// The display and keyboard over a real terminal of the xterm/VT family.
#pragma once

#include <signal.h>
#include <termios.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "platform/key_decoder.h"

namespace vorn {

/// How PC colours are shown.
enum class Colours {
    /// The sixteen ANSI colours of the same look (the terminal's theme decides the exact shade).
    ansi,
    /// The exact sixteen VGA colours as 24-bit SGR (COLORTERM=truecolor or 24bit).
    vga,
    /// As a monochrome display: bright as bold, a background as reverse video, blink as blink
    /// (NO_COLOR set).
    monochrome,
};

/// The colours the environment asks for: NO_COLOR (set and not empty) first, then COLORTERM.
Colours coloursOf(const char* noColor, const char* colorTerm);

/// Opens the controlling terminal (/dev/tty) as the display, puts it in raw mode and has the
/// terminal guard (platform/terminal_guard-posix.h) give it back at every end. Without a
/// controlling terminal, standard input and output serve when both are the same terminal. With
/// no terminal at all, or TERM=dumb (a terminal that cannot place a cursor), returns a display
/// whose mode() reports present = false and whose services do nothing.
std::unique_ptr<Display> openTerminalDisplay();

/// A terminal display on given file descriptors. `openTerminalDisplay` makes one on /dev/tty;
/// tests and benchmarks make one on a pty or a pipe. When `output` is no terminal, the termios
/// steps are skipped, the size is 80x25 and the terminal is never asked anything.
///
/// Questions to the terminal (the cursor position, at start also autowrap and cursor
/// visibility) are each followed by a request for the device attributes, which every terminal
/// of the family answers: answers come in the order of the questions, so that answer closes
/// its question. Every answer is matched to its question, however late it comes; none is taken
/// for a key. A terminal that has answered once is waited for up to five seconds (a slow
/// link); one that did not answer the first question within a second is not asked again.
///
/// Output goes out in frames: what the operations paint is kept and sent in one write(2) at
/// the moments the user must see it (`flush`, before reading a key, before any wait, when a
/// child gets the terminal, at every end). An end by a signal or exit() sends what is kept
/// before it gives the terminal back.
class TerminalDisplay : public Display {
public:
    enum class Guard { none, restoreAtExitAndSignals };
    enum class Ownership { borrowed, owned };

    TerminalDisplay(int input, int output, Ownership ownership, Guard guard,
                    Colours colours = Colours::ansi);
    ~TerminalDisplay() override;
    TerminalDisplay(const TerminalDisplay&) = delete;
    TerminalDisplay& operator=(const TerminalDisplay&) = delete;

    /// How many write(2) calls and bytes have reached the terminal.
    long writeCalls() const { return writeCalls_; }
    long bytesWritten() const { return bytesWritten_; }

    /// The bytes the first questions to the terminal are (for tests that answer them ahead).
    static std::string_view startQuestions();

    DisplayMode mode() override;
    void setTextMode(int columns) override;
    CursorPosition cursor() override;
    void setCursor(CursorPosition position) override { cursor_ = position; }
    void showCursor(bool visible) override;
    void writeCells(CursorPosition at, const Cell* cells, int count) override;
    void scrollUp(int top, int bottom, uint8_t attribute) override;
    void clearRows(int top, int bottom, uint8_t attribute) override;
    /// Also while suspended (the fatal report's key wait), in raw mode for the moment.
    std::optional<Keystroke> readKeystroke() override;
    std::optional<Keystroke> waitKeystroke() override;
    void endOperation() override;
    void flush() override;
    void suspend() override;
    void resume() override;
    /// Gives the terminal back as found and, when the cursor is not at the start of a row the
    /// user sees, moves it to column 1 of a fresh row for the shell's prompt.
    void restore() override;
    HiddenText hiddenText() override;

private:
    struct Question {
        long id = 0;
        bool cursorAnswered = false;
    };
    enum class Questions { cursorOnly, withModes };
    enum class HandBack { toAnOutsideProgram, toTheShell, inAnEmergency };

    void enterRawMode();
    void leaveRawMode();
    void takeInput();
    bool readInput(int waitMilliseconds);
    void takeEvents();
    enum class Adopt { position, nothing };
    void askAtStart(Adopt way);
    std::optional<CursorPosition> ask(Questions questions);
    std::optional<Keystroke> takeKey();
    void sendAll(std::string_view bytes);
    void keep(std::string_view bytes);
    void sendKept();
    void commit();
    void moveTo(int row, int column);
    void setAttribute(uint8_t attribute);
    bool erasable(uint8_t attribute) const;
    void setScrollRegion(int top, int bottom);
    void blankRows(int top, int bottom, uint8_t attribute);
    void paintRow(int row);
    std::string undoBytes(HandBack way) const;
    void noteGiveBack();
    void giveBack(HandBack way);
    void drainAnswers();
    Cell& gridCell(int row, int column) {
        return grid_[static_cast<size_t>(row * columns_ + column)];
    }

    int input_;
    int output_;
    Ownership ownership_;
    Guard guard_;
    Colours colours_;
    bool isTerminal_ = false;
    termios found_{};
    bool active_ = true;  // raw mode on, not yet given back
    bool suspended_ = false;
    bool reached_ = false;  // something other than a question has been sent

    int terminalRows_ = 25;
    int terminalColumns_ = 80;
    int rows_ = 25;  // the screen the Console works on, top-left part of the terminal
    int columns_ = 80;
    std::vector<Cell> grid_;

    CursorPosition cursor_{};  // the hardware cursor, as the Console placed it
    bool cursorWanted_ = true;
    // What the terminal is known to have; nothing where unknown.
    std::optional<CursorPosition> sentCursor_;
    std::optional<uint8_t> sentAttribute_;
    std::optional<bool> sentCursorShown_;
    std::optional<std::pair<int, int>> sentRegion_;  // {-1, -1}: no region
    bool wrapOff_ = false;                           // DECAWM off sent since the last give-back
    // The modes as found at start, from the terminal's own answer; on where it cannot tell.
    bool foundWrap_ = true;
    bool foundCursorShown_ = true;
    std::string guardBytes_;  // what the guard was last told to send

    // Questions to the terminal, oldest first, until their device attributes come.
    std::deque<Question> questions_;
    long nextQuestion_ = 0;
    long awaited_ = -1;
    std::optional<CursorPosition> awaitedCursor_;
    bool awaitedDone_ = false;
    bool asked_ = false;     // the questions at start have been sent
    bool answered_ = false;  // the terminal has answered a question
    bool silent_ = false;    // it did not answer the first one: never asked again
    std::chrono::steady_clock::time_point answersDue_{};  // the open questions' answers by then

    // The current operation's bytes, then the frame: whole operations kept for the next send.
    // The frame's buffer never moves and its length grows only over bytes in place, so the
    // guard's emergency end can send it from a signal handler.
    std::string out_;
    std::unique_ptr<char[]> kept_;
    volatile sig_atomic_t keptLength_ = 0;
    long writeCalls_ = 0;
    long bytesWritten_ = 0;

    KeyDecoder decoder_;
    std::deque<Keystroke> keys_;
};

}  // namespace vorn
