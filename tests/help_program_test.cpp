// --help and --version of the three programs, as a user types them in a terminal: the text on
// standard output, nothing else sent to the terminal, nothing swept or stamped; and a file
// literally named --help still reachable as .\--HELP.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/support/archive_readers.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace vorn {
namespace {

using testing::ScratchDirectory;

// Serves as the content of MYLOGO.DOC and as the comment expected in a stamped archive. The two
// are compared byte for byte, so the CR and LF belong to the value.
const std::string kLogo = "Stamped by the help test\r\n";

// Collects names only, without descending into subdirectories. The set makes two snapshots
// comparable whatever order the directory is read in. A changed file content does not show here,
// so callers compare the contents separately.
std::set<std::string> entriesOf(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// The text as written, without the CRs the pty's output processing adds.
std::string withoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

// Each test gets its own fixture object and so a fresh scratch directory: drive_c holds the
// default logo, and files is the directory the programs run in.
class HelpProgram : public ::testing::Test {
protected:
    HelpProgram() {
        std::filesystem::create_directories(scratch / "drive_c/LOGO");
        std::filesystem::create_directories(files);
        testing::writeFile(scratch / "drive_c/LOGO/MYLOGO.DOC", kLogo);
    }

    // The name is relative to files, the working directory of the Python run. Words after the -c
    // script go to sys.argv, so even a name such as --help.zip is not read as a Python option.
    void makeZip(const std::string& name) {
        auto result = testing::runCommand({"python3", "-c",
                                           "import sys, zipfile\n"
                                           "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                           "    z.writestr('member.txt', 'member')\n",
                                           name},
                                          files);
        // A failed ASSERT here returns from this helper only; the calling test carries on with its
        // failure recorded.
        ASSERT_EQ(result.status, 0) << result.out;
    }

    // The environment list is passed on exactly as given, so a caller can leave a variable out to
    // test the fallback. The shorter overload fills in the usual list, which points at the scratch
    // drive_c.
    PtyOptions options(const std::string& program, std::vector<std::string> arguments,
                       std::vector<std::string> environment) {
        PtyOptions result;
        result.argv = {std::string(VORN_BIN_DIR "/") + program};
        for (auto& argument : arguments) result.argv.push_back(argument);
        result.environment = environment;
        result.workingDirectory = files;
        return result;
    }

    PtyOptions options(const std::string& program, std::vector<std::string> arguments) {
        return options(program, arguments, testing::programEnvironment(scratch / "drive_c"));
    }

    ScratchDirectory scratch;
    // Initialised from scratch, so it must stay declared after it: members are initialised in
    // order of declaration.
    std::string files = scratch / "files";
};

TEST_F(HelpProgram, HelpAndVersionWriteTheirTextAndTouchNothing) {
    makeZip("alpha.zip");
    testing::writeFile(files + "/work.wrk", "a file of the user's");
    std::string archive = testing::readFile(files + "/alpha.zip");
    // Taken once, after both files exist. All six runs share the directory, so a stray file left
    // by one run also fails the runs after it.
    std::set<std::string> before = entriesOf(files);
    struct Case {
        const char* program;
        const char* argument;
        const char* expected;
    };
    for (Case c : {Case{"vornall", "--help", "Usage: vornall [LOGO]\n"},
                   Case{"vornark", "--help", "Usage: vornark ARCHIVE [LOGO]\n"},
                   Case{"vornpak", "--help", "Usage: vornpak ARCHIVE [LOGO]\n"},
                   Case{"vornall", "--version", "vornall (vorn) 1.0.0\n"},
                   Case{"vornark", "--version", "vornark (vorn) 1.0.0\n"},
                   Case{"vornpak", "--version", "vornpak (vorn) 1.0.0\n"}}) {
        SCOPED_TRACE(std::string(c.program) + " " + c.argument);
        PtySession session(options(c.program, {c.argument}));
        ExitStatus status = session.waitExit();
        // The exit code says something only for a program that ended by itself, so this is checked
        // before the code is.
        ASSERT_TRUE(status.exited);
        EXPECT_EQ(status.code, 0);
        std::string output = withoutCarriageReturns(session.output());
        // rfind with position 0 can match only at the very start, so this is a prefix test:
        // nothing may come before the expected line, while more text may follow it.
        EXPECT_EQ(output.rfind(c.expected, 0), 0u) << output;
        // No escape sequence at all: no clearing, no colours, no cursor report asked for.
        EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
        EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
        EXPECT_EQ(entriesOf(files), before);
        EXPECT_EQ(testing::readFile(files + "/alpha.zip"), archive);
        EXPECT_EQ(testing::readFile(files + "/work.wrk"), "a file of the user's");
    }
}

TEST_F(HelpProgram, HelpSaysWhatTheArgumentsAndTheExitStatusesAre) {
    for (const char* program : {"vornall", "vornark", "vornpak"}) {
        SCOPED_TRACE(program);
        PtySession session(options(program, {"--help"}));
        ASSERT_TRUE(session.waitExit().exited);
        std::string output = withoutCarriageReturns(session.output());
        EXPECT_NE(output.find(" is the logo file, a short text file"), std::string::npos) << output;
        EXPECT_NE(output.find("Exit status: 0 "), std::string::npos) << output;
        EXPECT_NE(output.find("; 1 when"), std::string::npos) << output;
        // Wrapped in std::string so that the texts are compared, not the two pointers.
        if (program != std::string("vornall")) {
            EXPECT_NE(output.find("ARCHIVE is the"), std::string::npos) << output;
        } else {
            EXPECT_NE(output.find("WORK.WRK"), std::string::npos) << output;
        }
        // Every line fits an 80-column terminal, but those naming this test's scratch paths.
        size_t start = 0;
        while (start < output.size()) {
            size_t end = output.find('\n', start);
            // A last line without a newline ends at the end of the output. For "ab\ncd" start goes
            // 0, 3, 6, and 6 is past the size of 5, which ends the loop.
            if (end == std::string::npos) end = output.size();
            std::string line = output.substr(start, end - start);
            // The length of the scratch path varies with the machine, so a line holding it cannot
            // be held to 80. The size counts bytes, which equals columns only for plain ASCII
            // text.
            if (line.find(scratch.path()) == std::string::npos) {
                EXPECT_LE(line.size(), 80u) << line;
            }
            start = end + 1;
        }
    }
}

TEST_F(HelpProgram, HelpNamesTheRealPlaceOfDriveC) {
    std::string home = scratch / "home";
    std::string data = scratch / "data";
    std::string mapped = scratch / "drive_c";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(data + "/vorn/drive_c/logo");
    // Found in the case it has on disk.
    testing::writeFile(data + "/vorn/drive_c/logo/mylogo.doc", kLogo);
    struct Case {
        const char* what;
        std::vector<std::string> environment;
        std::string driveC;
        std::string logo;
    };
    // Each case also sets the variables that rank below the one it names, which proves the
    // precedence: VORN_DRIVE_C before XDG_DATA_HOME before HOME. No logo exists under home, hence
    // the note in the last expected line.
    std::vector<Case> cases = {
        {"VORN_DRIVE_C",
         {"VORN_DRIVE_C=" + mapped, "XDG_DATA_HOME=" + data, "HOME=" + home},
         mapped,
         mapped + "/LOGO/MYLOGO.DOC\n"},
        {"XDG_DATA_HOME",
         {"XDG_DATA_HOME=" + data, "HOME=" + home},
         data + "/vorn/drive_c",
         data + "/vorn/drive_c/logo/mylogo.doc\n"},
        {"HOME",
         {"HOME=" + home},
         home + "/.local/share/vorn/drive_c",
         home + "/.local/share/vorn/drive_c/LOGO/MYLOGO.DOC (not there yet)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> environment = c.environment;
        environment.push_back("TERM=xterm");
        for (const char* program : {"vornall", "vornpak"}) {
            SCOPED_TRACE(program);
            PtySession session(options(program, {"--help"}, environment));
            ASSERT_TRUE(session.waitExit().exited);
            std::string output = withoutCarriageReturns(session.output());
            // The newline after the path makes the match end there; without it a longer path
            // starting the same way would pass too.
            EXPECT_NE(output.find("Drive C: is " + c.driveC + "\n"), std::string::npos) << output;
            EXPECT_NE(output.find("\n  " + c.logo), std::string::npos) << output;
        }
    }
}

TEST_F(HelpProgram, AFileNamedHelpIsStillReachedThroughTheCurrentDirectory) {
    // vornall: a logo named --help.
    makeZip("alpha.zip");
    // Its text differs from kLogo, so the archive comment shows which of the two logos was used.
    // The name is lower case while the argument is upper case, so the lookup has to ignore case.
    testing::writeFile(files + "/--help", "the logo called --help\r\n");
    {
        PtySession session(options("vornall", {".\\--HELP"}));
        ASSERT_TRUE(session.waitExit().exited) << session.screen().dump();
        EXPECT_EQ(testing::zipComment(files + "/alpha.zip"), "the logo called --help\r\n");
    }
    // vornpak: an archive named --help.zip, the extension left for the archiver to add.
    std::filesystem::remove(files + "/--help");
    makeZip("--help.zip");
    {
        PtySession session(options("vornpak", {".\\--HELP"}));
        ExitStatus status = session.waitExit();
        ASSERT_TRUE(status.exited);
        EXPECT_EQ(status.code, 0) << session.screen().dump();
        // No logo argument was given, so the default MYLOGO.DOC is what must have been stamped.
        EXPECT_EQ(testing::zipComment(files + "/--help.zip"), kLogo) << session.screen().dump();
    }
}

TEST_F(HelpProgram, HelpAmongOtherArgumentsIsANameAsBefore) {
    // Only the one argument asks for help: "--help x" is a logo name of two words.
    makeZip("alpha.zip");
    std::string archive = testing::readFile(files + "/alpha.zip");
    PtySession session(options("vornall", {"--help", "x"}));
    // Reaching DONE! shows that the sweep ran instead of the help. The missing "Usage:" below
    // confirms it from the raw output, which also covers text no longer on the screen.
    ASSERT_TRUE(session.waitForText("DONE!")) << session.screen().dump();
    session.waitExit();
    EXPECT_EQ(withoutCarriageReturns(session.output()).find("Usage:"), std::string::npos);
    EXPECT_EQ(testing::readFile(files + "/alpha.zip"), archive) << "no such logo: untouched";
}

}  // namespace
}  // namespace vorn
