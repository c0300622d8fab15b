// What an outside program's bytes do on the screen, drawn through the in-memory display.
#include "platform/console_output.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/memory_display.h"

namespace vorn {
namespace {

// Feeds byte strings to the console drawing through a MemoryDisplay and checks the text,
// attributes, cursor and bells they leave. Drawn does the common run in its constructor: the start
// cursor is set first, then the pieces are written in order between one suspend and one resume, so
// a character or sequence can straddle two writes. The tests then read the finished display, where
// rowText and attribute count from 1 and cursor positions from 0. The attribute, scroll and bell
// tests drive a display directly, because they paint cells beforehand or read a count afterwards.
struct Drawn {
    MemoryDisplay display;
    Drawn(CursorPosition start, const std::vector<std::string>& pieces) {
        display.setStartCursor(start);
        display.suspend();
        for (const std::string& piece : pieces) display.writeConsoleOutput(piece);
        display.resume();
    }
};

TEST(ConsoleOutput, BytesActAsThePcShowsThem) {
    struct Case {
        const char* name;
        CursorPosition start;  // zero-based
        // Each element is a write of its own, so two elements test what is carried over between
        // writes: C3 and A9 sent apart must still give the one glyph 82h.
        std::vector<std::string> pieces;
        // Expected text is in code page 437 bytes, not UTF-8, and without trailing blanks, so ""
        // stands for a blank row. Rows a case leaves out are not compared.
        std::map<int, std::string> rows;  // 1-based row -> text
        CursorPosition end;
    };
    // Exactly one row wide: the last character lands in column 80, so the wrap shows in the cursor
    // alone, without another byte to trigger it.
    const std::string full(80, '=');
    // A TAB from column 1 writes eight blanks and one from column 8 a single blank, so in both
    // cases X lands in column 9 and the cursor ends at zero-based 9. In FF 80 C3 ( the parenthesis
    // cannot continue the character C3 began, so C3 shows as its own glyph and the parenthesis
    // must still be shown after it: four cells.
    const Case cases[] = {
        {"text", {4, 2}, {"hello"}, {{5, "  hello"}}, {4, 7}},
        {"CR goes to column 1", {0, 0}, {"ABC\rX"}, {{1, "XBC"}}, {0, 1}},
        {"LF keeps the column", {0, 0}, {"AB\nC"}, {{1, "AB"}, {2, "  C"}}, {1, 3}},
        {"CR LF", {0, 0}, {"A\r\nB"}, {{1, "A"}, {2, "B"}}, {1, 1}},
        {"BS moves left and erases nothing", {0, 0}, {"AB\b"}, {{1, "AB"}}, {0, 1}},
        {"BS then a character overwrites", {0, 0}, {"AB\bX"}, {{1, "AX"}}, {0, 2}},
        {"BS stops at column 1", {0, 0}, {"\b\bA"}, {{1, "A"}}, {0, 1}},
        {"TAB to column 9", {0, 0}, {"\tX"}, {{1, "        X"}}, {0, 9}},
        {"TAB at column 9 goes to 17",
         {0, 0},
         {"ABCDEFGH\tX"},
         {{1, "ABCDEFGH        X"}},
         {0, 17}},
        {"TAB at column 8 writes one blank", {0, 7}, {"\tX"}, {{1, "        X"}}, {0, 9}},
        {"BEL moves nothing", {0, 0}, {"A\aB"}, {{1, "AB"}}, {0, 2}},
        {"Ctrl-Z shows nothing",
         {0, 0},
         {"A\x1a"
          "B"},
         {{1, "AB"}},
         {0, 2}},
        {"column 80 goes on at once", {2, 0}, {full}, {{3, full}, {4, ""}}, {3, 0}},
        {"the 81st character", {2, 0}, {full + "Z"}, {{3, full}, {4, "Z"}}, {3, 1}},
        {"row 24 to 25 does not scroll", {23, 0}, {"A\r\nB"}, {{24, "A"}, {25, "B"}}, {24, 1}},
        {"LF on the bottom row scrolls the whole screen",
         {24, 0},
         {"A\r\nB"},
         {{24, "A"}, {25, "B"}},
         {24, 1}},
        {"a wrap on the bottom row scrolls",
         {24, 0},
         {full + "Z"},
         {{24, full}, {25, "Z"}},
         {24, 1}},
        {"behind the last column: the next row", {6, 80}, {"X"}, {{7, ""}, {8, "X"}}, {7, 1}},
        {"a UTF-8 glyph of code page 437",
         {0, 0},
         {"caf\xc3\xa9 \xe2\x94\x80\xe2\x96\x88"},
         {{1, "caf\x82 \xc4\xdb"}},
         {0, 7}},
        {"a UTF-8 character it lacks",
         {0, 0},
         {"\xe2\x82\xac"
          "5"},
         {{1, "?5"}},
         {0, 2}},
        {"bytes that are no UTF-8", {0, 0}, {"\xff\x80\xc3("}, {{1, "\xff\x80\xc3("}}, {0, 4}},
        {"a character split between writes", {0, 0}, {"\xc3", "\xa9!"}, {{1, "\x82!"}}, {0, 2}},
        {"a character cut short at the end", {0, 0}, {"A\xe2\x94"}, {{1, "A\xe2\x94"}}, {0, 3}},
        {"escape sequences dropped whole",
         {0, 0},
         {"A\x1b[1;31mB\x1b]0;title\aC\x1b(BD\x1b[?25lE\x1bP1$r\x1b\\F"},
         {{1, "ABCDEF"}},
         {0, 6}},
        {"a sequence split between writes", {0, 0}, {"A\x1b", "[3", "1mB"}, {{1, "AB"}}, {0, 2}},
        {"a cursor move does not move it", {3, 0}, {"A\x1b[10;10HB"}, {{4, "AB"}}, {3, 2}},
        {"C1 controls in UTF-8",
         {0, 0},
         {"A\xc2\x9b"
          "31mB\xc2\x85"
          "C"},
         {{1, "ABC"}},
         {0, 3}},
        {"a string ended by ST in UTF-8",
         {0, 0},
         {"a\x1b]0;T\xc2\x9c"
          "b\r\nline2"},
         {{1, "ab"}, {2, "line2"}},
         {1, 5}},
        {"a UTF-8 OSC ended by ST in UTF-8, split",
         {0, 0},
         {"a\xc2",
          "\x9d"
          "0;T\xc2",
          "\x9c"
          "b"},
         {{1, "ab"}},
         {0, 2}},
        {"other control bytes are glyphs",
         {0, 0},
         {"\x01\x0b\x0c\x7f"},
         {{1, "\x01\x0b\x0c\x7f"}},
         {0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drawn drawn(c.start, c.pieces);
        for (const auto& [row, text] : c.rows) EXPECT_EQ(drawn.display.rowText(row), text) << row;
        EXPECT_EQ(drawn.display.hardwareCursor(), c.end)
            << drawn.display.hardwareCursor().row << "," << drawn.display.hardwareCursor().column;
    }
}

// Pieces may end anywhere: inside a sequence, a string's terminator or a character. Every cut
// into two pieces, and one byte at a time, draws what the whole does.
TEST(ConsoleOutput, ASequenceSplitAtEveryByteIsDroppedAsTheWholeIs) {
    // Each output, and the text it leaves on the screen.
    const std::pair<std::string, std::string> outputs[] = {
        {"A\x1b[1;31mB\x1b[?25lC\r\nD", "ABCD"},
        {"A\x1b]0;title\x1b\\B\x1b]2;t\aC", "ABC"},
        {"A\x1b]0;T\xc2\x9c"
         "B\xc2\x9b"
         "31mC\xc2\x9d"
         "0;x\xc2\x9c"
         "D",
         "ABCD"},
        {"A\x1bP1$r\x1b\\B\x1b(BC\x1b\x1b[2JD\x1b[1\r\n2mE", "ABCDE"},
        {"A\x1b[3\x18"
         "B\x1b]0;\xc2\x1a"
         "C\xc3\xa9\x1b_x\xc2\xc2\x9c"
         "D",
         "ABC\x82"
         "D"},
    };
    for (const auto& [output, text] : outputs) {
        // Starting away from the top left corner lets a wrong move up or left show, which the
        // corner itself would hide.
        Drawn whole({3, 5}, {output});
        std::string shown;
        // Gathers the non-blank characters wherever they stand, so only their order counts. In the
        // first output ABC is on row 4 from column 6 and D on row 5 at column 1, giving ABCD.
        for (int row = 1; row <= 25; ++row)
            for (char c : whole.display.rowText(row))
                if (c != ' ') shown.push_back(c);
        // Ties the uncut run to a known text first; otherwise the cut runs could match it while
        // both were wrong.
        EXPECT_EQ(shown, text) << output;
        // Both ends are included, so the first or the last piece is empty once: an empty write
        // must change nothing.
        for (size_t cut = 0; cut <= output.size(); ++cut) {
            SCOPED_TRACE(output + " cut at " + std::to_string(cut));
            Drawn split({3, 5}, {output.substr(0, cut), output.substr(cut)});
            for (int row = 1; row <= 25; ++row)
                ASSERT_EQ(split.display.rowText(row), whole.display.rowText(row)) << row;
            ASSERT_EQ(split.display.hardwareCursor(), whole.display.hardwareCursor());
        }
        std::vector<std::string> bytes;
        for (char c : output) bytes.emplace_back(1, c);
        // Puts a boundary after every byte, which a single cut cannot do: C2 C2 9C arrives here in
        // three writes.
        Drawn oneByOne({3, 5}, bytes);
        for (int row = 1; row <= 25; ++row)
            EXPECT_EQ(oneByOne.display.rowText(row), whole.display.rowText(row)) << row;
        EXPECT_EQ(oneByOne.display.hardwareCursor(), whole.display.hardwareCursor());
    }
}

TEST(ConsoleOutput, EachCharacterKeepsItsCellsAttribute) {
    MemoryDisplay display;
    display.fill('x', 0x1F);
    Cell red{'r', 0x4E};
    // Zero-based column 2 is the third cell, read back below as attribute(1, 3).
    display.writeCells({0, 2}, &red, 1);
    display.suspend();
    // abc fills columns 1 to 3, the TAB blanks 4 to 8 and Z takes column 9, so the x in column 10
    // must survive.
    display.writeConsoleOutput("abc\tZ");
    display.resume();
    EXPECT_EQ(display.rowText(1).substr(0, 10), "abc     Zx");
    EXPECT_EQ(display.attribute(1, 1), 0x1F);
    EXPECT_EQ(display.attribute(1, 3), 0x4E);  // 'c' went into the red cell
    EXPECT_EQ(display.attribute(1, 4), 0x1F);  // and a TAB's blanks keep theirs too
}

TEST(ConsoleOutput, AScrollBlanksTheNewRowInTheCursorCellsAttribute) {
    struct Case {
        const char* name;
        CursorPosition start;
        std::string bytes;
        uint8_t blank;  // the attribute of the row that comes in
    };
    const Case cases[] = {
        // A line feed scrolls in the attribute of the cell the cursor stands on.
        {"line feed", {24, 5}, "\n", 0x2A},
        // A wrap from the last column, in that of the character just written.
        {"wrap", {24, 79}, "Z", 0x3C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDisplay display;
        display.fill(' ', 0x07);
        Cell top{'T', 0x70};
        display.writeCells({0, 0}, &top, 1);
        // Two attributes that differ from each other and from the 07h around them, so the colour
        // of the new row tells which cell it was taken from.
        Cell at5{' ', 0x2A}, at79{' ', 0x3C};
        display.writeCells({24, 5}, &at5, 1);
        display.writeCells({24, 79}, &at79, 1);
        display.setStartCursor(c.start);
        display.suspend();
        display.writeConsoleOutput(c.bytes);
        display.resume();
        EXPECT_NE(display.rowText(1), "T") << "every row moved up, row 1's content is gone";
        // The whole row is checked, since the scroll must blank it across its full width. For the
        // wrap, Z keeps the 3Ch of its cell, and that is the attribute the new row takes.
        for (int column = 1; column <= 80; ++column)
            ASSERT_EQ(display.attribute(25, column), c.blank) << column;
        // The screen moves up under the cursor, which stays on the bottom row, zero-based 24.
        EXPECT_EQ(display.hardwareCursor().row, 24);
    }
}

TEST(ConsoleOutput, TheBellRings) {
    MemoryDisplay display;
    display.writeConsoleOutput("\a\a");
    // Two BELs in one write must ring twice, not be merged into one.
    EXPECT_EQ(display.bells(), 2);
}

}  // namespace
}  // namespace vorn
