// VORNARK and VORNPAK as a user meets them: in a terminal of 80x25, stamping real archives
// through the bundled interpreter and stand-ins.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/archive_readers.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace vorn {
namespace {

using testing::ScratchDirectory;

class SingleProgram : public ::testing::Test {
protected:
    // Only the empty drive is made here, without a logo in it. A test that stamps brings its own
    // logo file, and one that writes to drive_c needs the directory to exist already.
    SingleProgram() { std::filesystem::create_directories(scratch / "drive_c"); }

    // Each entry of arguments becomes one argv entry with no shell in between, so spaces inside an
    // argument and empty arguments reach the program unchanged. The environment can still be
    // extended by the caller before the session starts.
    PtyOptions options(const char* program, std::vector<std::string> arguments) {
        PtyOptions result;
        result.argv = {std::string(VORN_BIN_DIR "/") + program};
        for (auto& argument : arguments) result.argv.push_back(argument);
        result.environment = testing::programEnvironment(scratch / "drive_c");
        result.workingDirectory = scratch.path();
        return result;
    }

    // foo.arj with one member, made by the real arj.
    void makeArj() {
        testing::writeFile(scratch / "member.txt", "member");
        // A failing ASSERT leaves only this helper, not the test that called it, which is why
        // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(testing::runCommand({"/usr/bin/arj", "a", "-+", "-y", "foo.arj", "member.txt"},
                                      scratch.path())
                      .status,
                  0);
    }

    ScratchDirectory scratch;
};

TEST_F(SingleProgram, WithoutArgumentsShowsTheUsageAndEnds) {
    for (const char* program : {"vornark", "vornpak"}) {
        SCOPED_TRACE(program);
        PtySession session(options(program, {}));
        ExitStatus status = session.waitExit();
        ASSERT_TRUE(status.exited);
        EXPECT_EQ(status.code, 0);
        const VTermScreen& screen = session.screen();
        // The std::string on one side makes this a comparison of text; two plain char pointers
        // would be compared by address.
        std::string name = program == std::string("vornark") ? "VORNARK" : "VORNPAK";
        EXPECT_NE(screen.rowText(1).find(name + " VER"), std::string::npos);
        EXPECT_EQ(screen.rowText(1).size(), 50u);
        EXPECT_EQ(screen.rowText(5), "Parameters:");
        EXPECT_EQ(screen.rowText(7), name + " FILENAME.EXT LOGOFILE.EXT");
        EXPECT_EQ(screen.attribute(7, 1), 0x1E);
        EXPECT_EQ(screen.attribute(1, 8), 0x0E);
        // The usage ends with the cursor at the start of an empty row, where the shell's prompt
        // can follow without touching the text.
        EXPECT_EQ(screen.rowText(10), "");
        EXPECT_EQ(screen.cursorRow(), 10);
        EXPECT_EQ(screen.cursorColumn(), 1);
        EXPECT_TRUE(screen.cursorVisible());
        EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
    }
}

TEST_F(SingleProgram, VornarkStampsAnArjArchive) {
    ASSERT_NO_FATAL_FAILURE(makeArj());
    // The file is MY.DOC but the argument below is my.doc, and foo.arj is shown as FOO.ARJ: names
    // are upper-cased on the way, and the archive must still be found under its lower-case name.
    testing::writeFile(scratch / "MY.DOC", "Stamped by vornark\r\n");
    PtySession session(options("vornark", {"foo.arj", "my.doc"}));
    ExitStatus status = session.waitExit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0) << session.screen().dump();
    // The logo was written with CR LF, while the comment as arj lists it is expected with a bare
    // line feed.
    EXPECT_EQ(testing::arjListedComment(scratch / "foo.arj"), "Stamped by vornark\n");
    EXPECT_TRUE(testing::arjTests(scratch / "foo.arj"));

    const VTermScreen& screen = session.screen();
    EXPECT_EQ(screen.rowText(11), "Adding Logo to : FOO.ARJ");
    // "Adding Logo to : " takes 17 columns, so column 18 is the first letter of the archive's
    // name, which has a colour of its own.
    EXPECT_EQ(screen.attribute(11, 18), 0x4F);
    EXPECT_EQ(screen.rowText(12), "Using Logo File: MY.DOC");
    // "DONE" blinks in cyan behind the archiver's output and one empty row.
    int doneRow = 0;
    for (int row = 13; row <= 25; ++row)
        if (screen.rowText(row) == "DONE") doneRow = row;
    // doneRow stays 0 when no row matches, so this one check catches both a missing "DONE" and one
    // placed directly under the logo line of row 12.
    ASSERT_GT(doneRow, 13) << screen.dump();
    EXPECT_EQ(screen.attribute(doneRow, 1), 0x83);
    EXPECT_EQ(screen.rowText(doneRow - 1), "");
    // The shell's prompt comes up on the row after "DONE", not glued to it.
    EXPECT_EQ(screen.cursorRow(), doneRow + 1);
    EXPECT_EQ(screen.cursorColumn(), 1);
}

