// Runs the real programs in an 80x25 pseudo-terminal and draws the screens they leave into PNG
// files: VORNALL during a sweep and at its end, VORNARK's usage screen and the fatal error report.
//
//   render_screens OUTPUT_DIRECTORY [--font FONT.psf.gz]
//
// A program that does not reach the expected screen fails the run (exit status 1) and no
// picture of it is written, so a picture never shows something the programs no longer draw.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>

#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"
#include "tools/screenshots/screen_picture.h"

namespace vorn {
namespace {

using testing::ScratchDirectory;

const char* const kFonts[] = {
    "/usr/share/consolefonts/Uni2-VGA16.psf.gz",
    "/usr/share/consolefonts/Lat15-VGA16.psf.gz",
    "/usr/share/consolefonts/default8x16.psfu.gz",
};

BitmapFont findFont(const std::string& chosen) {
    if (!chosen.empty()) return loadPsfFont(chosen);
    for (const char* path : kFonts)
        if (std::filesystem::exists(path)) return loadPsfFont(path);
    throw std::runtime_error(
        "no 8x16 console font found (Debian package console-setup-linux); name one with --font");
}

struct Demo {
    ScratchDirectory scratch;
    std::string driveC = scratch / "drive_c";
    std::string files = scratch / "files";
    std::string logo = scratch / "drive_c/LOGO/MYLOGO.DOC";

    Demo() {
        testing::ProgramRun made =
            testing::runCommand({VORN_BUILD_DIR "/tools/make_archives", "demo", scratch.path()});
        if (made.status != 0 || !std::filesystem::is_regular_file(logo))
            throw std::runtime_error("make_archives demo failed: " + made.out);
    }

    PtyOptions program(const std::string& name) const {
        PtyOptions options;
        options.argv = {std::string(VORN_BIN_DIR) + "/" + name};
        options.environment = testing::programEnvironment(driveC);
        options.workingDirectory = files;
        return options;
    }
};

void require(bool holds, const std::string& what, const PtySession& session) {
    if (!holds) throw std::runtime_error(what + "; the screen was:\n" + session.screen().dump());
}

class Pictures {
public:
    Pictures(std::string directory, BitmapFont font)
        : directory_(std::move(directory)), font_(std::move(font)) {}

    void take(const std::string& name, const PtySession& session) {
        ScreenCells cells = cellsOf(session.screen());
        for (uint8_t character : cells.characters)
            for (uint8_t absent : font_.missing)
                if (character == absent)
                    throw std::runtime_error(name + ": the font has no glyph for byte " +
                                             std::to_string(character));
        std::string path = directory_ + "/" + name;
        testing::writeFile(path, encodePng(renderScreen(cells, font_)));
        std::cout << "wrote " << path << "\n";
    }

private:
    std::string directory_;
    BitmapFont font_;
};

// The first archiver's command line waits, on the screen of the archive in hand, until this
// program has taken the picture: by then the program has written all it showed.
void takeSweep(Pictures& pictures) {
    Demo demo;
    testing::HeldInterpreter held(demo.scratch.path(), VORN_LIBEXEC_DIR "/command");
    PtyOptions options = demo.program("vornall");
    options.environment->push_back(held.comspec());
    PtySession session(options);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!held.holding()) {
        require(session.running(), "VORNALL ended before its first archiver", session);
        require(std::chrono::steady_clock::now() < deadline, "VORNALL hangs", session);
        session.pump(std::chrono::milliseconds(20));
    }
    session.pump(std::chrono::milliseconds(100));
    require(session.screen().character(3, 50) == 0x10, "no entry field during the sweep", session);
    pictures.take("vornall-sweep.png", session);
    held.release();
    ExitStatus status = session.waitExit();
    require(status.exited && status.code == 0, "VORNALL did not end normally", session);
}

void takeDone(Pictures& pictures) {
    Demo demo;
    PtySession session(demo.program("vornall"));
    ExitStatus status = session.waitExit();
    require(status.exited && status.code == 0, "VORNALL did not end normally", session);
    require(session.screen().contains("DONE!"), "no DONE!", session);
    pictures.take("vornall-done.png", session);
}

void takeUsage(Pictures& pictures) {
    Demo demo;
    PtySession session(demo.program("vornark"));
    ExitStatus status = session.waitExit();
    require(status.exited && status.code == 0, "VORNARK did not end normally", session);
    require(session.screen().contains("Parameters:"), "no usage text", session);
    pictures.take("vornark-usage.png", session);
}

// A directory in the work file's place: the listing cannot be written, the work file not read.
void takeFatalReport(Pictures& pictures) {
    Demo demo;
    std::filesystem::create_directory(demo.files + "/WORK.WRK");
    PtySession session(demo.program("vornall"));
    require(session.waitForText("Hit any key to return to system"), "no fatal error report",
            session);
    pictures.take("fatal-report.png", session);
    // Keys typed before the report's short pause is over are discarded; type until one counts.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (session.running() && std::chrono::steady_clock::now() < deadline) {
        session.type("k");
        session.pump(std::chrono::milliseconds(200));
    }
    ExitStatus status = session.waitExit();
    require(status.exited, "VORNALL did not end after a key", session);
}

int run(int argc, char** argv) {
    std::string output;
    std::string font;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--font" && i + 1 < argc) {
            font = argv[++i];
        } else if (output.empty() && argument[0] != '-') {
            output = argument;
        } else {
            std::cerr << "usage: render_screens OUTPUT_DIRECTORY [--font FONT.psf.gz]\n";
            return 2;
        }
    }
    if (output.empty()) {
        std::cerr << "usage: render_screens OUTPUT_DIRECTORY [--font FONT.psf.gz]\n";
        return 2;
    }
    std::filesystem::create_directories(output);
    BitmapFont chosen = findFont(font);
    if (!chosen.missing.empty())
        std::cerr << "render_screens: the font lacks " << chosen.missing.size()
                  << " code page 437 characters (drawn blank, refused if on screen)\n";
    Pictures pictures(output, std::move(chosen));
    takeSweep(pictures);
    takeDone(pictures);
    takeUsage(pictures);
    takeFatalReport(pictures);
    return 0;
}

}  // namespace
}  // namespace vorn

int main(int argc, char** argv) {
    try {
        return vorn::run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "render_screens: " << error.what() << "\n";
        return 1;
    }
}
