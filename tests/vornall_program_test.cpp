// VORNALL as a user meets it: in a terminal of 80x25, over a directory of real archives, with
// the bundled interpreter and archiver stand-ins; screen read back through libvterm, archives
// through independent readers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/archive_readers.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace vorn {
namespace {

using testing::ScratchDirectory;

const std::string kLogo = "** VORN DEMO LOGO **\r\nstamped by vornall\r\n";

class VornallProgram : public ::testing::Test {
protected:
    VornallProgram() {
        std::filesystem::create_directories(scratch / "drive_c/LOGO");
        std::filesystem::create_directories(files);
        testing::writeFile(scratch / "drive_c/LOGO/MYLOGO.DOC", kLogo);
    }

    void makeZip(const std::string& name) {
        auto result =
            testing::runCommand({"python3", "-c",
                                 "import sys, zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                 "    z.writestr('member.txt', 'member of ' + sys.argv[1])\n",
                                 name},
                                files);
        ASSERT_EQ(result.status, 0) << result.out;
    }

    void makeArj(const std::string& name) {
        testing::writeFile(files + "/member.txt", "member of " + name);
        auto result =
            testing::runCommand({"/usr/bin/arj", "a", "-+", "-y", name, "member.txt"}, files);
        ASSERT_EQ(result.status, 0) << result.out;
        std::filesystem::remove(files + "/member.txt");
    }

    PtyOptions options(std::vector<std::string> arguments = {}) {
        PtyOptions result;
        result.argv = {VORN_BIN_DIR "/vornall"};
        for (auto& argument : arguments) result.argv.push_back(argument);
        result.environment = testing::programEnvironment(scratch / "drive_c");
        result.workingDirectory = files;
        return result;
    }

    ScratchDirectory scratch;
    std::string files = scratch / "files";
};

TEST_F(VornallProgram, StampsEveryArchiveOfBothKinds) {
    makeZip("alpha.zip");
    makeZip("My Long Archive.zip");
    makeZip("BETA.ZIP");
    makeArj("gamma.arj");
    makeArj("DELTA.ARJ");
    testing::writeFile(files + "/notes.txt", "not an archive");

    PtySession session(options());
    ExitStatus status = session.waitExit();
    ASSERT_TRUE(status.exited) << session.screen().dump();
    EXPECT_EQ(status.code, 0) << session.screen().dump();

    for (const char* zip : {"alpha.zip", "My Long Archive.zip", "BETA.ZIP"}) {
        SCOPED_TRACE(zip);
        EXPECT_EQ(testing::zipComment(files + "/" + zip), kLogo);
        EXPECT_EQ(testing::unzipTestStatus(files + "/" + zip), 0);
    }
    for (const char* arj : {"gamma.arj", "DELTA.ARJ"}) {
        SCOPED_TRACE(arj);
        // ARJ keeps a DOS text file's line ends as LF.
        EXPECT_EQ(testing::arjListedComment(files + "/" + arj),
                  "** VORN DEMO LOGO **\nstamped by vornall\n");
        EXPECT_TRUE(testing::arjTests(files + "/" + arj));
    }
    EXPECT_EQ(testing::readFile(files + "/notes.txt"), "not an archive");
    EXPECT_FALSE(testing::exists(files + "/WORK.WRK")) << "the work file is deleted";

    const VTermScreen& screen = session.screen();
    EXPECT_EQ(screen.rowText(23), "DONE!");
    EXPECT_EQ(screen.attribute(23, 1), 0x0F);
    EXPECT_EQ(screen.cursorRow(), 24);
    EXPECT_EQ(screen.cursorColumn(), 1);
    EXPECT_TRUE(screen.cursorVisible());
    EXPECT_TRUE(screen.autowrap());
    EXPECT_FALSE(screen.scrollRegionSet());
    // The logo field names the default logo; the entry field the last archive, by its 8.3 name.
    EXPECT_EQ(screen.rowText(1).substr(0, 1), "\xB3") << "the banner's top row scrolled away";
    EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
}

// The last screen stays at every size, the prompt comes up below it, and a link that delays
// every answer of the terminal by 0.4 s shows the very same screen.
TEST_F(VornallProgram, TheLastScreenStaysAtEverySizeAndOverASlowLink) {
    makeZip("ALPHA.ZIP");
    makeArj("BETA.ARJ");
    const std::string alpha = testing::readFile(files + "/ALPHA.ZIP");
    const std::string beta = testing::readFile(files + "/BETA.ARJ");
    struct Size {
        int columns, rows;
    };
    for (Size size : {Size{80, 25}, Size{80, 24}, Size{120, 40}}) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        std::string fast;
        for (int delay : {0, 400}) {
            SCOPED_TRACE("answers delayed " + std::to_string(delay) + " ms");
            testing::writeFile(files + "/ALPHA.ZIP", alpha);
            testing::writeFile(files + "/BETA.ARJ", beta);
            PtyOptions run = options();
            run.rows = size.rows;
            run.columns = size.columns;
            run.answerDelay = std::chrono::milliseconds(delay);
            PtySession session(run);
            ExitStatus status = session.waitExit();
            ASSERT_TRUE(status.exited);
            EXPECT_EQ(status.code, 0);
            const VTermScreen& screen = session.screen();
            EXPECT_EQ(testing::zipComment(files + "/ALPHA.ZIP"), kLogo) << screen.dump();
            // The banner box stays, "DONE!" on row 23; the prompt comes up at (24, 1): the row
            // below it, on 80x24 the last row the terminal shows.
            EXPECT_EQ(screen.rowText(2).substr(0, 1), "\xB3") << screen.dump();
            EXPECT_EQ(screen.rowText(23), "DONE!") << screen.dump();
            EXPECT_EQ(screen.cursorRow(), 24);
            EXPECT_EQ(screen.cursorColumn(), 1);
            EXPECT_TRUE(screen.cursorVisible());
            EXPECT_TRUE(screen.autowrap());
            EXPECT_FALSE(screen.scrollRegionSet());
            EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
            if (delay == 0)
                fast = screen.cellsAndCursor();
            else
                EXPECT_EQ(screen.cellsAndCursor(), fast) << "the slow link shows another screen\n"
                                                         << screen.dump();
        }
    }
}