// Over a link that delays every answer of the terminal by 0.4 s, and at other sizes, the
// screens are the same as on a fast 80x25 one: "DONE" below the archiver's output, the prompt
// on the row after it.
TEST_F(SingleProgram, VornarkShowsTheSameScreenOverASlowLinkAndAtEverySize) {
    // One archive serves all six runs. The first finds it without a comment and the later ones
    // find the stamp of the run before, which must make no difference to the screen.
    ASSERT_NO_FATAL_FAILURE(makeArj());
    testing::writeFile(scratch / "MY.DOC", "Stamped by vornark\r\n");
    struct Size {
        int columns, rows;
    };
    for (Size size : {Size{80, 25}, Size{80, 24}, Size{120, 40}}) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        std::string fast;
        // The undelayed run has to come first: its dump is the reference for the delayed one. The
        // reference is kept per size, since dumps of different sizes cannot be equal.
        for (int delay : {0, 400}) {
            SCOPED_TRACE("answers delayed " + std::to_string(delay) + " ms");
            PtyOptions run = options("vornark", {"foo.arj", "my.doc"});
            run.rows = size.rows;
            run.columns = size.columns;
            run.answerDelay = std::chrono::milliseconds(delay);
            PtySession session(run);
            ExitStatus status = session.waitExit();
            ASSERT_TRUE(status.exited);
            const VTermScreen& screen = session.screen();
            int doneRow = 0;
            // The bound is the terminal's own height, because "DONE" may stand below row 25 on the
            // 40-row terminal and the 24-row one has no row 25.
            for (int row = 13; row <= screen.rows(); ++row)
                if (screen.rowText(row) == "DONE") doneRow = row;
            ASSERT_GT(doneRow, 13) << screen.dump();
            EXPECT_NE(screen.rowText(1).find("VORNARK VER"), std::string::npos) << screen.dump();
            EXPECT_EQ(screen.rowText(11), "Adding Logo to : FOO.ARJ") << screen.dump();
            EXPECT_EQ(screen.cursorRow(), doneRow + 1) << screen.dump();
            EXPECT_EQ(screen.cursorColumn(), 1);
            std::string shown = screen.dump();
            if (delay == 0)
                fast = shown;
            else
                EXPECT_EQ(shown, fast);
        }
    }
}

// TERM=dumb (an editor's shell buffer) is no screen: the texts come as plain lines on standard
// output, with no escape sequence at all.
TEST_F(SingleProgram, ADumbTerminalGetsPlainLines) {
    PtyOptions run = options("vornark", {});
    std::vector<std::string> environment;
    for (const std::string& entry : *run.environment)
        if (entry.rfind("TERM=", 0) != 0) environment.push_back(entry);
    environment.push_back("TERM=dumb");
    run.environment = environment;
    PtySession session(run);
    ExitStatus status = session.waitExit();
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(session.output().find('\x1b'), std::string::npos) << session.output();
    // The carriage return belongs to the line end, so the match also proves that nothing, not even
    // padding, follows the text on its line.
    EXPECT_NE(session.output().find("VORNARK FILENAME.EXT LOGOFILE.EXT\r"), std::string::npos)
        << session.output();
    EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
}

