/*
 * Turns painting operations on a text screen into escape sequences and glyphs appended to out_,
 * leaving out what the terminal already has in force. It remembers the cursor, attribute, scroll
 * region and modes last sent, and each operation compares with these before adding bytes. An empty
 * cursor or attribute means unknown, so the next request is sent in full. Any sequence that moves
 * the cursor must therefore update sentCursor_ too, or later text lands in the wrong place.
 * Positions are zero-based here and one-based in the sequences.
 */
#include "platform/terminal_encoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/code_page_437.h"

namespace vorn {

namespace {

// PC colour number -> ANSI colour number.
constexpr std::array<int, 8> kAnsiOfPc = {0, 4, 2, 6, 1, 5, 3, 7};

// The VGA's sixteen text colours, PC order, as red, green, blue.
constexpr std::array<std::array<int, 3>, 16> kVgaColours = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// Runs of blanks at least this long are erased: at the end of a write ESC [ n X is shorter from
// 6 blanks on; within one, with the cursor move after it, from 12.
constexpr int kEraseAtEnd = 6;
constexpr int kEraseWithin = 12;

// The digits come out lowest first and are appended in reverse. The do-while makes 0 yield one
// digit; n must not be negative.
void appendNumber(std::string& out, int n) {
    char digits[12];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (length > 0) out.push_back(digits[--length]);
}

}  // namespace

// A non-empty noColor wins over any colorTerm; an empty one counts as unset.
Colours coloursOf(const char* noColor, const char* colorTerm) {
    if (noColor != nullptr && *noColor != '\0') return Colours::monochrome;
    if (colorTerm != nullptr &&
        (std::strcmp(colorTerm, "truecolor") == 0 || std::strcmp(colorTerm, "24bit") == 0))
        return Colours::vga;
    return Colours::ansi;
}

TerminalEncoder::TerminalEncoder(Colours colours, int rows, int columns)
    : colours_(colours), rows_(rows), columns_(columns) {}

// Sends the shorter of an absolute and a relative move. From (2, 3) to (2, 10) the absolute form
// ESC [ 3;11 H takes 7 bytes and ESC [ 7 C takes 4, so the latter goes out.
void TerminalEncoder::moveTo(int row, int column) {
    row = std::clamp(row, 0, rows_ - 1);
    column = std::clamp(column, 0, columns_ - 1);
    CursorPosition target{row, column};
    if (sentCursor_ == target) return;
    std::string absolute = "\x1b[";
    // Omitted parameters mean 1, so (0, 0) is ESC [ H and (4, 0) is ESC [ 5 H.
    if (row != 0 || column != 0) {
        appendNumber(absolute, row + 1);
        if (column != 0) {
            absolute.push_back(';');
            appendNumber(absolute, column + 1);
        }
    }
    absolute.push_back('H');
    std::string best = absolute;
    // A relative move needs a known starting column on the same row. The distance cannot be 0, as
    // an equal target has already returned.
    if (sentCursor_ && sentCursor_->row == row) {
        std::string relative;
        if (column == 0) {
            relative = "\r";
        } else {
            int distance = column - sentCursor_->column;
            relative = "\x1b[";
            if (std::abs(distance) != 1) appendNumber(relative, std::abs(distance));
            relative.push_back(distance > 0 ? 'C' : 'D');
        }
        if (relative.size() < best.size()) best = relative;
    }
    out_ += best;
    sentCursor_ = target;
}

// Every sequence starts with a reset, so bold, reverse or blink from the previous attribute cannot
// linger. In ANSI mode 0x1F gives 90 + 7 and 40 + 4, sent as ESC [ 0;97;44 m; 0x83 gives 36, 40
// and a final 5 for blink.
void TerminalEncoder::setAttribute(uint8_t attribute) {
    if (sentAttribute_ == attribute) return;
    int foreground = attribute & 0x0F;
    int background = (attribute >> 4) & 0x07;
    bool blink = attribute & 0x80;
    out_ += "\x1b[0";
    switch (colours_) {
        case Colours::ansi:
            out_.push_back(';');
            appendNumber(
                out_, (foreground >= 8 ? 90 : 30) + kAnsiOfPc[static_cast<size_t>(foreground & 7)]);
            out_.push_back(';');
            appendNumber(out_, 40 + kAnsiOfPc[static_cast<size_t>(background)]);
            break;
        case Colours::vga:
            for (auto [sgr, colour] : {std::pair{38, foreground}, std::pair{48, background}}) {
                out_.push_back(';');
                appendNumber(out_, sgr);
                out_ += ";2";
                for (int part : kVgaColours[static_cast<size_t>(colour)]) {
                    out_.push_back(';');
                    appendNumber(out_, part);
                }
            }
            break;
        case Colours::monochrome:
            if (foreground >= 8) out_ += ";1";
            if (background != 0) out_ += ";7";
            break;
    }
    if (blink) out_ += ";5";
    out_.push_back('m');
    sentAttribute_ = attribute;
}

// Erase fills in the background colour only: no blink, and no reverse video.
bool TerminalEncoder::erasable(uint8_t attribute) const {
    if (attribute & 0x80) return false;
    return colours_ != Colours::monochrome || (attribute & 0x70) == 0;
}

// A run is made of blanks with equal attributes, so a change of colour ends it. With "ab", 30
// blanks and "cd" from column 0, the run starts at column 2: ESC [ 30 X erases it and ESC [ 30 C
// steps over it. A run too short to erase is written one space per pass.
void TerminalEncoder::cells(CursorPosition at, const Cell* cells, int count) {
    if (count <= 0) return;
    moveTo(at.row, at.column);
    int i = 0;
    while (i < count) {
        // A long run of blanks is erased (ECH, the cursor stays) rather than written out.
        int run = 0;
        if (cells[i].character == ' ' && erasable(cells[i].attribute))
            while (i + run < count && cells[i + run] == cells[i]) ++run;
        bool last = i + run == count;
        if (run >= (last ? kEraseAtEnd : kEraseWithin)) {
            setAttribute(cells[i].attribute);
            out_ += "\x1b[";
            appendNumber(out_, run);
            out_.push_back('X');
            // The glyphs before the run moved the cursor without being recorded; moveTo needs the
            // true position to measure its step.
            sentCursor_ = CursorPosition{at.row, at.column + i};
            i += run;
            if (last) return;
            moveTo(at.row, at.column + i);
            continue;
        }
        setAttribute(cells[i].attribute);
        out_ += codePage437Glyph(cells[i].character);
        ++i;
    }
    int end = at.column + count;
    // On the last column the terminal's cursor stays put (wrapping is off) where the PC's would
    // go on: where it stands is not worth guessing.
    if (end >= columns_)
        sentCursor_.reset();
    else
        sentCursor_ = CursorPosition{at.row, end};
}

// The attribute goes first because erases fill with the background in force. Both rows are
// inclusive.
void TerminalEncoder::blankRows(int top, int bottom, int width, uint8_t attribute) {
    setAttribute(attribute);
    bool wholeWidth = width >= columns_;
    // This erase works from any cursor position and leaves it alone, so no move is needed.
    if (top == 0 && bottom == rows_ - 1 && wholeWidth) {
        out_ += "\x1b[2J";
    } else if (bottom == rows_ - 1 && wholeWidth) {
        moveTo(top, 0);
        out_ += "\x1b[J";
    } else {
        for (int row = top; row <= bottom; ++row) {
            moveTo(row, 0);
            if (wholeWidth) {
                out_ += "\x1b[K";
            } else {
                // On a terminal wider than the screen, the columns to the right of width must keep
                // their contents.
                out_ += "\x1b[";
                appendNumber(out_, width);
                out_.push_back('X');
            }
        }
    }
}

void TerminalEncoder::blankRest(int row, int column, uint8_t attribute) {
    moveTo(row, column);
    setAttribute(attribute);
    out_ += "\x1b[K";
}

void TerminalEncoder::clearTerminal() {
    setAttribute(0x07);
    out_ += "\x1b[2J";
}

// The region stays set afterwards, so scrolling the same rows again sends just ESC [ S.
void TerminalEncoder::scrollUp(int top, int bottom, uint8_t attribute) {
    setScrollRegion(top, bottom);
    setAttribute(attribute & 0x7F);
    out_ += "\x1b[S";
}

void TerminalEncoder::setScrollRegion(int top, int bottom) {
    std::pair<int, int> wanted{top, bottom};
    // The full screen is stored as {-1, -1} and sent as a bare ESC [ r, which lets undoBytes tell
    // whether a region needs undoing.
    if (top == 0 && bottom == rows_ - 1) wanted = {-1, -1};
    if (sentRegion_ == wanted) return;
    out_ += "\x1b[";
    if (wanted.first >= 0) {
        appendNumber(out_, top + 1);
        out_.push_back(';');
        appendNumber(out_, bottom + 1);
    }
    out_.push_back('r');
    sentRegion_ = wanted;
    sentCursor_ = CursorPosition{0, 0};  // DECSTBM homes the cursor
}

void TerminalEncoder::showCursor(bool visible) {
    if (sentCursorShown_ == visible) return;
    out_ += visible ? "\x1b[?25h" : "\x1b[?25l";
    sentCursorShown_ = visible;
}

void TerminalEncoder::autowrapOff(bool foundWrap) {
    reached_ = true;
    // Inserted at the front so that wrapping is off before any bytes already waiting in out_ are
    // shown.
    if (!wrapOff_ && foundWrap) out_.insert(0, "\x1b[?7l");
    wrapOff_ = true;
}

// Changes no state; undone() records the result. The emergency form saves and restores the cursor
// around the region reset. Its literals are split because the digits 7 and 8 would otherwise be
// read as part of the hex escape.
std::string TerminalEncoder::undoBytes(Undo way, bool foundWrap, bool foundCursorShown) const {
    if (!reached_) return {};
    std::string bytes = "\x1b[0m";
    if (sentRegion_ != std::pair<int, int>{-1, -1}) {
        // DECSTBM homes the cursor; the emergency path has no cursor to go back to but this one.
        bytes += way == Undo::inAnEmergency ? "\x1b"
                                              "7\x1b[r\x1b"
                                              "8"
                                            : "\x1b[r";
    }
    if (wrapOff_ && foundWrap) bytes += "\x1b[?7h";
    if (sentCursorShown_ != foundCursorShown) bytes += foundCursorShown ? "\x1b[?25h" : "\x1b[?25l";
    return bytes;
}

// Matches the normal form of undoBytes, where resetting the region homes the cursor. If wrapping
// was found on, clearing wrapOff_ makes the next autowrapOff send its sequence again.
void TerminalEncoder::undone(bool foundWrap, bool foundCursorShown) {
    sentAttribute_.reset();
    if (sentRegion_ != std::pair<int, int>{-1, -1}) {
        sentRegion_ = {-1, -1};
        sentCursor_ = CursorPosition{0, 0};
    }
    sentCursorShown_ = foundCursorShown;
    wrapOff_ = !foundWrap;
}

}  // namespace vorn
