// A terminal screen read back as the PC text screen it shows: libvterm parses every byte a
// program writes, and the screen is offered as code page 437 characters and PC attributes.
//
// Rows and columns are counted from 1, as the Console counts. Positions outside the screen
// throw std::out_of_range.
//
//   VTermScreen screen(25, 80);
//   screen.feed(bytesFromTheProgram);
//   EXPECT_EQ(screen.rowText(24), "DONE!");
//   EXPECT_EQ(screen.attribute(24, 1), 0x0F);
//
// Besides the cells it tracks the modes a program must give back: autowrap (DECAWM) and the
// scroll region (DECSTBM), which libvterm keeps to itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;

namespace vorn {

class VTermScreen {
public:
    /// A blank screen: every cell ' ' in attribute 07h, cursor at (1, 1) and shown, autowrap
    /// on, no scroll region.
    VTermScreen(int rows = 25, int columns = 80);
    ~VTermScreen();
    VTermScreen(const VTermScreen&) = delete;
    VTermScreen& operator=(const VTermScreen&) = delete;

    /// Parses bytes the program wrote. Answers the terminal gives (cursor position reports and
    /// the like) are collected for `takeAnswers`.
    void feed(std::string_view bytes);
    /// The bytes the terminal answered since the last call, to be written back to the program.
    std::string takeAnswers();

    int rows() const { return rows_; }
    int columns() const { return columns_; }

    /// The code page 437 byte a cell shows. A cell never written, or holding a glyph with no
    /// code page 437 byte, reads ' ' (the latter also counts in `unmappedCells`).
    uint8_t character(int row, int column) const;
    /// The PC attribute of a cell: bits 0-3 foreground 0-15, 4-6 background 0-7, bit 7 blink.
    /// Colours the terminal's defaults stand for read as 7 (foreground) and 0 (background); a
    /// 24-bit colour reads as the VGA colour it exactly is.
    uint8_t attribute(int row, int column) const;
    /// How a cell is drawn besides its colours (a monochrome rendering's means).
    struct Style {
        bool bold = false;
        bool reverse = false;
        bool blink = false;
        friend bool operator==(const Style&, const Style&) = default;
    };
    Style style(int row, int column) const;
    /// The characters of a row, code page 437, trailing blanks removed.
    std::string rowText(int row) const;
    /// Does any row contain `text` (code page 437)?
    bool contains(std::string_view text) const;
    /// The whole screen as UTF-8 lines, for failure messages.
    std::string dump() const;
    /// Every cell (character and attribute) and the cursor, to compare two screens.
    std::string cellsAndCursor() const;
    /// Cells showing a glyph that is no code page 437 character (or a colour no PC colour).
    int unmappedCells() const;

    /// Cursor position, 1-based.
    int cursorRow() const;
    int cursorColumn() const;
    bool cursorVisible() const { return cursorVisible_; }

    /// Autowrap (DECAWM) as last set; on at start and after a reset.
    bool autowrap() const { return autowrap_; }
    /// True when a scroll region other than the full screen is set (DECSTBM).
    bool scrollRegionSet() const { return scrollTop_ != 0 || scrollBottom_ != 0; }
    /// The scroll region's rows, 1-based; the full screen when none is set.
    int scrollTop() const { return scrollTop_ == 0 ? 1 : scrollTop_; }
    int scrollBottom() const { return scrollBottom_ == 0 ? rows_ : scrollBottom_; }
    /// True while the colours are other than the terminal's defaults (an SGR left unreset).
    bool penColoured() const;

    /// The code page 437 byte of a Unicode glyph as a cell shows it; -1 when there is none.
    /// Bytes 1-31 and 127 are their pictures (U+263A ☺ for 1, U+2302 ⌂ for 127), 0 is blank.
    static int cp437OfCodePoint(uint32_t codePoint);

    // libvterm calls back into these.
    void noteCursorVisible(bool visible) { cursorVisible_ = visible; }
    void noteAnswer(const char* bytes, size_t length) { answers_.append(bytes, length); }

private:
    void checkPosition(int row, int column) const;
    void trackModes(std::string_view bytes);

    int rows_;
    int columns_;
    VTerm* vterm_;
    std::string answers_;
    bool cursorVisible_ = true;
    bool autowrap_ = true;
    int scrollTop_ = 0;  // 0: no region set
    int scrollBottom_ = 0;
    // Our own small parser for the modes, fed alongside libvterm.
    enum class Parse { ground, escape, csi } parse_ = Parse::ground;
    std::string csi_;
};

}  // namespace vorn
