#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "platform/memory_display.h"
#include "platform/recording_system.h"
#include "platform/terminal_display-posix.h"
#include "tests/support/pty_session.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/terminal_probe.h"

namespace vorn {
namespace {

const std::string kProbe = VORN_BUILD_DIR "/tests/support/terminal_probe";

// The terminal shows byte 0 as a blank; the memory screen keeps the byte.
uint8_t shownCharacter(uint8_t byte) {
    return byte == 0 ? ' ' : byte;
}

// Every cell of the memory screen against the terminal's top-left part of the same size, and
// every cell outside it blank.
void expectSameScreen(const MemoryDisplay& memory, const VTermScreen& terminal) {
    int differences = 0;
    for (int row = 1; row <= terminal.rows(); ++row) {
        for (int column = 1; column <= terminal.columns(); ++column) {
            Cell expected{' ', 0x07};
            if (row <= memory.rows() && column <= memory.columns())
                expected = memory.cell(row, column);
            uint8_t character = terminal.character(row, column);
            uint8_t attribute = terminal.attribute(row, column);
            if (character != shownCharacter(expected.character) ||
                attribute != expected.attribute) {
                if (++differences <= 10)
                    ADD_FAILURE() << "cell " << row << "," << column << ": terminal "
                                  << int(character) << "/" << std::hex << int(attribute)
                                  << ", memory " << std::dec << int(expected.character) << "/"
                                  << std::hex << int(expected.attribute) << std::dec;
            }
        }
    }
    EXPECT_EQ(differences, 0) << terminal.dump();
    EXPECT_EQ(terminal.unmappedCells(), 0);
}

// The terminal as found: what every end of the program must leave.
void expectGivenBack(const PtySession& session) {
    EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
    EXPECT_TRUE(session.screen().cursorVisible());
    EXPECT_TRUE(session.screen().autowrap());
    EXPECT_FALSE(session.screen().scrollRegionSet());
    EXPECT_FALSE(session.screen().penColoured());
}

ExitStatus runProbe(PtySession& session) {
    ExitStatus status = session.waitExit();
    EXPECT_TRUE(status.exited) << session.screen().dump();
    EXPECT_EQ(status.code, 0);
    return status;
}

TEST(TerminalDisplay, DisplayServicesShowWhatTheMemoryScreenHolds) {
    PtySession session({.argv = {kProbe, "display"}});
    runProbe(session);

    MemoryDisplay memory;
    probe::paintDisplayScene(memory);
    expectSameScreen(memory, session.screen());
    // The scene leaves the cursor at (18, 34); the prompt's place is column 1 of the next row.
    EXPECT_EQ(session.screen().cursorRow(), 19);
    EXPECT_EQ(session.screen().cursorColumn(), 1);
    expectGivenBack(session);
}

// The scene's last step leaves the cursor at (15, 7).
bool sceneDone(const VTermScreen& screen) {
    return screen.contains("home") && screen.cursorRow() == 15 && screen.cursorColumn() == 7;
}

MemoryDisplay paintedScene(int rows) {
    MemoryDisplay memory(80, rows);
    RecordingSystem system;
    Console console(memory, system);
    console.startConsole();
    probe::paintConsoleScene(console);
    return memory;
}

TEST(TerminalDisplay, ConsoleSceneMatchesOnEveryUsableSize) {
    struct Case {
        const char* name;
        int rows;
        int columns;
        int memoryRows;  // the screen the Console works on
    };
    const Case cases[] = {
        {"80x25", 25, 80, 25},
        {"80x43 taken as it is", 43, 80, 43},
        {"80x50 taken as it is", 50, 80, 50},
        {"132x30: top-left 80x25", 30, 132, 25},
        {"100x60: top-left 80x25", 60, 100, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession session({.argv = {kProbe, "console"}, .rows = c.rows, .columns = c.columns});
        ASSERT_TRUE(session.waitUntil(sceneDone)) << session.screen().dump();
        expectSameScreen(paintedScene(c.memoryRows), session.screen());
        EXPECT_FALSE(session.screen().cursorVisible());
        EXPECT_FALSE(session.screen().autowrap());

        session.type("\r");
        runProbe(session);
        // The last screen stays, whatever the size; the prompt comes up on the row below the
        // cursor's (15, 7), in column 1.
        expectSameScreen(paintedScene(c.memoryRows), session.screen());
        EXPECT_EQ(session.screen().cursorRow(), 16);
        EXPECT_EQ(session.screen().cursorColumn(), 1);
        expectGivenBack(session);
    }
}

TEST(TerminalDisplay, SmallerTerminalShowsTheTopLeftOfTheScreen) {
    const struct {
        int rows;
        int columns;
    } sizes[] = {{24, 80}, {20, 60}};
    for (auto size : sizes) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        PtySession session(
            {.argv = {kProbe, "console"}, .rows = size.rows, .columns = size.columns});
        ASSERT_TRUE(session.waitUntil(sceneDone)) << session.screen().dump();
        MemoryDisplay memory = paintedScene(25);
        for (int row = 1; row <= size.rows; ++row) {
            SCOPED_TRACE(row);
            EXPECT_EQ(session.screen().rowText(row),
                      memory.rowText(row).substr(0, size_t(size.columns)));
        }
        session.type("\r");
        runProbe(session);
        expectGivenBack(session);
    }
}

TEST(TerminalDisplay, CursorFoundAtStartIsWhereOutputBegins) {
    // The shell left its cursor on row 25: the first output scrolls and begins on row 24.
    PtySession keys(
        {.argv = {"/bin/sh", "-c", "printf '\\033[25;1Hprompt'; exec \"$0\" keys 1", kProbe}});
    ASSERT_TRUE(keys.waitForText("keys")) << keys.screen().dump();
    // The probe writes through the display directly, at the top; the prompt row is untouched.
    EXPECT_EQ(keys.screen().rowText(25), "prompt");
    keys.type("a");
    runProbe(keys);
}

TEST(TerminalDisplay, KeysArriveDecodedThroughThePty) {
    PtySession session({.argv = {kProbe, "keys", "6"}});
    session.type("ab");  // may well arrive before the cursor report: still keys
    ASSERT_TRUE(session.waitForText("keys")) << session.screen().dump();
    session.type("\x1b[A\x1bOP\x1b[24;5~\x03");
    ASSERT_TRUE(session.waitForText("03:2e")) << session.screen().dump();
    runProbe(session);
    const char* expected[] = {"61:1e", "62:30", "00:48", "00:3b", "00:8a", "03:2e"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(session.screen().rowText(i + 2), expected[i]);
}

TEST(TerminalDisplay, EscapeAloneIsTheEscapeKey) {
    PtySession session({.argv = {kProbe, "keys", "2"}});
    ASSERT_TRUE(session.waitForText("keys"));
    session.type("\x1b");
    ASSERT_TRUE(session.waitForText("1b:01")) << session.screen().dump();
    session.type("\x1b[99~z");  // an unknown sequence is dropped whole
    runProbe(session);
    EXPECT_EQ(session.screen().rowText(3), "7a:2c");
}

TEST(TerminalDisplay, OutsideProgramIsDrawnAndKeysTypedStayWaitingUnechoed) {
    testing::ScratchDirectory scratch;
    const std::string program = scratch / "outside";
    // Asks its terminal's size and colours its text: the PC screen's size comes back, and the
    // colour is dropped; then it takes one byte of what is typed.
    testing::writeFile(program,
                       "#!/bin/sh\n"
                       "printf '\\033[31mready %s\\033[0m' \"$(stty size)\"\n"
                       "dd bs=1 count=1 >/dev/null 2>&1\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    PtySession session({.argv = {kProbe, "suspend", program}});
    ASSERT_TRUE(session.waitForText("ready 25 80")) << session.screen().dump();
    // While the outside program runs, the terminal has the user's settings, without echo.
    termios expected = session.startTermios();
    expected.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    EXPECT_TRUE(sameTermios(expected, session.currentTermios()));
    EXPECT_TRUE(session.screen().cursorVisible());
    EXPECT_EQ(session.screen().rowText(4), "ready 25 80");
    EXPECT_EQ(session.screen().attribute(4, 1), 0x07);
    // The outside program takes one byte of the line; the rest waits for the program, and
    // nothing typed shows.
    session.type("xq\r");
    runProbe(session);
    EXPECT_EQ(session.screen().rowText(4), "ready 25 80");
    EXPECT_EQ(session.screen().rowText(21), "back at 4,12 status 0");
    EXPECT_EQ(session.screen().rowText(22), "71:10");
    EXPECT_EQ(session.screen().rowText(23), "0a:1c");
    expectGivenBack(session);
}

TEST(TerminalDisplay, TerminationSignalsGiveTheTerminalBack) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        PtySession session({.argv = {kProbe, "hold"}});
        ASSERT_TRUE(session.waitForText("holding"));
        EXPECT_FALSE(session.screen().cursorVisible());
        EXPECT_FALSE(session.screen().autowrap());
        session.sendSignal(signal);
        ExitStatus status = session.waitExit();
        EXPECT_TRUE(status.signaled);
        EXPECT_EQ(status.signal, signal);
        expectGivenBack(session);
    }
}

TEST(TerminalDisplay, EndWithoutRestoreGivesTheTerminalBack) {
    PtySession session({.argv = {kProbe, "hold"}});
    ASSERT_TRUE(session.waitForText("holding"));
    session.type("\r");
    runProbe(session);
    expectGivenBack(session);
}

// What was painted but not yet sent goes out at an end by a signal or by exit() too, and before
// the terminal is given back: the other order would leave the painted modes (hidden cursor,
// wrapping off) on the user's terminal.
TEST(TerminalDisplay, KeptOutputIsShownAtEveryEndBeforeTheTerminalIsGivenBack) {
    for (const char* end : {"signal", "exit"}) {
        SCOPED_TRACE(end);
        PtySession session({.argv = {kProbe, "kept", end}});
        ExitStatus status = session.waitExit();
        EXPECT_EQ(status.signaled, std::string(end) == "signal");
        EXPECT_EQ(session.screen().rowText(5), "  kept") << session.screen().dump();
        EXPECT_EQ(session.screen().attribute(5, 3), 0x1E);
        expectGivenBack(session);
    }
}

// A program that never paints sends not a byte, not even its questions to the terminal.
TEST(TerminalDisplay, AProgramThatNeverPaintsWritesNothingToTheTerminal) {
    PtySession session({.argv = {kProbe, "unpainted"}});
    runProbe(session);
    EXPECT_EQ(session.output(), "");
    EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
}

TEST(TerminalDisplay, NoTerminalMeansNoScreenAndNoKeys) {
    testing::ScratchDirectory scratch;
    std::string out = scratch / "probe_out";
    PtySession session(
        {.argv = {kProbe, "keys", "1"}, .standardOutputFile = out, .withoutTerminal = true});
    ExitStatus status = session.waitExit();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(session.output().empty());
}

// Everything waiting in the non-blocking pipe end `fd`.
std::string readAvailable(int fd) {
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, size_t(got));
    return bytes;
}

// A display on a pipe: the bytes it sends can be read back exactly.
class PipeDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(input_), 0);
        ASSERT_EQ(pipe(output_), 0);
        fcntl(output_[0], F_SETFL, O_NONBLOCK);
        display_ = std::make_unique<TerminalDisplay>(input_[0], output_[1],
                                                     TerminalDisplay::Ownership::borrowed,
                                                     TerminalDisplay::Guard::none);
        sent();
    }
    void TearDown() override {
        display_.reset();
        for (int fd : {input_[0], input_[1], output_[0], output_[1]}) close(fd);
    }
    std::string sent() { return readAvailable(output_[0]); }
    static size_t count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    int input_[2];
    int output_[2];
    std::unique_ptr<TerminalDisplay> display_;
};

