// What the terminal receives to paint VORNALL's whole layout, set beside the least that could
// show the same cells.
//
// The least: every cell written, as its UTF-8 glyph; one colour change (the SGR this display
// sends for it) per run of cells of one attribute; one cursor move (the shortest absolute
// one) wherever a run of cells does not start where the last one ended; one erase or scroll
// sequence per blanking or scroll, and the blanks that end a run erased when that is shorter.
// Writes are counted against the Console operations that reached the display: the display keeps
// them as one frame until it must show them.
//
// And what one archive of a sweep costs the terminal: its status and blanked output area, the
// key poll, the screen handed to the interpreter and taken back (the cursor question).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "core/console.h"
#include "platform/code_page_437.h"
#include "platform/memory_display.h"
#include "platform/recording_system.h"
#include "platform/terminal_display-posix.h"
#include "vornall/screen.h"

namespace vorn {
namespace {

size_t sgrLength(uint8_t attribute) {
    return attribute & 0x80 ? 12 : 10;
}  // "\x1b[0;97;44m"

size_t cursorMoveLength(CursorPosition at) {
    size_t length = 3;  // ESC [ H
    if (at.row != 0 || at.column != 0) length += std::to_string(at.row + 1).size();
    if (at.column != 0) length += 1 + std::to_string(at.column + 1).size();
    return length;
}

// Passes every call on and adds up the least bytes that could show them.
class LeastCounter : public Display {
public:
    explicit LeastCounter(Display& inner) : inner_(inner) {}
    size_t least = 0;
    long operations = 0;

    DisplayMode mode() override { return inner_.mode(); }
    void setTextMode(int columns) override { inner_.setTextMode(columns); }
    CursorPosition cursor() override { return inner_.cursor(); }
    void setCursor(CursorPosition position) override { inner_.setCursor(position); }
    void showCursor(bool visible) override { inner_.showCursor(visible); }
    void writeCells(CursorPosition at, const Cell* cells, int count) override {
        if (!(at == next_)) least += cursorMoveLength(at);
        for (int i = 0; i < count; ++i) {
            if (cells[i].attribute != attribute_) least += sgrLength(cells[i].attribute);
            attribute_ = cells[i].attribute;
            // A run of blanks that ends the write could be erased instead (ESC [ n X).
            int blanks = 0;
            while (i + blanks < count &&
                   cells[i + blanks] == Cell{' ', static_cast<uint8_t>(attribute_)})
                ++blanks;
            if (i + blanks == count && !(attribute_ & 0x80)) {
                least += std::min<size_t>(blanks, 3 + std::to_string(blanks).size());
                break;
            }
            least += codePage437Glyph(cells[i].character).size();
        }
        next_ = CursorPosition{at.row, at.column + count};
        inner_.writeCells(at, cells, count);
    }
    void scrollUp(int top, int bottom, uint8_t attribute) override {
        least += 3;
        inner_.scrollUp(top, bottom, attribute);
    }
    void clearRows(int top, int bottom, uint8_t attribute) override {
        least += 4;
        inner_.clearRows(top, bottom, attribute);
    }
    std::optional<Keystroke> readKeystroke() override { return inner_.readKeystroke(); }
    std::optional<Keystroke> waitKeystroke() override { return inner_.waitKeystroke(); }
    void endOperation() override {
        ++operations;
        inner_.endOperation();
    }
    void flush() override { inner_.flush(); }
    void suspend() override { inner_.suspend(); }
    void resume() override { inner_.resume(); }
    void restore() override { inner_.restore(); }
    void writeConsoleOutput(std::string_view bytes) override { inner_.writeConsoleOutput(bytes); }

private:
    Display& inner_;
    CursorPosition next_{-1, -1};
    int attribute_ = -1;
};

void paintLayout(Console& console) {
    paintBanner(console);
    showStatus(console, "C:\\LOGO\\MYLOGO.DOC", "SOURCES.ZIP");
    clearOutputArea(console);
    showDone(console);
}

// The terminal's two directions as pipes: what it answers goes into `input`, what the display
// sends comes out of `output`, which holds a whole frame and is drained without blocking.
struct TerminalPipes {
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};

