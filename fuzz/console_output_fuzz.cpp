// An outside program's output drawn through console output, in pieces the input chooses,
// against the model of the tests' support, which takes the same bytes one at a time by the
// PC's rules, with an escape sequence skipper of its own. Any difference in a cell, an
// attribute or the cursor is a crash.
//
// Input: the first byte picks the start column, the second the start row; then pieces, each a
// length byte and that many bytes of output.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/memory_display.h"
#include "tests/support/console_output_model.h"

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size < 2) return 0;
    vorn::CursorPosition start{data[1] % kRows, data[0] % (kColumns + 1)};
    vorn::MemoryDisplay display(kColumns, kRows);
    vorn::testing::ConsoleOutputModel model(kColumns, kRows);
    // Cells of many attributes, so that each character's attribute tells where it went.
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column) {
            vorn::Cell cell{'.', static_cast<uint8_t>(row * 7 + column)};
            display.writeCells({row, column}, &cell, 1);
            model.at(row, column) = cell;
        }
    display.setStartCursor(start);
    model.setCursor(start);
    display.suspend();
    size_t at = 2;
    while (at < size) {
        size_t length = std::min<size_t>(data[at++], size - at);
        std::string piece(reinterpret_cast<const char*>(data + at), length);
        at += length;
        display.writeConsoleOutput(piece);
        model.write(piece);
    }
    display.resume();
    model.finish();
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column)
            if (!(display.cell(row + 1, column + 1) == model.at(row, column))) {
                std::fprintf(stderr, "cell %d,%d differs\n", row + 1, column + 1);
                std::abort();
            }
    vorn::CursorPosition cursor = display.hardwareCursor();
    vorn::CursorPosition expected = model.cursor();
    if (cursor.row != expected.row || cursor.column != expected.column) {
        std::fprintf(stderr, "cursor %d,%d, model %d,%d\n", cursor.row, cursor.column, expected.row,
                     expected.column);
        std::abort();
    }
    return 0;
}
