/*
 * Draws a fixed 80 by 25 text layout through the Console. The banner is a table of positioned,
 * coloured pieces that paintBanner writes in order after clearing the screen; the other functions
 * change just their own rows or write at the cursor. No state is kept here: colour and cursor live
 * in the Console, so each function starts from what the previous one left. The blanking functions
 * rely on that, since they take over the white on black set at the end of paintBanner and
 * showStatus.
 */
#include "vornall/screen.h"

#include <vector>

namespace vorn {

namespace {

// The credit fields of the banner. Each is padded to its width; the next piece of the banner
// covers the tail of the first three, so only their first 17, 28 and 19 characters show.
constexpr char kCreditField1[] = "Stamps your logo   ";
constexpr char kCreditField2[] = "text into the comment of all  ";
constexpr char kCreditField3[] = "ZIP and ARJ files,    ";
constexpr char kCreditField4[] = "in this directory at once.";
// sizeof counts the closing zero byte, hence the minus 1. The widths fix what gets covered: field
// 1 fills columns 2 to 20 and field 2 starts at 19, while field 4 ends at column 46, right before
// the border piece at 47.
static_assert(sizeof kCreditField1 - 1 == 19);
static_assert(sizeof kCreditField2 - 1 == 30);
static_assert(sizeof kCreditField3 - 1 == 22);
static_assert(sizeof kCreditField4 - 1 == 26);

constexpr char kTitle[] = " VornAll - Directory Version 6.0 ";
constexpr char kKeyHint[] = " Press anykey to stop execution ";

constexpr char kTopLeft = '\xDA';
constexpr char kHorizontal = '\xC4';
constexpr char kTopRight = '\xBF';
constexpr char kVertical = '\xB3';
constexpr char kBottomLeft = '\xC0';
constexpr char kBottomRight = '\xD9';
constexpr char kRightArrow = '\x10';
constexpr char kLeftArrow = '\x11';

constexpr TextColor kWhiteOnBlue{15, 1};
constexpr TextColor kWhiteOnBlack{15, 0};
constexpr TextColor kBorder{9, 0};
constexpr TextColor kTitleColor{14, 0};
constexpr TextColor kCreditCyan{11, 0};
constexpr TextColor kCreditMagenta{13, 0};
constexpr TextColor kCreditRed{12, 0};
constexpr TextColor kKeyHintColor{11, 1};
constexpr TextColor kLogoFieldColor{11, 1};
constexpr TextColor kEntryFieldColor{15, 3};

// Rows and columns count from 1, so 0 can't be a real position.
constexpr int kFollows = 0;
constexpr int kOutputTop = 6;
constexpr int kOutputBottom = 21;
// Rows 20 and 21 belong to the output area as well, so closing blanks its last two rows again.
constexpr int kClosingTop = 20;
constexpr int kClosingBottom = 25;
constexpr int kDoneRow = 24;

enum class Ending { none, lineEnd };

struct Piece {
    int row, column;  // kFollows: written where the previous piece left the cursor
    TextColor color;
    Bytes text;
    Ending ending;
};

void setColor(Console& console, TextColor color) {
    console.setColor(color.foreground, color.background);
}

// The count must not be negative, as the cast would turn it into a huge length.
Bytes horizontal(int count) {
    return Bytes(static_cast<size_t>(count), kHorizontal);
}

// Later pieces overwrite the ends of earlier ones; the order is part of the layout.
std::vector<Piece> bannerPieces() {
    // Row 1 has to add up to 48 columns: 7 up to the title, 33 for the title, 8 for the rest. A
    // title of another length would shift the right corner, because both pieces after the first
    // follow the cursor.
    return {
        {1, 1, kBorder, kTopLeft + horizontal(5) + " ", Ending::none},
        {kFollows, kFollows, kTitleColor, kTitle, Ending::none},
        {kFollows, kFollows, kBorder, horizontal(7) + kTopRight, Ending::lineEnd},
        {2, 1, kBorder, Bytes(1, kVertical), Ending::none},
        {2, 2, kCreditCyan, kCreditField1, Ending::none},
        {2, 19, kCreditMagenta, kCreditField2, Ending::none},
        {2, 47, kBorder, Bytes(" ") + kVertical, Ending::lineEnd},
        {3, 1, kBorder, kVertical + Bytes(" "), Ending::none},
        {3, 2, kCreditCyan, kCreditField3, Ending::none},
        {3, 21, kCreditRed, kCreditField4, Ending::none},
        {3, 47, kBorder, Bytes(" ") + kVertical, Ending::lineEnd},
        {4, 1, kBorder, kBottomLeft + horizontal(46) + kBottomRight, Ending::lineEnd},
        {5, 8, kKeyHintColor, kKeyHint, Ending::none},
    };
}

void blankRows(Console& console, int top, int bottom) {
    // 80 blanks from column 1 leave the cursor behind the last column of the same row, so
    // this never scrolls, not even on row 25.
    Bytes blanks = console.repeatChar(80, " ");
    for (int row = top; row <= bottom; ++row) {
        console.locate(row, 1);
        console.printText(blanks);
    }
}

}  // namespace

void paintBanner(Console& console) {
    // Set before the clear, which fills the screen in the current colours.
    setColor(console, kWhiteOnBlue);
    console.clearScreen();
    for (const Piece& piece : bannerPieces()) {
        if (piece.row != kFollows) console.locate(piece.row, piece.column);
        setColor(console, piece.color);
        if (piece.ending == Ending::lineEnd)
            console.printLine(piece.text);
        else
            console.printText(piece.text);
    }
    setColor(console, kWhiteOnBlack);
}

void showStatus(Console& console, const Bytes& logoFileName, const Bytes& entryName) {
    setColor(console, kLogoFieldColor);
    console.locate(1, 50);
    console.printLine(logoFileName);
    console.locate(3, 50);
    setColor(console, kEntryFieldColor);
    console.printLine(kRightArrow + entryName + kLeftArrow);
    setColor(console, kWhiteOnBlack);
}

void clearOutputArea(Console& console) {
    blankRows(console, kOutputTop, kOutputBottom);
    // Blanking leaves the cursor behind column 80 of row 21, so it has to be moved back.
    console.locate(kOutputTop, 1);
}

void showAborted(Console& console) {
    console.printLine("USER ABORTED");
}

void showDone(Console& console) {
    blankRows(console, kClosingTop, kClosingBottom);
    console.locate(kDoneRow, 1);
    console.printLine("DONE!");
}

}  // namespace vorn
