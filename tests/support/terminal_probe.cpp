// A small program that drives the terminal display for the tests:
//   terminal_probe display        the display scene through the terminal
//   terminal_probe console        the Console scene through the terminal; a key ends it
//   terminal_probe keys N         shows the next N keystrokes as "cc:ss" texts, one per row
//   terminal_probe suspend PROGRAM
//                                 runs PROGRAM as an outside program from row 4, its output
//                                 drawn on the screen, and shows where the cursor came back and
//                                 the next two keystrokes
//   terminal_probe hold           paints, then waits for a key (for signal tests)
//   terminal_probe kept signal|exit
//                                 paints one operation, kept and not yet sent, then ends by
//                                 SIGTERM or by exit() without a restore
//   terminal_probe unpainted      a Console that polls a key and ends without painting
#include "tests/support/terminal_probe.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/console.h"
#include "platform/recording_system.h"
#include "platform/system-posix.h"
#include "platform/terminal_display-posix.h"

namespace {

void show(vorn::Display& display, int row, const std::string& text) {
    std::vector<vorn::Cell> cells;
    for (char c : text) cells.push_back(vorn::Cell{static_cast<uint8_t>(c), 0x07});
    display.writeCells({row, 0}, cells.data(), static_cast<int>(cells.size()));
    display.flush();
}

std::string keyText(vorn::Keystroke key) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x:%02x", key.character, key.scan);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scene = argc > 1 ? argv[1] : "display";
    std::unique_ptr<vorn::Display> display = vorn::openTerminalDisplay();
    if (scene == "console") {
        vorn::RecordingSystem system;
        vorn::Console console(*display, system);
        console.startConsole();
        vorn::probe::paintConsoleScene(console);
        display->waitKeystroke();  // the test reads the screen before the end may clear it
        console.endConsole();
        return 0;
    }
    if (scene == "unpainted") {
        vorn::RecordingSystem system;
        vorn::Console console(*display, system);
        console.startConsole();
        console.pollKey();
        console.repeatChar(3, "x");
        console.endConsole();
        return 0;
    }
    if (scene == "kept" && argc > 2) {
        display->showCursor(false);
        std::vector<vorn::Cell> cells;
        for (char c : std::string("kept"))
            cells.push_back(vorn::Cell{static_cast<uint8_t>(c), 0x1E});
        display->writeCells({4, 2}, cells.data(), static_cast<int>(cells.size()));
        display->setCursor({4, 6});
        display->endOperation();
        if (std::string(argv[2]) == "signal") raise(SIGTERM);
        std::exit(0);
    }
    if (scene == "display") {
        vorn::probe::paintDisplayScene(*display);
    } else if (scene == "keys" && argc > 2) {
        int count = std::atoi(argv[2]);
        show(*display, 0, "keys");
        for (int i = 0; i < count; ++i) {
            std::optional<vorn::Keystroke> key = display->waitKeystroke();
            show(*display, i + 1, key ? keyText(*key) : "none");
        }
    } else if (scene == "suspend" && argc > 2) {
        show(*display, 0, "before");
        display->setCursor({3, 0});
        display->showCursor(true);
        display->suspend();
        display->flush();
        std::unique_ptr<vorn::System> system = vorn::openPosixSystem(1, argv);
        vorn::SystemStatus ran = system->execute(argv[2], "", {display.get(), 80, 25});
        int status = ran.ok() ? 0 : static_cast<int>(ran.error);
        display->resume();
        display->showCursor(false);
        vorn::CursorPosition at = display->cursor();
        show(*display, 20,
             "back at " + std::to_string(at.row + 1) + "," + std::to_string(at.column + 1) +
                 " status " + std::to_string(status));
        for (int i = 0; i < 2; ++i) {
            std::optional<vorn::Keystroke> key = display->waitKeystroke();
            show(*display, 21 + i, key ? keyText(*key) : "none");
        }
    } else if (scene == "hold") {
        display->showCursor(false);
        show(*display, 0, "holding");
        display->waitKeystroke();
        return 0;  // no restore: the exit path must give the terminal back
    }
    display->showCursor(true);
    display->restore();
    display->flush();
    return 0;
}