TEST_F(PipeDisplay, ColourAndCursorAreSentOnlyWhenTheyChange) {
    Cell same[3] = {{'a', 0x1F}, {'b', 0x1F}, {'c', 0x1F}};
    display_->writeCells({2, 0}, same, 3);
    display_->writeCells({2, 3}, same, 3);  // continues where the terminal's cursor stands
    display_->setCursor({2, 6});
    long writesBefore = display_->writeCalls();
    display_->flush();
    EXPECT_EQ(display_->writeCalls() - writesBefore, 1);
    std::string bytes = sent();
    EXPECT_EQ(count(bytes, "m"), 1u) << bytes;  // one SGR
    EXPECT_EQ(count(bytes, "\x1b[0;97;44m"), 1u) << bytes;
    EXPECT_EQ(count(bytes, "H"), 1u) << bytes;  // one cursor move
    EXPECT_NE(bytes.find("abcabc"), std::string::npos) << bytes;

    display_->writeCells({2, 6}, same, 1);
    display_->setCursor({2, 7});
    display_->flush();
    EXPECT_EQ(sent(), "a");  // nothing but the glyph
}

// Painted operations are kept and reach the terminal only at the moments the user must see
// them; by each of those moments all of them are there, in one write.
TEST(TerminalFrames, PaintedBytesAppearOnlyWhenTheyMustBeSeenAndAllAtOnce) {
    struct Case {
        const char* moment;
        std::function<void(std::unique_ptr<TerminalDisplay>&, int keyboard)> act;
    };
    const Case cases[] = {
        {"flush", [](auto& display, int) { display->flush(); }},
        {"reading a key", [](auto& display, int) { display->readKeystroke(); }},
        {"waiting for a key",
         [](auto& display, int keyboard) {
             ASSERT_EQ(write(keyboard, "k", 1), 1);
             EXPECT_EQ(display->waitKeystroke(), (Keystroke{'k', 0x25}));
         }},
        {"an outside program gets the terminal", [](auto& display, int) { display->suspend(); }},
        {"the end", [](auto& display, int) { display->restore(); }},
        {"the display goes away", [](auto& display, int) { display.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment);
        int input[2];
        int output[2];
        ASSERT_EQ(pipe(input), 0);
        ASSERT_EQ(pipe(output), 0);
        fcntl(output[0], F_SETFL, O_NONBLOCK);
        auto display = std::make_unique<TerminalDisplay>(input[0], output[1],
                                                         TerminalDisplay::Ownership::borrowed,
                                                         TerminalDisplay::Guard::none);
        auto sent = [&] { return readAvailable(output[0]); };
        Cell first[5] = {{'f', 0x1F}, {'i', 0x1F}, {'r', 0x1F}, {'s', 0x1F}, {'t', 0x1F}};
        display->showCursor(false);
        display->writeCells({2, 0}, first, 5);
        display->setCursor({2, 5});
        display->endOperation();
        display->clearRows(10, 12, 0x40);
        Cell second[2] = {{'2', 0x4E}, {'d', 0x4E}};
        display->writeCells({11, 70}, second, 2);
        display->setCursor({11, 72});
        display->endOperation();
        EXPECT_EQ(sent(), "");
        long writes = display->writeCalls();

        c.act(display, input[1]);
        if (display) {
            EXPECT_EQ(display->writeCalls() - writes, 1);
        }
        VTermScreen screen(25, 80);
        screen.feed(sent());
        EXPECT_EQ(screen.rowText(3), "first");
        EXPECT_EQ(screen.attribute(3, 1), 0x1F);
        EXPECT_EQ(screen.rowText(12).substr(70), "2d");
        EXPECT_EQ(screen.attribute(12, 1), 0x40);
        EXPECT_EQ(screen.attribute(11, 80), 0x40);
        display.reset();
        for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
    }
}

// A frame larger than the display keeps goes out in pieces, in order, and nothing is lost.
TEST_F(PipeDisplay, AFrameOfManyScreensArrivesWholeAndInOrder) {
    fcntl(output_[1], F_SETPIPE_SZ, 1 << 20);
    long writes = display_->writeCalls();
    for (int round = 0; round < 40; ++round) {
        for (int row = 0; row < 25; ++row) {
            Cell cells[80];
            for (int column = 0; column < 80; ++column)
                cells[column] = Cell{static_cast<uint8_t>('A' + (row + round) % 26),
                                     static_cast<uint8_t>((column + round) % 128)};
            display_->writeCells({row, 0}, cells, 80);
        }
        display_->endOperation();
    }
    display_->flush();
    EXPECT_GT(display_->writeCalls() - writes, 1);
    VTermScreen screen(25, 80);
    screen.feed(sent());
    for (int row = 1; row <= 25; ++row)
        EXPECT_EQ(screen.character(row, 80), 'A' + (row - 1 + 39) % 26) << row;
    EXPECT_EQ(screen.attribute(1, 1), 39);
}

// Long runs of blanks go out as erases, in the run's colour, over whatever the cells held;
// short ones, and blanks erase cannot make, as spaces.
TEST(TerminalFrames, RunsOfBlanksShowAsBlanksInTheirColour) {
    struct Case {
        const char* name;
        std::string text;  // '_' is a blank
        uint8_t blankAttribute;
    };
    const Case cases[] = {
        {"ending the row", "ab" + std::string(78, '_'), 0x1F},
        {"within the row", "ab" + std::string(30, '_') + "cd", 0x2E},
        {"short, within", "ab" + std::string(5, '_') + "cd", 0x4F},
        {"blinking, which erase cannot make", "ab" + std::string(40, '_'), 0x9F},
        {"at the end of a short write", "ab" + std::string(7, '_'), 0x30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int input[2];
        int output[2];
        ASSERT_EQ(pipe(input), 0);
        ASSERT_EQ(pipe(output), 0);
        fcntl(output[0], F_SETFL, O_NONBLOCK);
        std::vector<Cell> cells;
        for (char ch : c.text)
            cells.push_back(ch == '_' ? Cell{' ', c.blankAttribute} : Cell{uint8_t(ch), 0x0A});
        std::vector<Cell> filled(80, Cell{'x', 0x47});
        {
            TerminalDisplay display(input[0], output[1], TerminalDisplay::Ownership::borrowed,
                                    TerminalDisplay::Guard::none);
            display.writeCells({3, 0}, filled.data(), 80);
            display.writeCells({3, 0}, cells.data(), int(cells.size()));
            display.writeCells({5, 0}, cells.data(), int(cells.size()));  // where nothing was
            display.setCursor({10, 0});
            display.flush();
        }
        VTermScreen screen(25, 80);
        screen.feed(readAvailable(output[0]));
        for (int row : {4, 6}) {
            for (size_t column = 1; column <= 80; ++column) {
                Cell expected = column <= cells.size() ? cells[column - 1]
                                : row == 4             ? Cell{'x', 0x47}
                                                       : Cell{' ', 0x07};
                ASSERT_EQ(screen.character(row, int(column)), expected.character)
                    << row << "," << column << "\n"
                    << screen.dump();
                ASSERT_EQ(screen.attribute(row, int(column)), expected.attribute)
                    << row << "," << column;
            }
        }
        for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
    }
}

// A key test takes what has come and leaves a sequence begun for a later one: the rest of F5
// coming after a key test still makes F5, and a lone ESC is the Escape key only once its time
// is up, at a key test after it.
TEST_F(PipeDisplay, AKeyTestLeavesAnUnfinishedSequenceForTheNext) {
    auto typeIn = [&](std::string_view bytes) {
        ASSERT_EQ(write(input_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    };
    typeIn("\x1b[1");
    EXPECT_EQ(display_->readKeystroke(), std::nullopt);
    EXPECT_EQ(display_->readKeystroke(), std::nullopt);
    typeIn("5~");
    EXPECT_EQ(display_->readKeystroke(), (Keystroke{0, 0x3F}));
    typeIn("\x1b");
    EXPECT_EQ(display_->readKeystroke(), std::nullopt);
    std::this_thread::sleep_for(TerminalAnswers::kEscapeTime + std::chrono::milliseconds(100));
    EXPECT_EQ(display_->readKeystroke(), (Keystroke{0x1B, 0x01}));
    EXPECT_EQ(display_->readKeystroke(), std::nullopt);
}

TEST_F(PipeDisplay, ColoursMapFromPcOrderToAnsi) {
    struct Case {
        uint8_t attribute;
        const char* sgr;
    };
    const Case cases[] = {
        {0x07, "\x1b[0;37;40m"},   {0x1F, "\x1b[0;97;44m"}, {0x4E, "\x1b[0;93;41m"},
        {0x83, "\x1b[0;36;40;5m"}, {0x30, "\x1b[0;30;46m"}, {0x6C, "\x1b[0;91;43m"},
        {0x59, "\x1b[0;94;45m"},   {0x20, "\x1b[0;30;42m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sgr + 1);
        Cell cell{'x', c.attribute};
        display_->writeCells({0, 0}, &cell, 1);
        display_->flush();
        EXPECT_NE(sent().find(c.sgr), std::string::npos);
    }
}

// Each colour mode through libvterm: the ANSI colours of the PC's look, the exact VGA colours
// in 24 bits, and a monochrome rendering (bright as bold, a background as reverse, blink).
TEST(TerminalColours, EachModeShowsTheAttributeThroughATerminal) {
    struct Case {
        Colours colours;
        uint8_t attribute;
        uint8_t read;  // the attribute the terminal shows
        VTermScreen::Style style;
    };
    const Case cases[] = {
        {Colours::ansi, 0x1F, 0x1F, {}},
        {Colours::ansi, 0x83, 0x83, {false, false, true}},
        {Colours::vga, 0x1F, 0x1F, {}},
        {Colours::vga, 0x6E, 0x6E, {}},
        {Colours::vga, 0xC9, 0xC9, {false, false, true}},
        {Colours::monochrome, 0x07, 0x07, {}},
        {Colours::monochrome, 0x0F, 0x07, {true, false, false}},
        {Colours::monochrome, 0x1F, 0x07, {true, true, false}},
        {Colours::monochrome, 0x70, 0x07, {false, true, false}},
        {Colours::monochrome, 0x8E, 0x87, {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.colours)) + " " + std::to_string(c.attribute));
        int input[2];
        int output[2];
        ASSERT_EQ(pipe(input), 0);
        ASSERT_EQ(pipe(output), 0);
        fcntl(output[0], F_SETFL, O_NONBLOCK);
        {
            TerminalDisplay display(input[0], output[1], TerminalDisplay::Ownership::borrowed,
                                    TerminalDisplay::Guard::none, c.colours);
            Cell cells[2] = {{'x', c.attribute}, {'y', c.attribute}};
            display.writeCells({1, 0}, cells, 2);
            display.clearRows(3, 3, c.attribute);  // blanks as erase or as written spaces
            display.flush();
        }
        VTermScreen screen(25, 80);
        screen.feed(readAvailable(output[0]));
        for (int column : {1, 2}) {
            EXPECT_EQ(screen.attribute(2, column), c.read);
            EXPECT_EQ(screen.style(2, column), c.style);
        }
        EXPECT_EQ(screen.attribute(4, 40), c.read);
        EXPECT_EQ(screen.style(4, 40).reverse, c.style.reverse);
        EXPECT_EQ(screen.style(4, 40).blink, c.style.blink);
        for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
    }
    EXPECT_EQ(coloursOf("1", "truecolor"), Colours::monochrome);
    EXPECT_EQ(coloursOf("", "truecolor"), Colours::vga);
    EXPECT_EQ(coloursOf(nullptr, "24bit"), Colours::vga);
    EXPECT_EQ(coloursOf(nullptr, "256"), Colours::ansi);
    EXPECT_EQ(coloursOf(nullptr, nullptr), Colours::ansi);
}

}  // namespace
}  // namespace vorn
