/*
 * Checks the painted layout cell by cell on an in-memory display, comparing both character and
 * attribute. The fixture first fills the display with a foreign pattern and then starts a Console
 * on it; each test calls the screen functions in the order it needs and compares the result with
 * lists of stretches. banner() is the shared expectation for rows 1 to 5, used whole, in part, or
 * shifted up by one row. Cursor position, colours and the scroll count are checked too, because
 * the next painting step starts from them.
 */
#include "vornall/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/memory_display.h"
#include "platform/recording_system.h"

namespace vorn {
namespace {

// An attribute byte holds the background in its high four bits and the foreground in its low four:
// 15 on 1 gives 0x1F, 9 on 0 gives 0x09.
constexpr uint8_t kWhiteOnBlue = 0x1F;
constexpr uint8_t kWhiteOnBlack = 0x0F;
constexpr uint8_t kBorder = 0x09;

// One stretch of a row: the text it shows from `column` on, all in one attribute.
struct Stretch {
    int row, column;
    Bytes text;
    uint8_t attribute;
};

Bytes horizontal(int count) {
    return Bytes(static_cast<size_t>(count), '\xC4');
}

class VornallScreen : public ::testing::Test {
protected:
    VornallScreen() {
        // The pattern is unlike anything the layout uses, so a cell that painting fails to reach
        // shows up in the comparison.
        screen.fill('?', 0x4E);  // what the command interpreter left
        console.startConsole();
    }

    void expectStretches(const std::vector<Stretch>& runs) {
        for (const Stretch& run : runs) {
            for (size_t i = 0; i < run.text.size(); ++i) {
                int column = run.column + static_cast<int>(i);
                SCOPED_TRACE("row " + std::to_string(run.row) + " column " +
                             std::to_string(column));
                // The cast keeps line-drawing characters such as 0xC4 from turning negative where
                // char is signed.
                EXPECT_EQ(screen.cell(run.row, column),
                          (Cell{static_cast<uint8_t>(run.text[i]), run.attribute}));
            }
        }
    }
    void expectBlankRows(int top, int bottom, uint8_t attribute) {
        for (int row = top; row <= bottom; ++row)
            expectStretches({{row, 1, Bytes(80, ' '), attribute}});
    }
    void expectColors(int foreground, int background) {
        EXPECT_EQ(console.color().foreground, foreground);
        EXPECT_EQ(console.color().background, background);
    }

    // The finished banner, rows 1 to 5, with the rest of those rows white on blue.
    std::vector<Stretch> banner() const {
        // The stretches of a row join without gaps up to column 80; row 5, for example, is 1 to 7,
        // 8 to 39 and 40 to 80. Overwritten field tails are left out, as just the final cells
        // count.
        return {
            {1, 1, "\xDA" + horizontal(5) + " ", kBorder},
            {1, 8, " VornAll - Directory Version 6.0 ", 0x0E},
            {1, 41, horizontal(7) + "\xBF", kBorder},
            {1, 49, Bytes(32, ' '), kWhiteOnBlue},
            {2, 1, "\xB3", kBorder},
            {2, 2, "Stamps your logo ", 0x0B},
            {2, 19, "text into the comment of all", 0x0D},
            {2, 47, " \xB3", kBorder},
            {2, 49, Bytes(32, ' '), kWhiteOnBlue},
            {3, 1, "\xB3", kBorder},
            {3, 2, "ZIP and ARJ files, ", 0x0B},
            {3, 21, "in this directory at once.", 0x0C},
            {3, 47, " \xB3", kBorder},
            {3, 49, Bytes(32, ' '), kWhiteOnBlue},
            {4, 1, "\xC0" + horizontal(46) + "\xD9", kBorder},
            {4, 49, Bytes(32, ' '), kWhiteOnBlue},
            {5, 1, Bytes(7, ' '), kWhiteOnBlue},
            {5, 8, " Press anykey to stop execution ", 0x1B},
            {5, 40, Bytes(41, ' '), kWhiteOnBlue},
        };
    }

