#include "tests/support/display_differential.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/memory_display.h"
#include "platform/terminal_display-posix.h"
#include "tests/support/console_output_model.h"
#include "tests/support/vterm_screen.h"

namespace vorn {

namespace {

// Sizes the Console takes as they are, and ones it puts the 80x25 mode on.
struct Size {
    int columns;
    int rows;
};
constexpr std::array<Size, 8> kSizes = {
    {{80, 25}, {80, 24}, {100, 30}, {60, 20}, {80, 43}, {40, 25}, {132, 25}, {80, 26}}};

// Reads a script byte by byte; past its end every read is 0.
class Script {
public:
    explicit Script(std::string_view bytes) : bytes_(bytes) {}
    bool done() const { return at_ >= bytes_.size(); }
    uint8_t byte() { return done() ? 0 : static_cast<uint8_t>(bytes_[at_++]); }
    int upTo(int limit) { return limit <= 0 ? 0 : byte() % (limit + 1); }  // 0..limit

private:
    std::string_view bytes_;
    size_t at_ = 0;
};

// A pseudo-terminal whose far side feeds a libvterm screen.
class Pty {
public:
    Pty(int rows, int columns) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("cannot make a pty");
        const char* name = ptsname(master_);
        slave_ = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        if (slave_ < 0) throw std::runtime_error("cannot open the pty");
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(master_, TIOCSWINSZ, &size);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // No echo of the answers typed before the display has put the terminal in raw mode.
        termios raw{};
        tcgetattr(slave_, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
    }
    ~Pty() {
        close(slave_);
        close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    int slave() const { return slave_; }

    /// Bytes typed at the terminal: the display reads them from the slave side.
    void type(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t written = write(master_, bytes.data(), bytes.size());
            if (written <= 0) return;
            bytes.remove_prefix(static_cast<size_t>(written));
        }
    }
    /// Everything the display has sent so far, into the screen; its answers go back.
    void drainInto(VTermScreen& screen) {
        char buffer[8192];
        for (;;) {
            ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0) break;
            screen.feed(std::string_view(buffer, static_cast<size_t>(got)));
        }
        type(screen.takeAnswers());
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

std::string cellText(Cell cell) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x/%02x", cell.character, cell.attribute);
    return text;
}

// The first difference between the terminal and the memory screen, or nothing.
std::optional<std::string> difference(const MemoryDisplay& memory, const VTermScreen& terminal,
                                      bool cursorShown) {
    for (int row = 1; row <= terminal.rows(); ++row) {
        for (int column = 1; column <= terminal.columns(); ++column) {
            Cell expected{' ', 0x07};  // outside the screen in use: blank since the mode set
            if (row <= memory.rows() && column <= memory.columns())
                expected = memory.cell(row, column);
            if (expected.character == 0) expected.character = ' ';  // byte 0 shows as a blank
            Cell seen{terminal.character(row, column), terminal.attribute(row, column)};
            if (seen != expected)
                return "cell " + std::to_string(row) + "," + std::to_string(column) +
                       ": terminal " + cellText(seen) + ", memory " + cellText(expected);
        }
    }
    // The terminal cannot stand behind its last column or below its last row: it shows the
    // cursor on the nearest cell.
    CursorPosition at = memory.hardwareCursor();
    int row = std::min(at.row, terminal.rows() - 1) + 1;
    int column = std::min(at.column, terminal.columns() - 1) + 1;
    if (terminal.cursorRow() != row || terminal.cursorColumn() != column)
        return "cursor: terminal " + std::to_string(terminal.cursorRow()) + "," +
               std::to_string(terminal.cursorColumn()) + ", memory " + std::to_string(row) + "," +
               std::to_string(column);
    if (terminal.cursorVisible() != cursorShown)
        return std::string("cursor ") + (cursorShown ? "hidden" : "shown") + " on the terminal";
    return std::nullopt;
}

// The first difference between the memory screen and the console output model, or nothing.
std::optional<std::string> modelDifference(const MemoryDisplay& memory,
                                           testing::ConsoleOutputModel& model) {
    for (int row = 1; row <= memory.rows(); ++row)
        for (int column = 1; column <= memory.columns(); ++column)
            if (memory.cell(row, column) != model.at(row - 1, column - 1))
                return "cell " + std::to_string(row) + "," + std::to_string(column) + ": memory " +
                       cellText(memory.cell(row, column)) + ", model " +
                       cellText(model.at(row - 1, column - 1));
    CursorPosition at = memory.hardwareCursor();
    CursorPosition expected = model.cursor();
    if (at.row != expected.row || at.column != expected.column)
        return "cursor: memory " + std::to_string(at.row) + "," + std::to_string(at.column) +
               ", model " + std::to_string(expected.row) + "," + std::to_string(expected.column);
    return std::nullopt;
}

Cell randomCell(Script& script) {
    uint8_t character = script.byte();
    uint8_t attribute = script.byte();
    return {character, attribute};
}

}  // namespace

std::optional<std::string> firstDisplayDifference(std::string_view bytes) {
    Script script(bytes);
    Size size = kSizes[script.byte() % kSizes.size()];
    Pty pty(size.rows, size.columns);
    VTermScreen terminal(size.rows, size.columns);
    // The terminal's answers to the display's questions at start are waiting before it asks.
    VTermScreen asked(size.rows, size.columns);
    asked.feed(TerminalDisplay::startQuestions());
    pty.type(asked.takeAnswers());

    TerminalDisplay display(pty.slave(), pty.slave(), TerminalDisplay::Ownership::borrowed,
                            TerminalDisplay::Guard::none);
    bool usable = (size.columns == 80 || size.columns == 40) &&
                  (size.rows == 25 || size.rows == 43 || size.rows == 50);
    MemoryDisplay memory(usable ? size.columns : 80, usable ? size.rows : 25);
    std::string log = "size " + std::to_string(size.columns) + "x" + std::to_string(size.rows);
    if (!usable) {
        display.setTextMode(80);
        memory.setTextMode(80);
        log += ", text mode";
    }
    // Both start from a known cursor: the memory screen's is home, the terminal's as reported.
    display.setCursor({0, 0});
    memory.setCursor({0, 0});
    bool shown = true;
    display.flush();
    pty.drainInto(terminal);
    if (std::optional<std::string> found = difference(memory, terminal, shown))
        return log + "\nat start: " + *found + "\n" + terminal.dump();

    int rows = memory.rows();
    int columns = memory.columns();
    // The in-memory screen's console output is itself checked against the model, which keeps
    // what a piece leaves unfinished for the next, as console output does.
    testing::ConsoleOutputModel model(columns, rows);
    for (int step = 0; step < 400 && !script.done(); ++step) {
        std::string what;
        switch (script.byte() % 7) {
            case 0:
            case 1: {
                int row = script.upTo(rows - 1);
                int column = script.upTo(columns - 1);
                int count = 1 + script.upTo(columns - column - 1);
                std::vector<Cell> cells;
                // Runs of one attribute, as the Console writes them, with a change now and then.
                Cell cell = randomCell(script);
                for (int i = 0; i < count; ++i) {
                    uint8_t choice = script.byte();
                    if (choice < 32)
                        cell = randomCell(script);
                    else
                        cell.character = choice;
                    cells.push_back(cell);
                }
                display.writeCells({row, column}, cells.data(), count);
                memory.writeCells({row, column}, cells.data(), count);
                what = "writeCells " + std::to_string(row) + "," + std::to_string(column) + " x" +
                       std::to_string(count) + " first " + cellText(cells.front());
                break;
            }
            case 2: {
                int top = script.upTo(rows - 1);
                int bottom = top + script.upTo(rows - 1 - top);
                uint8_t attribute = script.byte();
                display.scrollUp(top, bottom, attribute);
                memory.scrollUp(top, bottom, attribute);
                what = "scrollUp " + std::to_string(top) + "-" + std::to_string(bottom) + " " +
                       std::to_string(attribute);
                break;
            }
            case 3: {
                int top = script.upTo(rows - 1);
                int bottom = top + script.upTo(rows - 1 - top);
                uint8_t attribute = script.byte();
                display.clearRows(top, bottom, attribute);
                memory.clearRows(top, bottom, attribute);
                what = "clearRows " + std::to_string(top) + "-" + std::to_string(bottom) + " " +
                       std::to_string(attribute);
                break;
            }
            case 4: {
                CursorPosition at{script.upTo(rows - 1), script.upTo(columns)};
                display.setCursor(at);
                memory.setCursor(at);
                what = "setCursor " + std::to_string(at.row) + "," + std::to_string(at.column);
                break;
            }
            case 5: {
                shown = script.byte() & 1;
                display.showCursor(shown);
                memory.showCursor(shown);
                what = shown ? "showCursor" : "hideCursor";
                break;
            }
            case 6: {
                // An outside program's output: text, line ends, tabs, backspaces and sequences.
                static constexpr std::string_view kPieces[] = {"\r",
                                                               "\n",
                                                               "\t",
                                                               "\b",
                                                               "\a",
                                                               "\x1b[31m",
                                                               "\xc3\xa9",
                                                               "\xe2\x94",
                                                               "\x80",
                                                               "\x1b[15~",
                                                               "\x1b]0;t\xc2",
                                                               "\x9c",
                                                               "\xc2\x9b"
                                                               "1",
                                                               "\x1b\x1b(B",
                                                               "\x1bP1$r",
                                                               "\x1b\\",
                                                               "\x1b[1\r"};
                std::string output;
                for (int i = script.upTo(12); i > 0; --i) {
                    uint8_t choice = script.byte();
                    if (choice < 64)
                        output += kPieces[choice % std::size(kPieces)];
                    else
                        output += std::string(static_cast<size_t>(1 + choice % 90), char(choice));
                }
                for (int row = 0; row < rows; ++row)
                    for (int column = 0; column < columns; ++column)
                        model.at(row, column) = memory.cell(row + 1, column + 1);
                model.setCursor(memory.hardwareCursor());
                model.write(output);
                display.writeConsoleOutput(output);
                memory.writeConsoleOutput(output);
                what = "consoleOutput of " + std::to_string(output.size()) + " bytes";
                if (std::optional<std::string> found = modelDifference(memory, model))
                    return log + "\n" + what + "\n" + *found;
                break;
            }
        }
        display.flush();
        pty.drainInto(terminal);
        log += "\n" + what;
        if (std::optional<std::string> found = difference(memory, terminal, shown))
            return log + "\n" + *found + "\n" + terminal.dump();
    }
    return std::nullopt;
}

}  // namespace vorn
