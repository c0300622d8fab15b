/*
 * Checks the Console's screen, keyboard and redirection rules against an in-memory display and a
 * recording system, with no real terminal involved. Most tests walk a table of cases: bring the
 * cursor to a known place, run one operation, then compare the Console's own cursor with the
 * cells, hardware cursor and call counters the display recorded. Console positions count from 1
 * and hardware cursor positions from 0, so expected values are shifted by one between the two.
 * Flags and the start cursor have to be set on the fakes before the Console is started, because
 * starting is when it adopts what it finds.
 */
#include "core/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/memory_display.h"
#include "platform/recording_system.h"

namespace vorn {
namespace {

// The error number an operation raised, or 0 when it raised none.
uint16_t raisedBy(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const RunTimeError& raised) {
        return raised.code();
    }
    return 0;
}

// Thrown by the tests' input-end handlers in place of ending the process, so that control leaves
// pollKey without returning from it.
struct InputEnded {};

// GoogleTest builds a new fixture for each test, so screen contents and counters do not carry over
// between tests. They do carry over between the cases of one table, which is why many loops below
// reset colour and screen themselves or build their own display.
class ConsoleTest : public ::testing::Test {
protected:
    // Starts the Console with the hardware cursor at a Console position (counted from 1).
    void startAt(int row, int column) {
        // The start cursor has to be in place before the Console first asks for it, which happens
        // at the first operation or the first look at its cursor, not in startConsole itself.
        screen.setStartCursor({row - 1, column - 1});
        console.startConsole();
    }
    void start() { startAt(1, 1); }
    void expectCursor(int row, int column) {
        EXPECT_EQ(console.cursorRow(), row);
        EXPECT_EQ(console.cursorColumn(), column);
    }
    // Writes "r<n>" at column 1 of every row, so that a test can see rows move.
    void labelRows() {
        // Row 25 can be labelled without moving the others, since text on the bottom line causes
        // no scroll until a line end is due. The cursor is left at row 25, column 4, so callers
        // locate again before their own output.
        for (int row = 1; row <= 25; ++row) {
            console.locate(row, 1);
            console.printText("r" + std::to_string(row));
        }
    }

    MemoryDisplay screen;
    RecordingSystem system;
    // Declared last because it keeps references to the two fakes: they are constructed before it
    // and destroyed after it.
    Console console{screen, system};
};

TEST_F(ConsoleTest, StartingChangesNothingOnTheScreen) {
    screen.fill('x', 0x4E);
    startAt(12, 30);
    expectCursor(12, 30);
    EXPECT_EQ(console.attribute(), 0x07);
    // The look at the cursor just above has already made the Console ask the display for its
    // position, and that must not count as an operation or hide the cursor.
    EXPECT_EQ(screen.operations(), 0);
    EXPECT_EQ(screen.flushes(), 0);
    EXPECT_TRUE(screen.cursorShown());
    EXPECT_EQ(screen.cell(12, 30), (Cell{'x', 0x4E}));
}

TEST_F(ConsoleTest, ClearScreenBeforeAnySetColorBlanksInGreyOnBlack) {
    screen.fill('x', 0x4E);
    startAt(12, 30);
    console.clearScreen();
    // ASSERT stops at the first wrong cell; EXPECT could report up to 2000 failures for one fault.
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column)
            ASSERT_EQ(screen.cell(row, column), (Cell{' ', 0x07})) << row << "," << column;
    expectCursor(1, 1);
    EXPECT_EQ(screen.hardwareCursor(), (CursorPosition{0, 0}));
    EXPECT_FALSE(screen.cursorShown());
}

TEST_F(ConsoleTest, SetColorMakesTheAttributeThatLaterCellsAndClearsGet) {
    struct Case {
        int foreground, background;
        uint8_t attribute;
    };
    // The low four bits hold the foreground modulo 16, the next three the background modulo 8, and
    // the top bit blink. So 19 on 0 is 16 + 3, giving 0x80 + 0x03 = 0x83, and 7 on 9 uses
    // background 1, giving 0x17.
    const Case cases[] = {{15, 1, 0x1F},  {11, 1, 0x1B}, {15, 3, 0x3F}, {15, 4, 0x4F},
                          {9, 0, 0x09},   {14, 0, 0x0E}, {14, 1, 0x1E}, {19, 0, 0x83},
                          {31, 15, 0xFF}, {0, 8, 0x00},  {7, 9, 0x17}};
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.foreground) + "," + std::to_string(c.background));
        console.setColor(c.foreground, c.background);
        EXPECT_EQ(console.attribute(), c.attribute);
        console.clearScreen();
        console.printText("A");
        EXPECT_EQ(screen.cell(1, 1), (Cell{'A', c.attribute}));
        // The far corner shows that the clear reached the bottom line, which lies outside the
        // scrolling window, in the new attribute.
        EXPECT_EQ(screen.cell(25, 80), (Cell{' ', c.attribute}));
    }
}

