// Fixed paintings that the terminal probe shows through the real terminal display and that the
// tests paint into the in-memory display, so that the two screens can be compared cell by cell.
#pragma once

#include <string>
#include <string_view>

#include "core/console.h"
#include "core/platform.h"

namespace vorn::probe {

/// Display services called directly: every byte 0-255 in every attribute, the last cell of the
/// bottom line, scrolls of the text window, blanking in plain and blinking attributes, cursor.
inline void paintDisplayScene(Display& display) {
    for (int row = 0; row < 4; ++row) {
        Cell cells[64];
        for (int column = 0; column < 64; ++column) {
            auto value = static_cast<uint8_t>(row * 64 + column);
            cells[column] = Cell{value, value};
        }
        display.writeCells({row + 5, 8}, cells, 64);
    }
    display.flush();
    Cell corner{'X', 0x4E};
    display.writeCells({24, 79}, &corner, 1);
    Cell start{'S', 0x0A};
    display.writeCells({24, 0}, &start, 1);
    display.flush();
    display.scrollUp(0, 23, 0x1F);
    display.scrollUp(0, 23, 0x2E);
    display.flush();
    Cell row[80];
    for (int column = 0; column < 80; ++column)
        row[column] = Cell{static_cast<uint8_t>('A' + column % 26), static_cast<uint8_t>(column)};
    display.writeCells({23, 0}, row, 80);
    display.writeCells({0, 0}, row, 80);
    display.clearRows(12, 14, 0x3F);
    display.clearRows(15, 15, 0x9C);
    display.scrollUp(10, 20, 0x47);
    display.setCursor({17, 33});
    display.flush();
}

/// Every text in a table of its own, so a failure names the one that differs.
struct ConsoleStep {
    enum class Kind { clear, color, locate, print, printLine } kind;
    int a = 0;
    int b = 0;
    std::string text;
};

inline std::string everyShownByte() {
    std::string text;
    for (int byte = 0; byte < 256; ++byte) {
        // The bytes that act rather than show.
        if (byte == 7 || (byte >= 9 && byte <= 13) || (byte >= 28 && byte <= 31)) continue;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

/// The Console's rules over the display: glyphs, colours and blink, deferred wrap, the last cell
/// of row 25, scrolls from rows 24 and 25, clearScreen, control bytes.
inline void paintConsoleScene(Console& console) {
    console.setColor(15, 1);
    console.clearScreen();
    console.printText(everyShownByte());  // 243 bytes from column 1: runs on over four rows
    console.setColor(19, 0);
    console.printLine(" blink");
    console.setColor(14, 12);
    console.printText(std::string(80, '='));  // fills a row, cursor behind the last column
    console.printText("w");                   // the deferred wrap
    console.setColor(10, 0);
    console.printLine(
        "a\tb\x1c\x1d"
        "c\x1e"
        "d\x1f"
        "e");
    console.locate(1, 50);
    console.printText(std::string(32, '-'));  // does not fit: starts on the next row
    console.locate(25, 1);
    console.setColor(0, 7);
    console.printText(std::string(79, '.') + "|");  // the last cell of row 25: nothing moves
    console.setColor(7, 4);
    console.locate(24, 1);
    console.printLine("DONE!");  // from row 24: rows 1-24 scroll
    console.locate(25, 5);
    console.printLine("bottom");  // from row 25: back into the window, rows 1-24 scroll
    console.printText("after");
    console.setColor(11, 9);
    console.locate(12, 1);
    console.printText("\x0c");  // clears as clearScreen does
    console.printText("top");
    console.locate(20, 1);
    console.printText(
        "\x0b"
        "home");
    console.locate(10, 10);
    console.printText(std::string(100, '#'));
    console.locate(15, 7);
}

}  // namespace vorn::probe
