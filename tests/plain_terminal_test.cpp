// The programs on a terminal they cannot paint on (TERM=dumb, an editor's shell buffer): the
// text goes to standard output, and there it must read as the screen would, in UTF-8, with the
// shell's prompt on a row of its own afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace vorn {
namespace {

using testing::ScratchDirectory;

// Is every byte part of a well-formed UTF-8 sequence, and no C0 control byte but the layout
// ones (the PC's arrows 10h and 11h must come out as their glyphs)?
bool isPlainUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 && byte != '\r' && byte != '\n' && byte != '\t' && byte != '\a')
            return false;
        size_t length = byte < 0x80    ? 1
                        : byte >= 0xF0 ? 4
                        : byte >= 0xE0 ? 3
                        : byte >= 0xC2 ? 2
                                       : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

struct PlainCase {
    const char* name;
    const char* program;
    std::vector<std::string> arguments;
    const char* lastText;  // what stands on the row above the cursor at the end (code page 437)
};

TEST(PlainTerminal, TextReadsAsTheScreenAndThePromptGetsARowOfItsOwn) {
    const PlainCase cases[] = {
        {"usage", "vornark", {}, "(EXAMPLE: VORNARK FILENAME.ARJ C:\\LOGO\\MYLOGO.DOC)"},
        {"stamp", "vornpak", {"demo.zip"}, "DONE"},
        {"sweep", "vornall", {}, "DONE!"},
    };
    for (const PlainCase& test : cases) {
        SCOPED_TRACE(test.name);
        ScratchDirectory scratch;
        std::filesystem::create_directories(scratch / "drive_c/LOGO");
        testing::writeFile(scratch / "drive_c/LOGO/MYLOGO.DOC", "Logo\r\n");
        testing::ProgramRun made = testing::runCommand(
            {VORN_BUILD_DIR "/tools/make_archives", "zip", scratch / "demo.zip", "A.TXT=a"},
            scratch.path());
        ASSERT_EQ(made.status, 0) << made.out;

        PtyOptions options;
        options.argv = {std::string(VORN_BIN_DIR "/") + test.program};
        for (const std::string& argument : test.arguments) options.argv.push_back(argument);
        options.environment = testing::programEnvironment(scratch / "drive_c");
        for (std::string& entry : *options.environment)
            if (entry.rfind("TERM=", 0) == 0) entry = "TERM=dumb";
        options.workingDirectory = scratch.path();
        options.rows = 50;  // room for everything: nothing scrolls away
        PtySession session(options);
        ExitStatus status = session.waitExit();
        ASSERT_TRUE(status.exited);
        EXPECT_EQ(status.code, 0);

        const VTermScreen& screen = session.screen();
        EXPECT_TRUE(isPlainUtf8(session.output())) << screen.dump();
        EXPECT_EQ(screen.unmappedCells(), 0) << screen.dump();
        // The banner's top left corner, byte DAh, shown as its glyph.
        EXPECT_EQ(screen.character(1, 1), 0xDA) << screen.dump();
        EXPECT_EQ(screen.cursorColumn(), 1) << screen.dump();
        ASSERT_GT(screen.cursorRow(), 1);
        EXPECT_EQ(screen.rowText(screen.cursorRow() - 1), test.lastText) << screen.dump();
        EXPECT_EQ(screen.rowText(screen.cursorRow()), "") << screen.dump();
    }
}

}  // namespace
}  // namespace vorn
