// An outside program's output drawn through console output, in pieces the input chooses,
// against a model that takes the same bytes whole, one at a time, by the PC's rules. Any
// difference in a cell, an attribute or the cursor is a crash.
//
// Input: the first byte picks the start column, the second the start row; then pieces, each a
// length byte and that many bytes of output.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/code_page_437.h"
#include "platform/escape_sequences.h"
#include "platform/memory_display.h"

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;

// The rules, written plainly: no runs, no state across pieces but the decoder's.
struct Model {
    std::vector<vorn::Cell> cells;
    int row = 0;
    int column = 0;
    vorn::EscapeSequences escapes;
    std::string utf8;  // a character under way
    size_t utf8Wanted = 0;

    vorn::Cell& at(int r, int c) { return cells[static_cast<size_t>(r * kColumns + c)]; }

    void lineFeed() {
        if (row < kRows - 1) {
            ++row;
            return;
        }
        uint8_t blank = at(row, std::min(column, kColumns - 1)).attribute;
        cells.erase(cells.begin(), cells.begin() + kColumns);
        cells.insert(cells.end(), kColumns, vorn::Cell{' ', blank});
    }
    void wrapIfBehind() {
        if (column < kColumns) return;
        column = kColumns - 1;
        lineFeed();
        column = 0;
    }
    void show(uint8_t character) {
        wrapIfBehind();
        at(row, column).character = character;
        if (++column == kColumns) {
            column = kColumns - 1;
            lineFeed();
            column = 0;
        }
    }
    void control(uint32_t c) {
        switch (c) {
            case 7:
            case 0x1A:
                return;
            case 8:
                wrapIfBehind();
                if (column > 0) --column;
                return;
            case 9:
                do show(' ');
                while (column % 8 != 0);
                return;
            case 10:
                wrapIfBehind();
                lineFeed();
                return;
            case 13:
                wrapIfBehind();
                column = 0;
                return;
        }
        if (c >= 0x110000) {
            show(static_cast<uint8_t>(c - 0x110000));
        } else if (c < 0x80) {
            show(static_cast<uint8_t>(c));
        } else if (c >= 0xA0) {
            std::optional<uint8_t> glyph = vorn::codePage437ByteOf(c);
            show(glyph ? *glyph : '?');
        } else {
            escapes.beginC1(c);
        }
    }
    // A whole UTF-8 character, checked afresh: valid, or each byte on its own.
    void flushUtf8(bool complete) {
        std::string bytes = utf8;
        utf8.clear();
        utf8Wanted = 0;
        if (complete) {
            auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
            uint32_t c = b(0) & (bytes.size() == 2 ? 0x1F : bytes.size() == 3 ? 0x0F : 0x07);
            for (size_t i = 1; i < bytes.size(); ++i) c = (c << 6) | (b(i) & 0x3F);
            control(c);
            return;
        }
        for (char byte : bytes) control(0x110000u + static_cast<uint8_t>(byte));
    }
    bool continues(uint8_t byte) const {
        if ((byte & 0xC0) != 0x80) return false;
        if (utf8.size() != 1) return true;
        auto lead = static_cast<uint8_t>(utf8[0]);
        if (lead == 0xE0) return byte >= 0xA0;
        if (lead == 0xED) return byte <= 0x9F;
        if (lead == 0xF0) return byte >= 0x90;
        if (lead == 0xF4) return byte <= 0x8F;
        return true;
    }
    void take(uint8_t byte) {
        if (!utf8.empty()) {
            if (!continues(byte)) {
                flushUtf8(false);
                take(byte);
                return;
            }
            utf8.push_back(static_cast<char>(byte));
            if (utf8.size() == utf8Wanted) flushUtf8(true);
            return;
        }
        vorn::EscapeSequences::Verdict verdict = escapes.take(byte);
        if (verdict == vorn::EscapeSequences::Verdict::sequence) return;
        if (verdict == vorn::EscapeSequences::Verdict::control) {
            control(byte);
            return;
        }
        if (byte >= 0xC2 && byte <= 0xF4) {
            utf8.push_back(static_cast<char>(byte));
            utf8Wanted = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
            return;
        }
        control(byte >= 0x80 ? 0x110000u + byte : byte);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size < 2) return 0;
    vorn::CursorPosition start{data[1] % kRows, data[0] % (kColumns + 1)};
    vorn::MemoryDisplay display(kColumns, kRows);
    Model model;
    model.cells.assign(static_cast<size_t>(kColumns * kRows), vorn::Cell{});
    // Cells of many attributes, so that each character's attribute tells where it went.
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column) {
            vorn::Cell cell{'.', static_cast<uint8_t>(row * 7 + column)};
            display.writeCells({row, column}, &cell, 1);
            model.at(row, column) = cell;
        }
    display.setStartCursor(start);
    model.row = start.row;
    model.column = start.column;
    display.suspend();
    size_t at = 2;
    while (at < size) {
        size_t length = std::min<size_t>(data[at++], size - at);
        std::string piece(reinterpret_cast<const char*>(data + at), length);
        at += length;
        display.writeConsoleOutput(piece);
        for (char byte : piece) model.take(static_cast<uint8_t>(byte));
    }
    display.resume();
    if (!model.utf8.empty()) model.flushUtf8(false);
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column)
            if (!(display.cell(row + 1, column + 1) == model.at(row, column))) {
                std::fprintf(stderr, "cell %d,%d differs\n", row + 1, column + 1);
                std::abort();
            }
    vorn::CursorPosition cursor = display.hardwareCursor();
    if (cursor.row != model.row || cursor.column != model.column) {
        std::fprintf(stderr, "cursor %d,%d, model %d,%d\n", cursor.row, cursor.column, model.row,
                     model.column);
        std::abort();
    }
    return 0;
}