TEST_F(ConsoleTest, OutOfRangeColorsRaiseError5AndKeepTheColors) {
    const std::pair<int, int> cases[] = {{32, 0}, {15, 16}, {-1, 0}, {0, -1}, {40000, 1}};
    start();
    console.setColor(14, 1);
    for (const auto& [foreground, background] : cases) {
        SCOPED_TRACE(std::to_string(foreground) + "," + std::to_string(background));
        // The init-captures copy the two values because a lambda cannot capture structured
        // bindings directly before C++20.
        EXPECT_EQ(raisedBy([&, f = foreground, b = background] { console.setColor(f, b); }),
                  error::illegalFunctionCall);
        EXPECT_EQ(console.color().foreground, 14);
        EXPECT_EQ(console.color().background, 1);
        EXPECT_EQ(console.attribute(), 0x1E);
    }
}

TEST_F(ConsoleTest, LocateAcceptsTheBottomLineAndRejectsPositionsOffTheScreen) {
    start();
    console.locate(25, 1);
    expectCursor(25, 1);
    console.locate(7, 80);
    expectCursor(7, 80);
    EXPECT_EQ(screen.hardwareCursor(), (CursorPosition{6, 79}));
    // Each pair is just outside one limit, or outside both, and the cursor must still be at the
    // last accepted position afterwards.
    const std::pair<int, int> rejected[] = {{26, 1}, {0, 1}, {1, 0}, {1, 81}, {-5, -5}};
    for (const auto& [row, column] : rejected) {
        SCOPED_TRACE(std::to_string(row) + "," + std::to_string(column));
        EXPECT_EQ(raisedBy([&, r = row, c = column] { console.locate(r, c); }),
                  error::illegalFunctionCall);
        expectCursor(7, 80);
    }
}