    // The display and the system must stand before the console, which is built from them; members
    // are constructed in the order of their declaration.
    MemoryDisplay screen;
    RecordingSystem system;
    Console console{screen, system};
};

TEST_F(VornallScreen, BannerBoxAndKeyHintCellByCell) {
    paintBanner(console);
    expectStretches(banner());
    expectBlankRows(6, 25, kWhiteOnBlue);
    expectColors(15, 0);
    EXPECT_EQ(console.cursorRow(), 5);
    // The key hint has 32 characters from column 8 and no line end, so the cursor stops at column
    // 40.
    EXPECT_EQ(console.cursorColumn(), 40);
    EXPECT_EQ(screen.scrolls(), 0);
}

TEST_F(VornallScreen, BannerRowsReadAsSentencesBetweenTheBorders) {
    paintBanner(console);
    EXPECT_EQ(screen.rowText(2), "\xB3Stamps your logo text into the comment of all \xB3");
    EXPECT_EQ(screen.rowText(3), "\xB3ZIP and ARJ files, in this directory at once. \xB3");
}

// The 18 characters of the logo name fill columns 50 to 67. The entry name takes 14 cells with its
// arrows, columns 50 to 63, and the line end after it puts the cursor on row 4.
TEST_F(VornallScreen, StatusFieldsNameTheLogoFileAndTheEntryBetweenArrows) {
    paintBanner(console);
    showStatus(console, "C:\\LOGO\\MYLOGO.DOC", "ABCDEFGH.ZIP");
    expectStretches({{1, 50, "C:\\LOGO\\MYLOGO.DOC", 0x1B},
                     {1, 68, Bytes(13, ' '), kWhiteOnBlue},
                     {3, 49, " ", kWhiteOnBlue},
                     {3, 50,
                      "\x10"
                      "ABCDEFGH.ZIP"
                      "\x11",
                      0x3F},
                     {3, 64, Bytes(17, ' '), kWhiteOnBlue}});
    std::vector<Stretch> box = banner();
    expectStretches(std::vector<Stretch>(box.begin(), box.begin() + 3));  // row 1 up to column 48
    expectColors(15, 0);
    EXPECT_EQ(console.cursorRow(), 4);
    EXPECT_EQ(console.cursorColumn(), 1);
    EXPECT_EQ(screen.scrolls(), 0);
}

// The second entry field is 7 cells long and covers columns 50 to 56 of the 14 written before, so
// the old name shows again from its G at column 57.
TEST_F(VornallScreen, StatusFieldsAreWrittenOverNotBlanked) {
    paintBanner(console);
    showStatus(console, "C:\\LOGO\\MYLOGO.DOC", "ABCDEFGH.ZIP");
    showStatus(console, "A.DOC", "B.ARJ");
    expectStretches({{1, 50,
                      "A.DOC"
                      "GO\\MYLOGO.DOC",
                      0x1B},
                     {3, 50,
                      "\x10"
                      "B.ARJ"
                      "\x11",
                      0x3F},
                     {3, 57,
                      "GH.ZIP"
                      "\x11",
                      0x3F}});
}

// From column 50 just 31 columns are left, so a name of 32 characters is not split but written
// whole from column 1 of row 2. It ends at column 32, in front of the banner's "comment of all".
TEST_F(VornallScreen, ALogoNameTooLongForRowOneStartsOverTheBanner) {
    paintBanner(console);
    Bytes logo(32, 'L');
    showStatus(console, logo, "FOO.ARJ");
    expectStretches({{2, 1, logo, 0x1B}, {2, 33, "comment of all", 0x0D}});
    expectStretches({{1, 49, Bytes(32, ' '), kWhiteOnBlue}});
}

TEST_F(VornallScreen, OutputAreaIsBlankedInWhiteOnBlackWithoutScrolling) {
    paintBanner(console);
    // Row 22 is filled on purpose: it lies one row below the output area and has to survive the
    // blanking.
    console.setColor(14, 4);  // an archiver's output, rows 6 to 22
    for (int row = 6; row <= 22; ++row) {
        console.locate(row, 1);
        console.printText(Bytes(80, '#'));
    }
    console.setColor(15, 0);
    clearOutputArea(console);
    expectStretches(banner());
    expectBlankRows(6, 21, kWhiteOnBlack);
    expectStretches({{22, 1, Bytes(80, '#'), 0x4E}});
    expectBlankRows(23, 25, kWhiteOnBlue);
    EXPECT_EQ(console.cursorRow(), 6);
    EXPECT_EQ(console.cursorColumn(), 1);
    // CursorPosition counts from 0, the Console from 1: {5, 0} is row 6, column 1.
    EXPECT_EQ(screen.hardwareCursor(), (CursorPosition{5, 0}));
    EXPECT_EQ(screen.scrolls(), 0);
}

TEST_F(VornallScreen, UserAbortedAfterAKeyPressStandsOnRow6) {
    paintBanner(console);
    clearOutputArea(console);
    showAborted(console);
    expectStretches(
        {{6, 1, "USER ABORTED", kWhiteOnBlack}, {6, 13, Bytes(68, ' '), kWhiteOnBlack}});
    EXPECT_EQ(console.cursorRow(), 7);
    EXPECT_EQ(console.cursorColumn(), 1);
}

// Six columns are left from column 75, too few for the 12 characters, so the text moves whole to
// row 13.
TEST_F(VornallScreen, UserAbortedGoesWhereTheLastOutputLeftTheCursor) {
    paintBanner(console);
    console.locate(12, 75);
    showAborted(console);
    expectStretches({{13, 1, "USER ABORTED", kWhiteOnBlack}});
    EXPECT_EQ(console.cursorRow(), 14);
}

TEST_F(VornallScreen, DoneScrollsTheBannerUpByOneLine) {
    paintBanner(console);
    showDone(console);
    // Everything moved up one row by the line end after "DONE!" on row 24.
    std::vector<Stretch> scrolled;
    for (Stretch run : banner()) {
        // Row 1 has scrolled off the top. The loop works on copies, so the row can be changed
        // freely.
        if (run.row == 1) continue;
        --run.row;
        scrolled.push_back(run);
    }
    expectStretches(scrolled);
    // After the scroll, untouched rows 6 to 19 stand at 5 to 18 and blanked rows 20 to 23 at 19 to
    // 22. The row that comes in at the bottom is white on black, the colours then in force.
    expectBlankRows(5, 18, kWhiteOnBlue);
    expectBlankRows(19, 22, kWhiteOnBlack);
    expectStretches({{23, 1, "DONE!", kWhiteOnBlack}, {23, 6, Bytes(75, ' '), kWhiteOnBlack}});
    expectBlankRows(24, 25, kWhiteOnBlack);
    EXPECT_EQ(console.cursorRow(), 24);
    EXPECT_EQ(console.cursorColumn(), 1);
    EXPECT_EQ(screen.hardwareCursor(), (CursorPosition{23, 0}));
    EXPECT_EQ(screen.scrolls(), 1);
}

TEST_F(VornallScreen, ANarrowScreenRaisesError5) {
    MemoryDisplay narrow(40, 25);
    Console small(narrow, system);
    small.startConsole();
    try {
        paintBanner(small);
        // Without this, a painting that raised nothing would pass the test.
        FAIL() << "painted an 80-column layout on 40 columns";
    } catch (const RunTimeError& raised) {
        EXPECT_EQ(raised.code(), error::illegalFunctionCall);
    }
}

}  // namespace
}  // namespace vorn