// A late answer "CSI 1;5 R" (the cursor on row 1, column 5) reads like xterm's Ctrl+F3: it is
// the answer to the start's question, and no key that stops the sweep; also when it comes after
// the start has gone on without it, between the archives.
TEST_F(VornallProgram, ALateCursorReportOnRow1IsNoKey) {
    makeZip("ALPHA.ZIP");
    makeZip("BETA.ZIP");
    const std::string alpha = testing::readFile(files + "/ALPHA.ZIP");
    const std::string beta = testing::readFile(files + "/BETA.ZIP");
    for (int delay : {400, 1500}) {
        SCOPED_TRACE("answers delayed " + std::to_string(delay) + " ms");
        testing::writeFile(files + "/ALPHA.ZIP", alpha);
        testing::writeFile(files + "/BETA.ZIP", beta);
        PtyOptions run = options();
        run.argv = {"/bin/sh", "-c", "printf '\\033[H\\033[2Jabcd'; exec \"$0\"",
                    VORN_BIN_DIR "/vornall"};
        run.answerDelay = std::chrono::milliseconds(delay);
        PtySession session(run);
        ExitStatus status = session.waitExit();
        ASSERT_TRUE(status.exited);
        EXPECT_EQ(status.code, 0);
        EXPECT_TRUE(session.screen().contains("DONE!")) << session.screen().dump();
        EXPECT_FALSE(session.screen().contains("USER ABORTED")) << session.screen().dump();
        EXPECT_EQ(testing::zipComment(files + "/ALPHA.ZIP"), kLogo);
        EXPECT_EQ(testing::zipComment(files + "/BETA.ZIP"), kLogo);
        session.deliverOwedAnswers();
        EXPECT_EQ(session.takePendingInput(), "") << "answers left for the shell";
    }
}

