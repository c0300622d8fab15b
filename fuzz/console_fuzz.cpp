// Feeds the Console an arbitrary run of operations over the in-memory screen and checks, after
// every one, the invariants the screen layouts rely on. The memory display throws on any call
// outside the screen, so a stray cell run or scroll ends the run as a crash too.
//
// Input: a header of four bytes (screen kind, start row, start column, flags), then operations,
// each one opcode byte followed by its arguments.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/console.h"
#include "core/errors.h"
#include "platform/memory_display.h"
#include "platform/recording_system.h"

namespace {

using vorn::Bytes;

// Deals the fuzz bytes out front to back. Reads past the end give 0, so an operation cut short
// still runs, with zeros for its missing arguments.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return position_ >= size_; }
    uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    int smallSigned() { return static_cast<int8_t>(byte()); }
    Bytes text() {
        size_t length = byte();
        // Lengths below 0xF0 stand for themselves; from there a second byte extends them: 0xF2
        // then 5 gives 2 * 64 + 5 = 133. The loop stops early when the input runs out.
        if (length >= 0xF0) length = (length - 0xF0) * 64 + byte();  // now and then a long one
        Bytes text;
        for (size_t i = 0; i < length && !empty(); ++i) text += static_cast<char>(byte());
        return text;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// Thrown by the input-end handler to unwind out of whichever console call met the end of standard
// input; the run then ends as a success.
struct InputEnded {};

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "console invariant broken: %s\n", what);
    std::abort();
}

struct ScreenKind {
    int columns, rows;
    bool present;
};
// The header's first byte picks a row by remainder: 7 % 6 selects the 40-column screen. The last
// entry is an absent display, which the console must leave alone.
constexpr ScreenKind kScreens[] = {{80, 25, true}, {40, 25, true},  {80, 43, true},
                                   {80, 50, true}, {132, 60, true}, {80, 25, false}};