    bool open() {
        if (pipe(input) != 0 || pipe(output) != 0) return false;
        fcntl(output[0], F_SETFL, O_NONBLOCK);
        fcntl(output[1], F_SETPIPE_SZ, 1 << 20);
        return true;
    }
    ~TerminalPipes() {
        for (int fd : {input[0], input[1], output[0], output[1]})
            if (fd >= 0) close(fd);
    }
};

void drain(int fd) {
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

void BM_PaintVornallLayout(benchmark::State& state) {
    TerminalPipes pipes;
    if (!pipes.open()) {
        state.SkipWithError("no pipe");
        return;
    }
    long bytes = 0, writes = 0, operations = 0;
    size_t least = 0;
    for (auto _ : state) {
        // The cursor report a terminal would give: the prompt at (25, 1).
        if (write(pipes.input[1], "\x1b[25;1R", 7) != 7) state.SkipWithError("no report");
        TerminalDisplay terminal(pipes.input[0], pipes.output[1],
                                 TerminalDisplay::Ownership::borrowed,
                                 TerminalDisplay::Guard::none);
        LeastCounter counter(terminal);
        RecordingSystem system;
        Console console(counter, system);
        console.startConsole();
        long writesBefore = terminal.writeCalls();
        long bytesBefore = terminal.bytesWritten();
        paintLayout(console);
        terminal.flush();  // as the next key poll or the end does
        bytes = terminal.bytesWritten() - bytesBefore;
        writes = terminal.writeCalls() - writesBefore;
        operations = counter.operations;
        least = counter.least;
        state.PauseTiming();
        drain(pipes.output[0]);
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["least"] = static_cast<double>(least);
    state.counters["ratio"] = static_cast<double>(bytes) / static_cast<double>(least);
    state.counters["writes"] = static_cast<double>(writes);
    state.counters["operations"] = static_cast<double>(operations);
}
BENCHMARK(BM_PaintVornallLayout);

void BM_SweepArchive(benchmark::State& state) {
    TerminalPipes pipes;
    if (!pipes.open()) {
        state.SkipWithError("no pipe");
        return;
    }
    if (write(pipes.input[1], "\x1b[25;1R", 7) != 7) state.SkipWithError("no report");
    TerminalDisplay terminal(pipes.input[0], pipes.output[1], TerminalDisplay::Ownership::borrowed,
                             TerminalDisplay::Guard::none);
    LeastCounter counter(terminal);
    RecordingSystem system;
    Console console(counter, system);
    console.startConsole();
    paintBanner(console);
    terminal.flush();
    drain(pipes.output[0]);
    long archives = 0;
    long writesBefore = terminal.writeCalls();
    long bytesBefore = terminal.bytesWritten();
    long operationsBefore = counter.operations;
    for (auto _ : state) {
        showStatus(console, "C:\\LOGO\\MYLOGO.DOC", "SOURCES.ZIP");
        clearOutputArea(console);
        console.pollKey();
        console.suspendConsole();
        // The archiver's one line of output, drawn on the screen; the terminal is asked nothing.
        counter.writeConsoleOutput("pkzip: comment of SOURCES.ZIP set (18 bytes)\r\n");
        counter.flush();
        state.PauseTiming();
        drain(pipes.output[0]);
        state.ResumeTiming();
        console.resumeConsole();
        ++archives;
    }
    auto per = [archives](long n) {
        return static_cast<double>(n) / static_cast<double>(archives);
    };
    state.counters["writes/archive"] = per(terminal.writeCalls() - writesBefore);
    state.counters["bytes/archive"] = per(terminal.bytesWritten() - bytesBefore);
    state.counters["operations/archive"] = per(counter.operations - operationsBefore);
    console.endConsole();
}
BENCHMARK(BM_SweepArchive);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