TEST_F(VornallProgram, WithoutArchivesGoesStraightToDone) {
    testing::writeFile(files + "/readme.txt", "text");
    PtySession session(options());
    ExitStatus status = session.waitExit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    const VTermScreen& screen = session.screen();
    EXPECT_EQ(screen.rowText(23), "DONE!");
    // The banner scrolled up one row: the key hint now stands on row 4, white... light cyan on
    // blue.
    EXPECT_EQ(screen.attribute(4, 8), 0x1B);
    // Rows 6 to 18 (before the scroll: 6 to 19) are still white on blue from the first clear.
    EXPECT_EQ(screen.attribute(10, 1), 0x1F);
    EXPECT_EQ(screen.attribute(19, 1), 0x0F);
}

TEST_F(VornallProgram, AKeyTypedBeforeTheFirstArchiveStopsTheRun) {
    makeZip("ALPHA.ZIP");
    std::string before = testing::readFile(files + "/ALPHA.ZIP");
    PtySession session(options());
    session.type("x");
    ExitStatus status = session.waitExit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(session.screen().rowText(6), "USER ABORTED") << session.screen().dump();
    EXPECT_EQ(testing::readFile(files + "/ALPHA.ZIP"), before) << "not stamped";
    EXPECT_TRUE(testing::exists(files + "/WORK.WRK")) << "the work file stays after a stop";
}

TEST_F(VornallProgram, AWorkFileThatCannotBeMadeEndsInTheReport) {
    makeZip("ALPHA.ZIP");
    std::filesystem::create_directory(files + "/WORK.WRK");
    PtySession session(options());
    ASSERT_TRUE(session.waitForText("Hit any key to return to system")) << session.screen().dump();
    const VTermScreen& screen = session.screen();
    EXPECT_EQ(screen.rowText(5).substr(39), "USER ABORTED");
    bool reported = false;
    for (int row = 1; row <= 25; ++row) {
        std::string text = screen.rowText(row);
        if (text.rfind("No RESUME in line 500 of module VORNALL6 at address ", 0) == 0) {
            reported = true;
            EXPECT_EQ(text.size(), 52u + 9u) << text;
            EXPECT_EQ(screen.rowText(row - 1), "") << "the report follows one empty line";
        }
    }
    EXPECT_TRUE(reported) << screen.dump();
    ExitStatus status = session.typeUntilExit("k");
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1) << "a run that stamped nothing does not report success";
    EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
}

TEST_F(VornallProgram, LogoNamesBeyondTheCommandLineLimitStopTheRun) {
    struct Case {
        const char* archive;
        size_t logoLength;
    };
    // A ZIP line is the logo name plus 25 characters, an ARJ line plus 20; 124 are allowed.
    for (Case c : {Case{"ALPHA.ZIP", 100}, Case{"GAMMA.ARJ", 105}}) {
        SCOPED_TRACE(c.archive);
        std::filesystem::remove_all(files);
        std::filesystem::create_directories(files);
        std::string name = c.archive;
        if (name.ends_with(".ZIP"))
            makeZip(name);
        else
            makeArj(name);
        std::string before = testing::readFile(files + "/" + name);
        PtySession session(options({std::string(c.logoLength, 'L')}));
        ASSERT_TRUE(session.waitForText("Hit any key to return to system"))
            << session.screen().dump();
        EXPECT_EQ(session.screen().rowText(6), "USER ABORTED");
        ExitStatus status = session.typeUntilExit("k");
        EXPECT_EQ(status.code, 1);
        EXPECT_EQ(testing::readFile(files + "/" + name), before);
    }
}

TEST_F(VornallProgram, RunsWithStandardOutputRedirected) {
    makeZip("ALPHA.ZIP");
    PtyOptions redirected = options();
    redirected.standardOutputFile = scratch / "out.txt";
    PtySession session(redirected);
    ExitStatus status = session.waitExit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(testing::zipComment(files + "/ALPHA.ZIP"), kLogo);
    // The screen texts went to the file, each line end as CR LF.
    EXPECT_NE(testing::readFile(scratch / "out.txt").find("DONE!\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vorn
