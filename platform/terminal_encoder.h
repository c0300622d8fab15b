// The escape sequences that draw the PC screen on an xterm-family terminal, appended to a
// string. The encoder remembers what it has sent (cursor, colours, scroll region, cursor
// visibility, autowrap), so a move or a colour change goes out only when it changes something,
// and in its shortest form. It writes nothing itself: the display sends what it appends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/platform.h"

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

class TerminalEncoder {
public:
    /// The terminal's own size; every position is clamped to it.
    TerminalEncoder(Colours colours, int rows, int columns);

    /// What has been appended and not yet taken.
    std::string& bytes() { return out_; }

    /// Cursor to the zero-based position, by the shortest of CUP, CR and a relative move.
    void moveTo(int row, int column);
    /// The PC attribute as one SGR that starts from 0, so nothing of an earlier one stays.
    void setAttribute(uint8_t attribute);
    /// Can the terminal's erase make a blank of this attribute? (No blink, no reverse video.)
    bool erasable(uint8_t attribute) const;
    /// `count` cells of one row from `at`; runs of erasable blanks are erased rather than
    /// written. The cells must lie on the terminal's row.
    void cells(CursorPosition at, const Cell* cells, int count);
    /// Rows top..bottom of the terminal blanked in `attribute`, which must be erasable, over
    /// `width` columns from the left (the whole row when it is the terminal's width).
    void blankRows(int top, int bottom, int width, uint8_t attribute);
    /// From (row, column) to the end of the terminal's row, blanked in `attribute`.
    void blankRest(int row, int column, uint8_t attribute);
    /// The whole terminal cleared in attribute 07h (a mode set).
    void clearTerminal();
    /// Rows top..bottom of the terminal up by one; the new bottom row blank in `attribute`'s
    /// background over the whole width.
    void scrollUp(int top, int bottom, uint8_t attribute);
    void showCursor(bool visible);
    /// Autowrap off, in front of what is appended: only the Console ends lines. Sent once, and
    /// not at all to a terminal found with autowrap off.
    void autowrapOff(bool foundWrap);
    void bell() { out_.push_back('\a'); }

    /// Where the terminal's cursor is now known to stand; nothing when unknown.
    void setKnownCursor(std::optional<CursorPosition> at) { sentCursor_ = at; }

    /// What puts the terminal's colours, region, autowrap and cursor visibility back as they
    /// were found (`foundWrap`, `foundCursorShown`); empty when nothing was sent. An emergency
    /// keeps the cursor where it is (the region's reset homes it).
    enum class Undo { plain, inAnEmergency };
    std::string undoBytes(Undo way, bool foundWrap, bool foundCursorShown) const;
    /// The undo has been sent: the terminal is as found.
    void undone(bool foundWrap, bool foundCursorShown);
    /// Anything has been sent at all.
    bool reached() const { return reached_; }

private:
    void setScrollRegion(int top, int bottom);

    Colours colours_;
    int rows_;
    int columns_;
    std::string out_;
    std::optional<CursorPosition> sentCursor_;
    std::optional<uint8_t> sentAttribute_;
    std::optional<bool> sentCursorShown_;
    std::pair<int, int> sentRegion_{-1, -1};  // {-1, -1}: no region
    bool wrapOff_ = false;
    bool reached_ = false;
};

}  // namespace vorn
