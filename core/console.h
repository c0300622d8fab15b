// The Console: the one object through which the programs paint the screen and read the keyboard.
//
// It holds the rules of the 80x25 colour text screen (fit rule, deferred wrap, control bytes,
// line ends, scrolling of the text window); the Display below it only turns cells, cursor moves
// and scrolls into whatever the machine needs. Rows and columns are counted from 1 here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/platform.h"

namespace vorn {

/// A colour pair as `setColor` takes it: foreground 0-31 (16-31 blink), background 0-15.
struct TextColor {
    int foreground = 7;
    int background = 0;
};

/// The attribute byte of a colour pair: blink bit for foreground 16 and up, background modulo 8.
uint8_t attributeOf(TextColor color);

class Console {
public:
    /// `system` carries text when standard output is not the console, the bell, and
    /// `pollKey`'s read when standard input is not the console.
    Console(Display& display, System& system);

    /// Called by `pollKey` when redirected standard input is at its end; it must end the program.
    void setInputEndHandler(std::function<void()> handler);

    // Lifecycle (each once, in this order, with suspend/resume in pairs around outside programs).

    /// Adopts the display as found: size, cursor (a cursor on the bottom line is moved up one row
    /// and a scroll is left pending), console flags of the standard handles. Changes nothing yet.
    /// The cursor is asked of the display only when first needed (the first-use preparation, or
    /// a look at `cursorRow`/`cursorColumn`): a terminal is asked nothing by a program that never
    /// reaches it, and nothing is written to it before, so the answer is the cursor found.
    void startConsole();
    /// Hands the screen to an outside program, cursor shown at the Console's cursor.
    void suspendConsole();
    /// Takes the screen back where the outside program left the cursor; a cursor left on the
    /// bottom line ends the line (the text window scrolls).
    void resumeConsole();
    /// Where an outside program's output is drawn while the screen is handed over: the screen
    /// itself when standard output is the console and a screen is present; otherwise none, and
    /// the outside program writes to standard output as it is.
    System::OutsideScreen outsideScreen() const;
    /// Gives the screen back: cursor shown where the output ended. Does nothing when the program
    /// never reached the screen.
    void endConsole();

    // The seven operations the programs use.

    /// Blanks the whole screen in the current attribute; cursor to (1, 1).
    void clearScreen();
    /// Raises error 5 for a foreground outside 0-31 or a background outside 0-15.
    void setColor(int foreground, int background);
    /// Raises error 5 for a row outside 1-rows or a column outside 1-columns.
    void locate(int row, int column);
    /// Writes text without a line end, by the fit rule and the deferred wrap.
    void printText(const Bytes& text);
    /// Writes text, then a line end.
    void printLine(const Bytes& text);
    /// `count` copies of the first byte of `text`. Raises error 5 for an empty text or a
    /// negative count.
    Bytes repeatChar(int count, const Bytes& text);
    /// The waiting key press without waiting: "" (none), one byte, or 0 and a scan code.
    Bytes pollKey();

    // State, for the program's own logic and for tests.
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    int cursorRow() {
        adoptStartCursor();
        return cursorRow_;
    }
    /// columns() + 1 means the cursor stands behind the last column.
    int cursorColumn() {
        adoptStartCursor();
        return cursorColumn_;
    }
    bool behindLastColumn() const { return cursorColumn_ == columns_ + 1; }
    TextColor color() const { return color_; }
    uint8_t attribute() const { return attribute_; }
    bool inputIsConsole() const { return inputIsConsole_; }
    bool outputIsConsole() const { return outputIsConsole_; }
    /// The first-use preparation has been done.
    bool prepared() const { return prepared_; }

private:
    class Operation;
    enum class LineEnd { none, after };

    void prepare();
    void adoptStartCursor();
    void lineEnd();
    void scrollWindow();
    void clearCells();
    bool takesLineEndFirst(size_t length, int column) const;
    void writeText(const Bytes& text, LineEnd end);
    void writeBytes(const Bytes& text);
    void writeRedirected(const Bytes& text, LineEnd end);
    void showByte(uint8_t byte);
    void writePendingCells();
    void actOnControl(uint8_t byte);
    void syncCursor();
    void placeHardwareCursor();
    void endAtInputEnd();

    Display& display_;
    // The display written to: display_, or one that does nothing when no screen is present.
    Display* screen_;
    System& system_;
    std::function<void()> inputEnd_;

    int rows_ = 25;
    int columns_ = 80;
    int windowTop_ = 1;
    int windowBottom_ = 24;
    int cursorRow_ = 1;
    int cursorColumn_ = 1;
    TextColor color_{};
    uint8_t attribute_ = 0x07;
    bool prepared_ = false;
    bool startCursorPending_ = false;  // the cursor found at start is yet to be asked
    bool scrollPending_ = false;
    bool modeResetPending_ = false;
    bool ended_ = false;
    bool suspended_ = false;  // the screen is handed to an outside program or the fatal report
    bool inputIsConsole_ = true;
    bool keyboardOnly_ = false;  // no screen shown, but the display's keyboard is read
    bool outputIsConsole_ = true;
    int redirectedColumn_ = 1;  // output column counted when standard output is not the console

    // Where the hardware cursor is known to stand; nothing when unknown.
    std::optional<CursorPosition> hardwareCursor_;
    // Display calls made by the current operation, so that it ends it once.
    bool touched_ = false;
    // Shown bytes not yet sent: one run of cells on the cursor's row.
    std::vector<Cell> pendingCells_;
    CursorPosition pendingAt_{};
};

}  // namespace vorn