std::vector<vorn::Cell> rowCells(const vorn::MemoryDisplay& screen, int row) {
    std::vector<vorn::Cell> cells;
    for (int column = 1; column <= screen.columns(); ++column)
        cells.push_back(screen.cell(row, column));
    return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    const ScreenKind& kind = kScreens[input.byte() % std::size(kScreens)];
    vorn::MemoryDisplay screen(kind.columns, kind.rows);
    screen.setPresent(kind.present);
    screen.fill('.', 0x17);
    // The remainders run from 0 to one past the last row or column, so start positions just
    // outside the screen are tried too.
    screen.setStartCursor({input.byte() % (kind.rows + 2), input.byte() % (kind.columns + 2)});
    uint8_t flags = input.byte();
    vorn::RecordingSystem system;
    system.stdoutIsConsole = !(flags & 1);
    system.stdinIsConsole = !(flags & 2);
    system.standardInput = "ab";

    vorn::Console console(screen, system);
    console.setInputEndHandler([] { throw InputEnded{}; });
    console.startConsole();

    while (!input.empty()) {
        // State is captured before the operation, because the checks after it compare against
        // these values.
        const int bottomLine = console.rows();
        const bool startedOnBottomLine = console.cursorRow() == bottomLine;
        const int modeSets = screen.modeSets();
        const int operations = screen.operations();
        // Stays empty when the display is absent or its row count differs from the console's, and
        // an empty snapshot skips the bottom-line comparison.
        std::vector<vorn::Cell> bottomBefore;
        if (kind.present && screen.rows() == bottomLine)
            bottomBefore = rowCells(screen, bottomLine);
        bool mayTouchBottomLine = false;
        int operationsAllowed = 1;

        try {
            const uint8_t opcode = input.byte() % 10;
            switch (opcode) {
                case 0:
                    console.clearScreen();
                    mayTouchBottomLine = true;
                    break;
                case 1: {
                    // Reading the first argument in its own statement fixes which input byte it
                    // gets; C++ leaves the order of evaluation between call arguments open.
                    int foreground = input.smallSigned();
                    console.setColor(foreground, input.smallSigned());
                    break;
                }
                case 2: {
                    int row = input.smallSigned();
                    console.locate(row, input.smallSigned());
                    break;
                }
                case 3:
                case 4: {
                    Bytes text = input.text();
                    // Text may alter the bottom line only if the cursor was already there or the
                    // text holds a form feed (0x0C).
                    mayTouchBottomLine = startedOnBottomLine || text.find('\x0C') != Bytes::npos;
                    if (opcode == 3)
                        console.printText(text);
                    else
                        console.printLine(text);
                    break;
                }
                case 5: {
                    int count = static_cast<int16_t>(input.byte() << 8 | input.byte());
                    Bytes made = console.repeatChar(count, input.text());
                    // A negative count has to raise an error before this line: cast to size_t it
                    // becomes a huge number that the result's length cannot equal.
                    if (made.size() != static_cast<size_t>(count)) broken("repeatChar length");
                    break;
                }
                case 6: {
                    uint8_t character = input.byte();
                    screen.pressKey({character, input.byte()});
                    break;
                }
                case 7: {
                    Bytes key = console.pollKey();
                    if (key.size() > 2) broken("pollKey result longer than two bytes");
                    // A two-byte result must be a 0 followed by the second byte; an empty or
                    // one-byte result passes.
                    if (key.size() == 2 && key[0] != '\0') broken("extended key without 0");
                    break;
                }
                case 8: {
                    console.suspendConsole();
                    // While the console is suspended the cursor is moved, possibly beyond the
                    // screen, so that resuming has to cope with a position it did not set.
                    int row = input.byte() % (screen.rows() + 3);
                    screen.setStartCursor({row, input.byte() % (screen.columns() + 3)});
                    console.resumeConsole();
                    // Suspending and resuming may each end one display operation, so this case is
                    // allowed two.
                    operationsAllowed = 2;
                    break;
                }
                case 9:
                    console.endConsole();
                    // Ending the console finishes the run even if input remains. A prepared
                    // console on a present display must have made the cursor visible again.
                    if (console.prepared() && kind.present && !screen.cursorShown())
                        broken("cursor not given back");
                    return 0;
            }
        } catch (const vorn::RunTimeError& raised) {
            // These two errors are legitimate answers to arbitrary arguments. Execution carries on
            // below, so the invariants must hold after a failed operation as well.
            if (raised.code() != vorn::error::illegalFunctionCall &&
                raised.code() != vorn::error::outOfStringSpace)
                broken("unexpected error number");
        } catch (const InputEnded&) {
            return 0;
        }

        if (console.cursorRow() < 1 || console.cursorRow() > console.rows())
            broken("cursor row off the screen");
        // One column past the right edge is permitted: 81 on an 80-column screen. Rows get no such
        // allowance.
        if (console.cursorColumn() < 1 || console.cursorColumn() > console.columns() + 1)
            broken("cursor column off the screen");
        // This is an upper limit, so an operation that never reaches the display passes.
        if (screen.operations() - operations > operationsAllowed)
            broken("an operation ended twice");
        if (!kind.present) {
            // These are totals since the start of the run, not differences, so a single use of an
            // absent display at any point is caught.
            if (screen.operations() != 0 || screen.flushes() != 0 || screen.cellWrites() != 0)
                broken("absent display used");
            continue;
        }
        // This also skips the cursor checks below, not just the bottom-line comparison.
        if (screen.modeSets() != modeSets) continue;  // a mode set clears the whole screen
        if (!bottomBefore.empty() && !mayTouchBottomLine &&
            rowCells(screen, bottomLine) != bottomBefore)
            broken("bottom line changed");
        if (console.prepared()) {
            // The console counts rows and columns from 1 and the display's cursor from 0, so
            // console position 1, 1 must appear as 0, 0.
            vorn::CursorPosition expected{console.cursorRow() - 1, console.cursorColumn() - 1};
            if (screen.hardwareCursor() != expected) broken("hardware cursor lags behind");
            if (screen.cursorShown()) broken("cursor shown while the program runs");
        }
    }
    return 0;
}
