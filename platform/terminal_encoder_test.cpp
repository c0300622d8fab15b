// The escape sequences the encoder appends, and what it leaves out because it was sent before.
#include "platform/terminal_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

// Copies the waiting bytes and empties the string, so each expectation sees only what was appended
// since the last call. What the encoder remembers as sent is not touched by this.
std::string taken(TerminalEncoder& encoder) {
    std::string bytes = encoder.bytes();
    encoder.bytes().clear();
    return bytes;
}

// One encoder serves all the moves, so each starts where the previous one ended and the order of
// the steps matters. Positions go in zero-based and come out one-based: (4, 9) becomes 5;10.
TEST(TerminalEncoder, MovesTheShortestWayAndOnlyWhenNeeded) {
    TerminalEncoder encoder(Colours::ansi, 25, 80);
    encoder.moveTo(4, 9);
    EXPECT_EQ(taken(encoder), "\x1b[5;10H");  // nothing known yet: absolute
    encoder.moveTo(4, 9);
    EXPECT_EQ(taken(encoder), "");
    encoder.moveTo(4, 0);
    EXPECT_EQ(taken(encoder), "\r");
    encoder.moveTo(4, 1);
    EXPECT_EQ(taken(encoder), "\x1b[C");
    encoder.moveTo(4, 31);
    EXPECT_EQ(taken(encoder), "\x1b[30C");
    encoder.moveTo(0, 0);
    EXPECT_EQ(taken(encoder), "\x1b[H");
    // Row 30 and column 99 become 24 and 79, the last cell of a 25 by 80 terminal, sent as 25;80.
    encoder.moveTo(30, 99);  // clamped to the terminal
    EXPECT_EQ(taken(encoder), "\x1b[25;80H");
}

TEST(TerminalEncoder, EachAttributeIsOneSgrFromZero) {
    struct Case {
        Colours colours;
        uint8_t attribute;
        const char* sgr;
    };
    // In 1Fh the low digit F is bright white (97) and the high digit 1 is PC blue, which ANSI
    // numbers 4, hence 44. In 83h bit 7 is the blink (5), leaving cyan 3 (36) on black (40).
    const Case cases[] = {
        {Colours::ansi, 0x1F, "\x1b[0;97;44m"},
        {Colours::ansi, 0x83, "\x1b[0;36;40;5m"},
        {Colours::ansi, 0x6E, "\x1b[0;93;43m"},
        {Colours::vga, 0x16, "\x1b[0;38;2;170;85;0;48;2;0;0;170m"},
        {Colours::monochrome, 0x70, "\x1b[0;7m"},
        {Colours::monochrome, 0x0F, "\x1b[0;1m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.attribute));
        TerminalEncoder encoder(c.colours, 25, 80);
        encoder.setAttribute(c.attribute);
        EXPECT_EQ(taken(encoder), c.sgr);
        encoder.setAttribute(c.attribute);
        EXPECT_EQ(taken(encoder), "");
    }
}

TEST(TerminalEncoder, LongRunsOfBlanksAreErased) {
    auto row = [](const std::string& text) {
        std::vector<Cell> cells;
        for (char c : text) cells.push_back(Cell{static_cast<uint8_t>(c), 0x07});
        return cells;
    };
    struct Case {
        const char* name;
        std::string text;
        std::string bytes;
    };
    // An erase leaves the cursor where it was, so a run inside the row also needs a move past it:
    // twelve blanks become 5 + 5 = 10 bytes. At the end of the cells no move follows, and six
    // blanks become 4 bytes.
    const Case cases[] = {
        {"five blanks at the end are written", "ab     ", "\x1b[0;37;40mab     "},
        {"six at the end are erased", "ab      ", "\x1b[0;37;40mab\x1b[6X"},
        {"eleven within are written", "a           b", "\x1b[0;37;40ma           b"},
        {"twelve within are erased", "a            b", "\x1b[0;37;40ma\x1b[12X\x1b[12Cb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEncoder encoder(Colours::ansi, 25, 80);
        // With the cursor already known to be at the first cell, no move precedes the expected
        // bytes.
        encoder.setKnownCursor(CursorPosition{2, 0});
        std::vector<Cell> cells = row(c.text);
        encoder.cells({2, 0}, cells.data(), static_cast<int>(cells.size()));
        EXPECT_EQ(taken(encoder), c.bytes);
    }
}

TEST(TerminalEncoder, AutowrapGoesOffOnceAndComesBackInTheUndo) {
    TerminalEncoder encoder(Colours::ansi, 25, 80);
    EXPECT_EQ(encoder.undoBytes(TerminalEncoder::Undo::plain, true, true), "")
        << "nothing sent, nothing to undo";
    // The bell is appended first, yet the autowrap sequence must come out ahead of it.
    encoder.bell();
    encoder.autowrapOff(true);
    EXPECT_EQ(taken(encoder), "\x1b[?7l\a");
    encoder.bell();
    encoder.autowrapOff(true);
    EXPECT_EQ(taken(encoder), "\a");
    encoder.showCursor(false);
    encoder.scrollUp(0, 23, 0x17);
    taken(encoder);
    EXPECT_EQ(encoder.undoBytes(TerminalEncoder::Undo::plain, true, true),
              "\x1b[0m\x1b[r\x1b[?7h\x1b[?25h");
    // ESC 7 and ESC 8 save and restore the cursor around the region's reset. The literals are
    // split because a digit straight after \x1b would be read as part of the hex escape.
    EXPECT_EQ(encoder.undoBytes(TerminalEncoder::Undo::inAnEmergency, true, true),
              "\x1b[0m\x1b"
              "7\x1b[r\x1b"
              "8\x1b[?7h\x1b[?25h");
    // A terminal found with autowrap off and the cursor hidden keeps both so.
    EXPECT_EQ(encoder.undoBytes(TerminalEncoder::Undo::plain, false, false), "\x1b[0m\x1b[r");
}

TEST(TerminalEncoder, AScrollSetsItsRegionOnce) {
    TerminalEncoder encoder(Colours::ansi, 25, 80);
    encoder.scrollUp(0, 23, 0x9F);  // the blink does not go into the blank row
    EXPECT_EQ(taken(encoder), "\x1b[1;24r\x1b[0;97;44m\x1b[S");
    // 9Fh without its blink is 1Fh, so neither the colours nor the region need sending again.
    encoder.scrollUp(0, 23, 0x1F);
    EXPECT_EQ(taken(encoder), "\x1b[S");
    encoder.scrollUp(0, 24, 0x1F);  // the whole terminal: no region
    EXPECT_EQ(taken(encoder), "\x1b[r\x1b[S");
}

}  // namespace
}  // namespace vorn