TEST_F(SingleProgram, VornpakStampsAZipArchive) {
    ASSERT_EQ(testing::runCommand(
                  {"python3", "-c",
                   "import zipfile\n"
                   "with zipfile.ZipFile('Foo.Zip', 'w') as z: z.writestr('a.txt', 'a')\n"},
                  scratch.path())
                  .status,
              0);
    testing::writeFile(scratch / "drive_c/LOGO.TXT", "Stamped by vornpak\r\n");
    PtySession session(options("vornpak", {"foo.zip", "c:\\logo.txt"}));
    ExitStatus status = session.waitExit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0) << session.screen().dump();
    // Unlike the arj listing above, the zip comment is compared with its CR LF intact.
    EXPECT_EQ(testing::zipComment(scratch / "Foo.Zip"), "Stamped by vornpak\r\n");
    EXPECT_EQ(testing::unzipTestStatus(scratch / "Foo.Zip"), 0);
    EXPECT_TRUE(session.screen().contains("DONE"));
}

TEST_F(SingleProgram, ARefusedCommandLineIsFollowedAtOnceByDone) {
    PtySession session(options("vornpak", {"A.ZIP", std::string(101, 'L')}));
    ExitStatus status = session.waitExit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1) << "nothing was stamped";
    const VTermScreen& screen = session.screen();
    // The logo name does not fit behind its label: it fills row 13 and part of row 14.
    EXPECT_EQ(screen.rowText(12), "Using Logo File:");
    // The 101 letters take 80 columns of row 13 and 21 of row 14. Row 15 is the empty row before
    // "DONE", so no archiver output came in between.
    EXPECT_EQ(screen.rowText(15), "");
    EXPECT_EQ(screen.rowText(16), "DONE");
    EXPECT_EQ(screen.attribute(16, 1), 0x83);
}

TEST_F(SingleProgram, TheInterpreterReceivesTheCommandLineByteForByte) {
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        std::string line;
    };
    // The arguments act as if joined by single spaces. In "foo.arj   my.doc" the first space stays
    // with the archive name and the other two with the logo, giving "-z" + "  MY.DOC" + " " +
    // "FOO.ARJ ". An empty second argument means an empty logo name; only a missing one brings in
    // the default logo.
    const std::vector<Case> cases = {
        {"vornark", {"foo.arj"}, "ARJ C -S -zC:\\LOGO\\MYLOGO.DOC FOO.ARJ"},
        {"vornark", {"foo.arj   my.doc"}, "ARJ C -S -z  MY.DOC FOO.ARJ "},
        {"vornark", {"FOO.ARJ", ""}, "ARJ C -S -z FOO.ARJ "},
        {"vornpak", {"foo.zip", "my.doc"}, "PKZIP -O -z -q FOO.ZIP  < MY.DOC"},
        {"vornpak", {"FOO.ZIP   MY.DOC"}, "PKZIP -O -z -q FOO.ZIP  <   MY.DOC"},
        {"vornpak", {"foo.zip"}, "PKZIP -O -z -q FOO.ZIP < C:\\LOGO\\MYLOGO.DOC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string record = scratch / "record.txt";
        // The recorder appends, so a record left by the previous case would be read again as part
        // of this one.
        std::filesystem::remove(record);
        PtyOptions recorded = options(c.program, c.arguments);
        // The recorder takes the interpreter's place and runs no archiver, so none of the named
        // archives or logos has to exist. Without VORN_RECORD_EXIT it ends with 0.
        recorded.environment->push_back("COMSPEC=" VORN_BUILD_DIR "/tests/record_args");
        recorded.environment->push_back("VORN_RECORD_FILE=" + record);
        PtySession session(recorded);
        ExitStatus status = session.waitExit();
        EXPECT_EQ(status.code, 0);
        std::string tail = "/C " + c.line;
        std::string received = testing::readFile(record);
        // The count of 2 is the interpreter's own name plus one argument: "/C" and the whole line
        // arrive together, not split at spaces.
        EXPECT_EQ(received.rfind("argc 2\n", 0), 0u) << received;
        // The length makes trailing spaces count: the first case is 37 characters, 40 with "/C ",
        // so "40:/C ARJ..." is sought. The leading line end keeps a longer number such as 140 from
        // matching.
        EXPECT_NE(received.find("\n" + std::to_string(tail.size()) + ":" + tail + "\n"),
                  std::string::npos)
            << received;
    }
}

}  // namespace
}  // namespace vorn
