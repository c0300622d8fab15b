// The display and keyboard over a real terminal of the xterm/VT family.
#pragma once

#include <termios.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "platform/key_decoder.h"

namespace vorn {

/// Opens the controlling terminal (/dev/tty) as the display, puts it in raw mode and has the
/// terminal guard (platform/terminal_guard-posix.h) give it back at every end. With no terminal
/// at all, returns a display whose mode() reports present = false and whose services do nothing.
std::unique_ptr<Display> openTerminalDisplay();

/// A terminal display on given file descriptors. `openTerminalDisplay` makes one on /dev/tty;
/// tests and benchmarks make one on a pty or a pipe. When `output` is no terminal, the termios
/// steps are skipped and the size is 80x25.
class TerminalDisplay : public Display {
public:
    enum class Guard { none, restoreAtExitAndSignals };
    enum class Ownership { borrowed, owned };

    TerminalDisplay(int input, int output, Ownership ownership, Guard guard);
    ~TerminalDisplay() override;
    TerminalDisplay(const TerminalDisplay&) = delete;
    TerminalDisplay& operator=(const TerminalDisplay&) = delete;

    /// How many write(2) calls and bytes have reached the terminal.
    long writeCalls() const { return writeCalls_; }
    long bytesWritten() const { return bytesWritten_; }

    DisplayMode mode() override;
    void setTextMode(int columns) override;
    CursorPosition cursor() override { return cursor_; }
    void setCursor(CursorPosition position) override { cursor_ = position; }
    void showCursor(bool visible) override;
    void writeCells(CursorPosition at, const Cell* cells, int count) override;
    void scrollUp(int top, int bottom, uint8_t attribute) override;
    void clearRows(int top, int bottom, uint8_t attribute) override;
    std::optional<Keystroke> readKeystroke() override;
    std::optional<Keystroke> waitKeystroke() override;
    void flush() override;
    void suspend() override;
    void resume() override;
    void restore() override;

private:
    void enterRawMode();
    void takeInput();
    bool readInput(int waitMilliseconds);
    void takeEvents(bool reportAwaited, std::optional<CursorPosition>* report);
    std::optional<CursorPosition> awaitCursorReport();
    void sendAll(std::string_view bytes);
    void moveTo(int row, int column);
    void setAttribute(uint8_t attribute);
    void setScrollRegion(int top, int bottom);
    void blankRows(int top, int bottom, uint8_t attribute);
    void paintRow(int row);
    void giveBack();
    Cell& gridCell(int row, int column) {
        return grid_[static_cast<size_t>(row * columns_ + column)];
    }

    int input_;
    int output_;
    Ownership ownership_;
    Guard guard_;
    bool isTerminal_ = false;
    termios found_{};
    bool active_ = true;  // raw mode on, not yet given back
    bool suspended_ = false;
    bool wrapOff_ = false;  // DECAWM off sent since the last give-back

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

    std::string out_;
    long writeCalls_ = 0;
    long bytesWritten_ = 0;

    KeyDecoder decoder_;
    std::deque<Keystroke> keys_;
};

}  // namespace vorn
