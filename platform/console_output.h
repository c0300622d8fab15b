// PC console output: what the PC shows for the bytes a program writes to its standard output,
// which DOS's console device puts on the screen through the BIOS teletype. The outside programs'
// output and the fatal error report are drawn this way on the Console's screen.
//
// The rules, as the PC has them: a shown byte goes into the cell at the cursor and takes that
// cell's attribute; after the last column the cursor goes on at once at column 1 of the next row;
// a line feed moves one row down in the same column, a carriage return to column 1, a backspace
// one column left (never past column 1, erasing nothing); a TAB writes blanks up to the next
// column 1 more than a multiple of 8; a bell rings and moves nothing. Going down from the bottom
// row scrolls every row of the screen up by one, the bottom line included; the new row is blank
// in the attribute of the cell the cursor stands on.
//
// What the PC's programs never sent, the POSIX ones do, so: a UTF-8 character that code page 437
// has is shown as its glyph, one that it lacks as '?', and a byte that is no part of a UTF-8
// character as the code page 437 glyph of that byte. An escape sequence (ESC and the bytes up to
// its final byte, and the strings of OSC, DCS and the like up to their end) is dropped whole, as
// are the C1 controls. Ctrl-Z, which ends one write on the PC, is dropped on its own: a terminal
// does not keep the writes of a program apart. Bytes are taken as they come, in pieces of any
// size: a character or a sequence may be split anywhere.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "platform/escape_sequences.h"

namespace vorn {

class ConsoleOutput {
public:
    /// The cells the output is drawn into.
    class Screen {
    public:
        virtual ~Screen() = default;
        virtual uint8_t attributeAt(CursorPosition at) = 0;
        /// `count` cells on one row from `at`; they fit on the row.
        virtual void putCells(CursorPosition at, const Cell* cells, int count) = 0;
        /// Every row up by one; the row that comes in at the bottom is blank in `attribute`.
        virtual void scrollScreen(uint8_t attribute) = 0;
        virtual void ringBell() = 0;
    };

    ConsoleOutput(int columns, int rows);

    /// The screen's size changed (a mode set).
    void resize(int columns, int rows);

    /// Draws the bytes on `screen` from the zero-based cursor `at`, and leaves `at` where they
    /// leave the cursor; whatever they leave unfinished waits for the next piece. A column equal
    /// to the width (behind the last column) goes on at column 1 of the next row, once output
    /// comes.
    void write(Screen& screen, CursorPosition& at, std::string_view bytes);
    /// The output is over: a character cut short shows as its bytes' glyphs, and a sequence cut
    /// short is dropped.
    void finish(Screen& screen, CursorPosition& at);

private:
    void take(uint8_t byte);
    void takeCharacter(uint32_t codePoint);
    void show(uint8_t character);
    void wrapIfBehind();
    void lineFeed();
    void putPending();
    void showBrokenCharacter();

    int columns_;
    int rows_;
    // While drawing: where, and the cursor moving along.
    Screen* screen_ = nullptr;
    CursorPosition cursor_{};

    // A UTF-8 character under way: its bytes so far and how many are still due.
    uint8_t utf8Bytes_[4] = {};
    int utf8Length_ = 0;
    int utf8Left_ = 0;
    uint32_t codePoint_ = 0;

    EscapeSequences escapes_;

    // Shown characters of the current row not yet put on the screen: one write for each run.
    std::vector<Cell> pending_;
    CursorPosition pendingAt_{};
};

}  // namespace vorn