// A text longer than the columns left on the row takes one line end first, unless it already
// starts in column 1, where a fresh row would gain nothing. The choice is made once for the whole
// text; after it the text simply runs on from row to row.
TEST_F(ConsoleTest, FitRuleDecidesOnceWhetherTheTextStartsOnAFreshRow) {
    struct Case {
        const char* name;
        int row, column;  // cursor before; column 81 is behind the last column
        size_t length;
        int firstRow, firstColumn;  // where the text's first byte lands
        int endRow, endColumn;
    };
    // From column 50 there are 80 - 50 + 1 = 31 columns left, so 31 bytes stay and 32 move down.
    // 300 bytes from column 2 start on row 6, fill rows 6 to 8 with 240 and put 60 on row 9,
    // ending at column 61.
    const Case cases[] = {
        {"fits exactly", 1, 50, 31, 1, 50, 1, 81},
        {"one too many", 1, 50, 32, 2, 1, 2, 33},
        {"long text from column 1 runs on", 5, 1, 100, 5, 1, 6, 21},
        {"300 bytes from column 2", 5, 2, 300, 6, 1, 9, 61},
        {"fits exactly from column 2", 5, 2, 79, 5, 2, 5, 81},
        {"behind the last column", 3, 81, 1, 4, 1, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        console.clearScreen();
        console.locate(c.row, std::min(c.column, 80));
        // locate refuses column 81, so the cursor gets behind the last column by printing one byte
        // in column 80. That byte is a z so that it cannot be mistaken for the x text under test.
        if (c.column == 81) console.printText("z");
        console.printText(Bytes(c.length, 'x'));
        EXPECT_EQ(screen.character(c.firstRow, c.firstColumn), 'x');
        // These checks prove that nothing landed earlier than expected: either the cell to the
        // left is not part of the text, or the row the cursor came from has none of it.
        if (c.firstColumn > 1) {
            EXPECT_NE(screen.character(c.firstRow, c.firstColumn - 1), 'x');
        } else if (c.firstRow > c.row) {
            EXPECT_EQ(screen.rowText(c.row).find('x'), std::string::npos);
        }
        expectCursor(c.endRow, c.endColumn);
        // A hardware column of 80, one past the last zero-based column, is the expected value when
        // the cursor stands behind the last column.
        EXPECT_EQ(screen.hardwareCursor(), (CursorPosition{c.endRow - 1, c.endColumn - 1}));
    }
}

TEST_F(ConsoleTest, AFullBottomLineDoesNotScrollUntilTheNextLineEnd) {
    start();
    labelRows();
    console.locate(25, 1);
    // Eighty blanks fill the row exactly and wipe its label, which rowText reports as an empty
    // string because trailing blanks are not returned.
    console.printText(Bytes(80, ' '));
    EXPECT_EQ(screen.rowText(25), "");
    expectCursor(25, 81);
    EXPECT_TRUE(console.behindLastColumn());
    EXPECT_EQ(screen.hardwareCursor(), (CursorPosition{24, 80}));
    EXPECT_EQ(screen.scrolls(), 0);
    EXPECT_EQ(screen.rowText(1), "r1");

    // Moving the cursor away drops the deferred wrap. The only scroll is the one from the line end
    // on row 24, so row 1 shows r2 and not r3.
    console.locate(24, 1);
    console.printLine("DONE!");
    EXPECT_EQ(screen.rowText(23), "DONE!");
    EXPECT_EQ(screen.rowText(24), "");
    EXPECT_EQ(screen.rowText(1), "r2");
    EXPECT_EQ(screen.rowText(25), "");
    expectCursor(24, 1);
}

TEST_F(ConsoleTest, OneByteBehindTheBottomLineScrollsTheWindowAndLandsOnRow24) {
    start();
    labelRows();
    console.locate(25, 1);
    // 76 dashes and 4 letters make exactly 80 bytes. No column is then left for the Q, so it takes
    // a line end first; from the bottom line that scrolls rows 1 to 24 and puts the cursor on row
    // 24, while row 25 keeps its text.
    console.printText(Bytes(76, '-') + "r25e");  // ends behind the last column
    console.printText("Q");
    EXPECT_EQ(screen.rowText(24), "Q");
    EXPECT_EQ(screen.rowText(23), "r24");
    EXPECT_EQ(screen.rowText(1), "r2");
    EXPECT_EQ(screen.rowText(25), Bytes(76, '-') + "r25e");
    expectCursor(24, 2);
}

TEST_F(ConsoleTest, LineEndsScrollOnlyTheTextWindowInTheCurrentAttribute) {
    struct Case {
        const char* name;
        int row, column;
        int endRow;
        bool scrolls;
    };
    const Case cases[] = {
        {"mid-window", 10, 40, 11, false},
        {"behind the last column moves one row", 10, 81, 11, false},
        {"window bottom", 24, 5, 24, true},
        {"bottom line", 25, 5, 24, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        // The previous case left yellow on blue behind. Clearing in 7 on 0 gives the old cells
        // attribute 0x07, which the check on row 23 below tells apart from the 0x1E of a newly
        // scrolled-in row.
        console.setColor(7, 0);
        console.clearScreen();
        labelRows();
        console.setColor(14, 1);
        // Four letters from column 77 end exactly behind the last column. The line end that
        // follows must move down one row, not one for the deferred wrap and another for itself.
        console.locate(c.row, std::min(c.column, 77));
        if (c.column == 81) console.printText("abcd");
        console.printLine("");
        expectCursor(c.endRow, 1);
        EXPECT_EQ(screen.rowText(1), c.scrolls ? "r2" : "r1");
        EXPECT_EQ(screen.rowText(25).substr(0, 3), "r25");
        if (c.scrolls) {
            EXPECT_EQ(screen.rowText(24), "");
            EXPECT_EQ(screen.attribute(24, 80), 0x1E);
            EXPECT_EQ(screen.attribute(23, 80), 0x07);
        }
    }
}

TEST_F(ConsoleTest, EmptyTextsAndEmptyLines) {
    start();
    console.locate(10, 80);
    console.printText("x");
    int operations = screen.operations();
    // An empty text must not settle the deferred wrap: the cursor stays at column 81 and the
    // display sees no operation. The empty line after it does move on, by a single row.
    console.printText("");
    expectCursor(10, 81);
    EXPECT_EQ(screen.operations(), operations);
    console.printLine("");
    expectCursor(11, 1);
}

TEST_F(ConsoleTest, ControlBytesMoveTheCursorWithinTheTextWindow) {
    struct Case {
        const char* name;
        uint8_t byte;
        int row, column;  // column 81: behind the last column
        int endRow, endColumn;
    };
    // The arrows never scroll. Right and down stop at row 24, the window's last row, where a line
    // end would scroll instead, and on row 25 the arrow bytes tested at its edges cannot carry the
    // cursor out of the line.
    const Case cases[] = {
        {"right", 28, 5, 10, 5, 11},
        {"right wraps to the next row", 28, 5, 80, 6, 1},
        {"right from behind the last column", 28, 5, 81, 6, 1},
        {"right stays on the window bottom", 28, 24, 80, 24, 80},
        {"right stays on the bottom line", 28, 25, 80, 25, 80},
        {"left", 29, 5, 10, 5, 9},
        {"left wraps to the row above", 29, 5, 1, 4, 80},
        {"left stays on the top row", 29, 1, 1, 1, 1},
        {"left stays on the bottom line", 29, 25, 1, 25, 1},
        {"up", 30, 5, 10, 4, 10},
        {"up stays on the top row", 30, 1, 10, 1, 10},
        {"up stays on the bottom line", 30, 25, 10, 25, 10},
        {"down", 31, 5, 10, 6, 10},
        {"down stays on the window bottom", 31, 24, 10, 24, 10},
        {"home", 11, 17, 33, 1, 1},
        {"carriage return is a line end", 13, 5, 10, 6, 1},
        {"line feed is a line end", 10, 24, 10, 24, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        // Behind the last column is reached inside one text: a text of its own would take
        // the fit rule's line end first.
        console.locate(c.row, c.column == 81 ? 1 : c.column);
        console.printText((c.column == 81 ? Bytes(80, 'x') : Bytes()) + static_cast<char>(c.byte));
        expectCursor(c.endRow, c.endColumn);
        EXPECT_EQ(screen.hardwareCursor(), (CursorPosition{c.endRow - 1, c.endColumn - 1}));
    }
}

TEST_F(ConsoleTest, TabsWriteAtLeastOneBlankUpToTheNextTabStop) {
    struct Case {
        int column, endRow, endColumn, blanks;
    };
    // Tab stops are at columns 1, 9, 17 and so on up to 73. From column 8 one blank reaches 9,
    // while from 9 a full eight reach 17. From 73 the eight blanks end behind the last column;
    // from there, the tab wraps first and writes its blanks at the start of row 6.
    const Case cases[] = {{1, 5, 9, 8}, {8, 5, 9, 1}, {9, 5, 17, 8}, {73, 5, 81, 8}, {81, 6, 9, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        start();
        console.setColor(7, 0);
        console.clearScreen();
        // Black on grey gives the tab's blanks attribute 0x70, so they can be counted among the
        // cleared cells, which are blanks with 0x07.
        console.setColor(0, 7);
        console.locate(5, c.column == 81 ? 1 : c.column);
        console.printText((c.column == 81 ? Bytes(80, 'x') : Bytes()) + '\t');
        expectCursor(c.endRow, c.endColumn);
        int written = 0;
        for (int row = 5; row <= 6; ++row)
            for (int column = 1; column <= 80; ++column)
                if (screen.cell(row, column) == Cell{' ', 0x70}) ++written;
        EXPECT_EQ(written, c.blanks);
    }
}

TEST_F(ConsoleTest, BellFormFeedAndShownLowBytes) {
    start();
    console.setColor(15, 1);
    console.locate(3, 3);
    // The literal is split because a hex escape takes in as many hex digits as follow it, and b
    // would become part of the number. The same holds for the c after the form feed below.
    console.printText(
        "a\x07"
        "b");
    // The bell goes out through the system and takes no cell, so a and b stand side by side.
    EXPECT_EQ(system.consoleOutput, "\a");
    EXPECT_EQ(screen.rowText(3), "  ab");
    console.setColor(14, 4);
    console.printText(
        "zz\x0C"
        "c");
    EXPECT_EQ(screen.rowText(3), "");
    EXPECT_EQ(screen.cell(1, 1), (Cell{'c', 0x4E}));
    EXPECT_EQ(screen.cell(25, 80), (Cell{' ', 0x4E}));
    expectCursor(1, 2);

    // Everything that is not a control byte is a glyph, the arrows 16 and 17 among them.
    Bytes shown;
    // Ten bytes act as controls (7, 9 to 13 and 28 to 31), which leaves 246. Six of them lie below
    // 16, so byte 16 has index 10 and lands in column 11 of row 5.
    for (int byte = 0; byte < 256; ++byte) {
        if (byte == 7 || byte == 9 || byte == 10 || byte == 11 || byte == 12 || byte == 13 ||
            (byte >= 28 && byte <= 31))
            continue;
        shown += static_cast<char>(byte);
    }
    ASSERT_EQ(shown.size(), 246u);
    console.locate(5, 1);
    console.printText(shown);
    for (size_t i = 0; i < shown.size(); ++i)
        ASSERT_EQ(screen.character(5 + int(i) / 80, 1 + int(i) % 80), uint8_t(shown[i])) << i;
    EXPECT_EQ(screen.character(5, 11), 0x10);
    EXPECT_EQ(screen.character(5, 12), 0x11);
}

TEST_F(ConsoleTest, RepeatChar) {
    start();
    EXPECT_EQ(console.repeatChar(80, " "), Bytes(80, ' '));
    EXPECT_EQ(console.repeatChar(3, "ab"), "aaa");
    EXPECT_EQ(console.repeatChar(0, "x"), "");
    // 32767 is the longest result allowed. One more copy raises a different error from the one for
    // a negative count or an empty text.
    EXPECT_EQ(console.repeatChar(32767, "\xC4"), Bytes(32767, '\xC4'));
    EXPECT_EQ(raisedBy([&] { console.repeatChar(5, ""); }), error::illegalFunctionCall);
    EXPECT_EQ(raisedBy([&] { console.repeatChar(-1, "x"); }), error::illegalFunctionCall);
    EXPECT_EQ(raisedBy([&] { console.repeatChar(32768, "x"); }), error::outOfStringSpace);
}

TEST_F(ConsoleTest, PollKeyDeliversCharactersAndTheExtendedKeysOfItsTable) {
    struct Case {
        const char* name;
        std::vector<Keystroke> waiting;
        Bytes result;
        size_t left;
    };
    // A keystroke with character 0, E0h or F0h gives two bytes, 0 and the scan code, if that code
    // is in the table; otherwise the character alone is returned. Keystrokes that give nothing are
    // skipped within the same poll, so a Ctrl+Break before x still yields x. A poll takes no more
    // than one usable key, so the second digit stays waiting.
    const Case cases[] = {
        {"nothing waiting", {}, "", 0},
        {"a", {{'a', 0x1E}}, "a", 0},
        {"F1", {{0, 0x3B}}, Bytes{'\0', '\x3B'}, 0},
        {"Up", {{0, 0x48}}, Bytes{'\0', '\x48'}, 0},
        {"grey Up", {{0xE0, 0x48}}, Bytes{'\0', '\x48'}, 0},
        {"grey key marked F0h", {{0xF0, 0x53}}, Bytes{'\0', '\x53'}, 0},
        {"Ctrl+C", {{3, 0x2E}}, "\x03", 0},
        {"Enter", {{13, 0x1C}}, "\r", 0},
        {"Escape", {{27, 0x01}}, "\x1B", 0},
        {"Ctrl+2", {{0, 0x03}}, Bytes{'\0', '\x03'}, 0},
        {"Alt+=", {{0, 0x83}}, Bytes{'\0', '\x83'}, 0},
        {"Alt+F12", {{0, 0x8C}}, Bytes{'\0', '\x8C'}, 0},
        {"Ctrl+PgUp", {{0, 0x84}}, Bytes{'\0', '\x84'}, 0},
        {"Ctrl+Break alone", {{0, 0}}, "", 0},
        {"Ctrl+Break then x", {{0, 0}, {'x', 0x2D}}, "x", 0},
        {"keys outside the table dropped", {{0, 0x45}, {0, 0x4A}, {0, 0x8D}, {0, 0x1B}}, "", 0},
        {"oldest first", {{'1', 2}, {'2', 3}}, "1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own keyboard and Console, so keys still waiting after one case cannot
        // be read in another.
        MemoryDisplay keyboard;
        Console polled(keyboard, system);
        polled.startConsole();
        for (Keystroke key : c.waiting) keyboard.pressKey(key);
        EXPECT_EQ(polled.pollKey(), c.result);
        EXPECT_EQ(keyboard.keysWaiting(), c.left);
    }
}

TEST_F(ConsoleTest, PollKeyReadsRedirectedInputAndEndsTheProgramAtItsEnd) {
    // Set before start, since startConsole is where the Console takes over the console flags of
    // the standard handles.
    system.stdinIsConsole = false;
    system.standardInput = "q";
    start();
    int ended = 0;
    console.setInputEndHandler([&] {
        ++ended;
        throw InputEnded{};
    });
    // This key must stay in the queue: with standard input redirected, pollKey takes its bytes
    // from there and leaves the keyboard alone.
    screen.pressKey({'k', 0x25});
    EXPECT_EQ(console.pollKey(), "q");
    EXPECT_THROW(console.pollKey(), InputEnded);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(screen.keysWaiting(), 1u);
}

// A pipe kept open that sends nothing more is no key, as often as it is asked, and no end.
TEST_F(ConsoleTest, PollKeyOnRedirectedInputWithNothingReadyIsNoKey) {
    system.stdinIsConsole = false;
    system.standardInput = "q";
    system.standardInputStaysOpen = true;
    start();
    int ended = 0;
    console.setInputEndHandler([&] {
        ++ended;
        throw InputEnded{};
    });
    screen.pressKey({'k', 0x25});
    EXPECT_EQ(console.pollKey(), "q");
    // Asking repeatedly shows that an open but silent pipe gives the same answer as no key
    // pressed, and does not reach the end handler.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(console.pollKey(), "");
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(screen.keysWaiting(), 1u) << "the keyboard is not what is read";
}

TEST_F(ConsoleTest, InputEndWithoutAHandlerStillEndsNormallyAndGivesTheScreenBack) {
    system.stdinIsConsole = false;
    start();
    // The output makes the Console take the screen into use. Without it there would be nothing to
    // give back when the input ends.
    console.printText("x");
    try {
        console.pollKey();
        FAIL() << "pollKey came back at the end of its input";
    } catch (const ProcessExit& exit) {
        EXPECT_EQ(exit.status, 0);
    }
    EXPECT_TRUE(screen.restored());
    EXPECT_TRUE(screen.cursorShown());
}

// A start on row 25 is reported as row 24 with a scroll owed. Looking at the cursor does not pay
// it; the first operation does, even one that only sets a colour or fails its range check.
TEST_F(ConsoleTest, StartedOnTheBottomLineTheFirstOutputScrollsInTheAttributeOfThatMoment) {
    struct Case {
        const char* name;
        std::function<void(Console&)> firstOperation;
        uint8_t newRowAttribute;
    };
    // The setColor case expects 0x07 rather than 0x1F because the owed scroll is carried out
    // before the new colour takes effect.
    const Case cases[] = {
        {"printText", [](Console& c) { c.printText("P"); }, 0x07},
        {"setColor", [](Console& c) { c.setColor(15, 1); }, 0x07},
        {"failing locate", [](Console& c) { raisedBy([&] { c.locate(0, 0); }); }, 0x07},
        {"suspendConsole", [](Console& c) { c.suspendConsole(); }, 0x07},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDisplay found;
        found.fill('.', 0x1F);
        found.writeCells({0, 0}, std::vector<Cell>(1, Cell{'T', 0x1F}).data(), 1);
        found.writeCells({24, 0}, std::vector<Cell>(1, Cell{'C', 0x1F}).data(), 1);
        found.setStartCursor({24, 3});
        Console started(found, system);
        started.startConsole();
        EXPECT_EQ(started.cursorRow(), 24);
        EXPECT_EQ(started.cursorColumn(), 4);
        EXPECT_EQ(found.scrolls(), 0);
        c.firstOperation(started);
        EXPECT_EQ(found.scrolls(), 1);
        // The T written at the top left has scrolled away, while the C on row 25 stays, so only
        // the window moved.
        EXPECT_EQ(found.character(1, 1), '.');
        EXPECT_EQ(found.cell(24, 80), (Cell{' ', c.newRowAttribute}));
        EXPECT_EQ(found.character(25, 1), 'C');
        started.printLine("");
        // The owed scroll is paid once. This second one comes from the line end on row 24.
        EXPECT_EQ(found.scrolls(), 2);
    }
}

TEST_F(ConsoleTest, StartedOnTheBottomLineOutputBeginsAtRow24Column1) {
    startAt(25, 1);
    console.printText("first");
    EXPECT_EQ(screen.rowText(24), "first");
    expectCursor(24, 6);
}

TEST_F(ConsoleTest, UnusableScreensAreResetAtFirstUseAndTheLastScreenStaysAtTheEnd) {
    struct Case {
        int columns, rows;
        int modeSets, usedColumns, usedRows;
    };
    // The four sizes with no mode set are kept as found. The others become 25 rows, with 40
    // columns if the screen had 40 and 80 otherwise. The Console reports the new size right after
    // the start, but the mode is not set until the first output.
    const Case cases[] = {{80, 25, 0, 80, 25}, {40, 25, 0, 40, 25},  {80, 43, 0, 80, 43},
                          {80, 50, 0, 80, 50}, {132, 60, 1, 80, 25}, {80, 30, 1, 80, 25},
                          {40, 30, 1, 40, 25}, {100, 25, 1, 80, 25}, {80, 24, 1, 80, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        MemoryDisplay found(c.columns, c.rows);
        found.fill('#', 0x4F);
        // Zero-based, this is column 6 of the row above the bottom line, so no scroll is owed. On
        // a screen that is kept, five # therefore remain in front of the text.
        found.setStartCursor({c.rows - 2, 5});
        Console started(found, system);
        started.startConsole();
        EXPECT_EQ(started.columns(), c.usedColumns);
        EXPECT_EQ(started.rows(), c.usedRows);
        EXPECT_EQ(found.modeSets(), 0);
        started.printText("hi");
        EXPECT_EQ(found.modeSets(), c.modeSets);
        EXPECT_EQ(found.columns(), c.usedColumns);
        EXPECT_EQ(found.rows(), c.usedRows);
        if (c.modeSets) {
            EXPECT_EQ(found.rowText(1), "hi");
            EXPECT_EQ(found.cell(2, 1), (Cell{' ', 0x07}));
        } else {
            EXPECT_EQ(found.rowText(c.rows - 1), "#####hi" + Bytes(c.columns - 7, '#'));
        }
        // Writing the last cell of the screen must not scroll it away, and ending must neither set
        // the mode again nor clear the screen. The cursor is left one column past the edge.
        started.locate(started.rows(), started.columns());
        started.printText("e");
        started.endConsole();
        EXPECT_EQ(found.modeSets(), c.modeSets);
        EXPECT_EQ(found.cell(started.rows(), started.columns()), (Cell{'e', 0x07}));
        EXPECT_EQ(found.hardwareCursor(), (CursorPosition{started.rows() - 1, started.columns()}));
        EXPECT_TRUE(found.cursorShown());
        EXPECT_TRUE(found.restored());
    }
}

TEST_F(ConsoleTest, WithNoDisplayNothingReachesItAndRedirectedTextStillGoesOut) {
    // With no screen present, screen operations still succeed but have no effect on the display,
    // down to the final restore, while text still goes to standard output with CR LF as its line
    // end.
    screen.setPresent(false);
    screen.fill('x', 0x4E);
    system.stdoutIsConsole = false;
    start();
    console.setColor(15, 1);
    console.clearScreen();
    console.locate(25, 80);
    console.printLine("text");
    console.suspendConsole();
    console.resumeConsole();
    EXPECT_EQ(console.pollKey(), "");
    console.endConsole();
    EXPECT_EQ(system.standardOutput, "text\r\n");
    EXPECT_EQ(screen.operations(), 0);
    EXPECT_EQ(screen.flushes(), 0);
    EXPECT_EQ(screen.cellWrites(), 0);
    EXPECT_EQ(screen.cell(1, 1), (Cell{'x', 0x4E}));
    EXPECT_FALSE(screen.restored());
    EXPECT_FALSE(screen.suspended());
}

TEST_F(ConsoleTest, WithNoUsableScreenTextGoesToStandardOutput) {
    screen.setPresent(false);  // no terminal, or TERM=dumb: standard output may still be one
    system.stdoutIsConsole = true;
    start();
    console.locate(24, 1);
    console.printText("DONE");
    console.printLine("!");
    EXPECT_EQ(system.standardOutput, "DONE!\r\n");
    EXPECT_EQ(screen.cellWrites(), 0);
}

TEST_F(ConsoleTest, RedirectedOutputWritesLineEndsAsCrLfAndFitsByItsOwnColumn) {
    system.stdoutIsConsole = false;
    screen.fill('x', 0x4E);
    start();
    // The screen position plays no part in redirected output, which counts its own column from 1.
    // Had column 70 counted, the 50 bytes below would have needed a line end first.
    console.locate(10, 70);
    console.printText(Bytes(50, 'a'));  // column 1: no line end first
    console.printText(Bytes(31, 'b'));  // column 51: 30 left, so a line end first
    // CR and LF each become a CR LF pair, while bell and tab pass through unchanged, so the bell
    // does not reach the console output checked at the end.
    console.printLine("c\rd\ne\a\t");
    console.printText(Bytes(300, 'f').substr(0, 3));  // column 1 again
    // Three f leave the counter at column 4, so the long text starts on a new line. Its 256 bytes
    // then go out unbroken: unlike on the screen, no line ends are put in at column 80.
    console.printText(Bytes(256, 'g'));               // column 4: too long, line end first
    EXPECT_EQ(system.standardOutput, Bytes(50, 'a') + "\r\n" + Bytes(31, 'b') +
                                         "c\r\nd\r\ne\a\t\r\n" + "fff\r\n" + Bytes(256, 'g'));
    EXPECT_EQ(screen.cell(10, 70), (Cell{'x', 0x4E}));
    expectCursor(10, 70);
    EXPECT_EQ(system.consoleOutput, "");
}

TEST_F(ConsoleTest, SuspendAndResumeHandTheCursorToTheOutsideProgramAndBack) {
    struct Case {
        const char* name;
        CursorPosition leftAt;  // zero-based, where the outside program leaves the cursor
        int row, column;
        int scrolls;
    };
    const Case cases[] = {
        {"mid-screen", {11, 4}, 12, 5, 0},
        {"bottom line", {24, 17}, 24, 1, 1},
        {"behind the last column", {9, 80}, 10, 81, 0},
        {"beyond the screen is clamped", {40, 200}, 24, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDisplay shared;
        Console running(shared, system);
        running.startConsole();
        running.setColor(14, 1);
        running.locate(6, 1);
        running.suspendConsole();
        EXPECT_TRUE(shared.suspended());
        EXPECT_TRUE(shared.cursorShown());
        EXPECT_EQ(shared.hardwareCursor(), (CursorPosition{5, 0}));
        // This stands for the outside program moving the cursor. It has to come after
        // suspendConsole, which places the hardware cursor itself, and before resumeConsole, which
        // reads the position back.
        shared.setStartCursor(c.leftAt);  // the outside program moves the cursor
        running.resumeConsole();
        EXPECT_FALSE(shared.suspended());
        EXPECT_FALSE(shared.cursorShown());
        EXPECT_EQ(running.cursorRow(), c.row);
        EXPECT_EQ(running.cursorColumn(), c.column);
        EXPECT_EQ(shared.scrolls(), c.scrolls);
        EXPECT_EQ(shared.hardwareCursor(), (CursorPosition{c.row - 1, c.column - 1}));
        EXPECT_EQ(running.attribute(), 0x1E);
        if (c.scrolls) {
            EXPECT_EQ(shared.attribute(24, 1), 0x1E);
        }
    }
}

TEST_F(ConsoleTest, EndConsoleShowsTheCursorWhereOutputEndedOrDoesNothingWhenNeverPrepared) {
    start();
    // None of these three reaches the screen: a poll before any painting, an empty text and a
    // string function. endConsole therefore leaves the display as it was found.
    console.pollKey();
    console.printText("");
    console.repeatChar(3, "x");
    console.endConsole();
    EXPECT_EQ(screen.operations(), 0);
    EXPECT_EQ(screen.flushes(), 0);
    EXPECT_FALSE(screen.restored());

    MemoryDisplay used;
    Console ending(used, system);
    ending.startConsole();
    ending.locate(20, 79);
    // Only two columns are left from column 79, so the three bytes move to row 21 and end at
    // column 4, which is {20, 3} counted from 0.
    ending.printText("abc");
    ending.endConsole();
    EXPECT_TRUE(used.restored());
    EXPECT_TRUE(used.cursorShown());
    EXPECT_EQ(used.hardwareCursor(), (CursorPosition{20, 3}));
    EXPECT_EQ(used.rowText(21), "abc");
}

// Each operation that reaches the display ends there once, so the display can keep it as a
// whole; only a key poll asks for everything to be sent (the display sends by itself before it
// waits, hands over or ends), whatever standard input is.
TEST_F(ConsoleTest, EveryOperationEndsOnceAndOnlyAKeyPollSendsEverything) {
    // The first operation on a Console that has only been started also prepares the screen, which
    // counts as one operation. That is why setColor costs 1 there, even when it fails, and 0 once
    // prepared.
    enum class Before { started, prepared };
    struct Case {
        const char* name;
        Before before;
        std::function<void(Console&)> operation;
        int operations;
        int flushes;
    };
    const Case cases[] = {
        {"clearScreen", Before::prepared, [](Console& c) { c.clearScreen(); }, 1, 0},
        {"setColor", Before::prepared, [](Console& c) { c.setColor(1, 2); }, 0, 0},
        {"first setColor", Before::started, [](Console& c) { c.setColor(1, 2); }, 1, 0},
        {"failing first setColor", Before::started,
         [](Console& c) { raisedBy([&] { c.setColor(99, 0); }); }, 1, 0},
        {"locate", Before::prepared, [](Console& c) { c.locate(3, 3); }, 1, 0},
        {"long printText", Before::prepared,
         [](Console& c) { c.printText(Bytes(500, 'x') + "\r\t\x1C"); }, 1, 0},
        {"locate, then printLine on the window bottom", Before::prepared,
         [](Console& c) {
             c.locate(24, 1);
             c.printLine("x");
         },
         2, 0},
        {"printText of nothing", Before::prepared, [](Console& c) { c.printText(""); }, 0, 0},
        {"repeatChar", Before::prepared, [](Console& c) { c.repeatChar(80, " "); }, 0, 0},
        {"pollKey", Before::prepared, [](Console& c) { c.pollKey(); }, 0, 1},
        {"pollKey before anything was painted", Before::started, [](Console& c) { c.pollKey(); }, 0,
         0},
        {"suspend and resume", Before::prepared,
         [](Console& c) {
             c.suspendConsole();
             c.resumeConsole();
         },
         2, 0},
        {"endConsole", Before::prepared, [](Console& c) { c.endConsole(); }, 1, 0},
    };
    for (bool redirectedInput : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (redirectedInput ? ", input redirected" : ""));
            RecordingSystem own;
            own.stdinIsConsole = !redirectedInput;
            // One byte of input keeps the redirected poll from meeting the end of input, which
            // would end the program instead of returning.
            own.standardInput = "k";
            MemoryDisplay counted;
            Console used(counted, own);
            used.startConsole();
            if (c.before == Before::prepared) used.printText("warm");
            // Counters are read after the warm-up text, so only the operation under test is
            // measured.
            int operations = counted.operations();
            int flushes = counted.flushes();
            c.operation(used);
            EXPECT_EQ(counted.operations() - operations, c.operations);
            EXPECT_EQ(counted.flushes() - flushes, c.flushes);
        }
    }
}

TEST_F(ConsoleTest, TextIsWrittenOneRunOfCellsPerRow) {
    struct Case {
        const char* name;
        int column;
        Bytes text;
        int cellWrites;
    };
    // 71 bytes from column 10 just fill the row, and 200 from column 1 need 80 + 80 + 40 over
    // three rows. A cursor movement ends the run because the next cells no longer follow on; a tab
    // only adds blanks to it.
    const Case cases[] = {
        {"fits", 10, Bytes(71, 'x'), 1},
        {"three rows", 1, Bytes(200, 'x'), 3},
        {"split by a control byte", 1,
         "ab\x1C"
         "cd",
         2},
        {"tab joins the run", 1, "ab\tcd", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDisplay counted;
        Console used(counted, system);
        used.startConsole();
        used.locate(2, c.column);
        int before = counted.cellWrites();
        used.printText(c.text);
        EXPECT_EQ(counted.cellWrites() - before, c.cellWrites);
    }
}

}  // namespace
}  // namespace vorn
