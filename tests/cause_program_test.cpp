// When VORNALL ends in the fatal error report, one line on standard error names the operation
// that failed and why. It follows the report and the key that ends it, so the screen the user
// sees during the report is the report alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/archive_readers.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace vorn {
namespace {

using testing::ScratchDirectory;
namespace fs = std::filesystem;

std::string withoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

class CauseProgram : public ::testing::Test {
protected:
    CauseProgram() {
        fs::create_directories(scratch / "drive_c/LOGO");
        fs::create_directories(files);
        testing::writeFile(scratch / "drive_c/LOGO/MYLOGO.DOC", "logo\r\n");
    }

    PtyOptions options(const std::string& program = VORN_BIN_DIR "/vornall") {
        PtyOptions result;
        result.argv = {program};
        result.environment = testing::programEnvironment(scratch / "drive_c");
        result.workingDirectory = files;
        return result;
    }

    /// Runs to the report, checks that the cause is not shown before the key that ends it, and
    /// returns everything written to the terminal after that key.
    std::string causeAfterTheReport(const PtyOptions& options) {
        PtySession session(options);
        EXPECT_TRUE(session.waitForText("Hit any key to return to system"))
            << session.screen().dump();
        session.pump(std::chrono::milliseconds(100));
        EXPECT_FALSE(session.screen().contains("vornall:")) << session.screen().dump();
        size_t shown = session.output().size();
        ExitStatus status = session.typeUntilExit("k");
        EXPECT_TRUE(status.exited);
        EXPECT_EQ(status.code, 1);
        EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
        return withoutCarriageReturns(session.output().substr(shown));
    }

    ScratchDirectory scratch;
    std::string files = scratch / "files";
};

TEST_F(CauseProgram, AWorkFileThatIsADirectoryIsNamedWithItsCause) {
    fs::create_directory(files + "/WORK.WRK");
    std::string after = causeAfterTheReport(options());
    // The last line the terminal gets, after the terminal is given back.
    std::string expected =
        "vornall: cannot open WORK.WRK (" + files + "/WORK.WRK: Is a directory)\n";
    ASSERT_GE(after.size(), expected.size()) << after;
    EXPECT_EQ(after.substr(after.size() - expected.size()), expected) << after;
    EXPECT_EQ(after.find('\x1b', after.size() - expected.size()), std::string::npos);
}

TEST_F(CauseProgram, AMissingInterpreterIsNamedWithItsCause) {
    // The program installed without its libexec/ directory.
    fs::create_directories(scratch / "prefix/bin");
    fs::copy_file(VORN_BIN_DIR "/vornall", scratch / "prefix/bin/vornall");
    fs::permissions(scratch / "prefix/bin/vornall", fs::perms::owner_all);
    std::string after = causeAfterTheReport(options(scratch / "prefix/bin/vornall"));
    std::string expected = "vornall: cannot run the command interpreter (" + scratch.path() +
                           "/prefix/libexec/vorn/command: No such file or directory)\n";
    ASSERT_GE(after.size(), expected.size()) << after;
    EXPECT_EQ(after.substr(after.size() - expected.size()), expected) << after;
}

TEST_F(CauseProgram, ALongLogoNameIsNamedWithTheLineThatDidNotFit) {
    testing::writeFile(files + "/ALPHA.ZIP", "not even a zip: never reached");
    PtyOptions longLogo = options();
    longLogo.argv.push_back(std::string(100, 'L'));
    std::string after = causeAfterTheReport(longLogo);
    EXPECT_NE(after.find("vornall: cannot run the command line \"PKZIP -o -z -q ALPHA    <LLL"),
              std::string::npos)
        << after;
    EXPECT_NE(after.find("\": it has 125 characters, and at most 124 fit\n"), std::string::npos)
        << after;
}

TEST_F(CauseProgram, TheCauseGoesToStandardErrorNotIntoTheReport) {
    fs::create_directory(files + "/WORK.WRK");
    PtyOptions redirected = options();
    redirected.standardOutputFile = scratch / "out.txt";
    PtySession session(redirected);
    ExitStatus status = session.waitExit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
    std::string report = testing::readFile(scratch / "out.txt");
    EXPECT_NE(report.find("No RESUME in line 500 of module VORNALL6"), std::string::npos) << report;
    EXPECT_EQ(report.find("cannot open"), std::string::npos) << report;
    EXPECT_NE(session.output().find("vornall: cannot open WORK.WRK ("), std::string::npos)
        << session.output();
}

TEST_F(CauseProgram, AScreenTooNarrowForTheLayoutIsNamedAsTheCause) {
    // VORNALL's layout needs 80 columns; a 40-column terminal is taken at 40.
    PtyOptions narrow = options();
    narrow.columns = 40;
    std::string after = causeAfterTheReport(narrow);
    EXPECT_NE(after.find("vornall: cannot place the cursor at row "), std::string::npos) << after;
    EXPECT_NE(after.find(": the screen has 25 rows of 40 columns\n"), std::string::npos) << after;
}

TEST_F(CauseProgram, AMissingLogoIsNamedWithItsRealPlaceByBothArchivers) {
    fs::remove(scratch / "drive_c/LOGO/MYLOGO.DOC");
    for (const char* name : {"ALPHA.ZIP", "GAMMA.ARJ"}) {
        auto made = testing::runCommand({VORN_BUILD_DIR "/tools/make_archives",
                                         name[6] == 'Z' ? "zip" : "arj", files + "/" + name,
                                         "MEMBER.TXT=member"});
        ASSERT_EQ(made.status, 0) << made.out;
    }
    std::string zip = testing::readFile(files + "/ALPHA.ZIP");
    std::string arj = testing::readFile(files + "/GAMMA.ARJ");
    PtyOptions run = options();
    const std::string log = scratch / "vorn.log";
    run.environment->push_back("VORN_LOG=" + log);
    PtySession session(run);
    ASSERT_TRUE(session.waitForText("DONE!")) << session.screen().dump();
    session.waitExit();
    const std::string place =
        "C:\\LOGO\\MYLOGO.DOC (" + (scratch / "drive_c") + "/LOGO/MYLOGO.DOC)";
    // The layout blanks each archive's messages before the next: the transcript keeps both, the
    // interpreter's "<" for PKZIP, and ARJ itself.
    std::string transcript = testing::readFile(log);
    EXPECT_NE(transcript.find(place + ": File not found"), std::string::npos) << transcript;
    const std::string arjMessage =
        "arj: cannot open the logo file " + place + ": not found; GAMMA.ARJ left as it was";
    EXPECT_NE(transcript.find(arjMessage + "\n"), std::string::npos) << transcript;
    // On the screen, the last one, wrapped at column 80 (from row 6, which the line end after
    // DONE! has moved to row 5).
    const VTermScreen& screen = session.screen();
    ASSERT_GT(arjMessage.size(), 80u);
    EXPECT_EQ(screen.rowText(5), arjMessage.substr(0, 80)) << screen.dump();
    EXPECT_EQ(screen.rowText(6), arjMessage.substr(80)) << screen.dump();
    EXPECT_EQ(testing::readFile(files + "/ALPHA.ZIP"), zip);
    EXPECT_EQ(testing::readFile(files + "/GAMMA.ARJ"), arj);
}

TEST_F(CauseProgram, AReadOnlyDirectoryIsNamedAsTheCause) {
    // Root writes anywhere: the run is made as nobody, with a copy of the programs it can reach.
    PtyOptions run = options();
    if (::geteuid() == 0) {
        std::string setpriv = "/usr/bin/setpriv";
        if (!testing::exists(setpriv)) GTEST_SKIP() << "root without setpriv: cannot run as nobody";
        // Every directory above the scratch directory must let others through.
        for (fs::path path = fs::path(scratch.path()).parent_path(); path != "/";
             path = path.parent_path()) {
            struct stat status {};
            if (::stat(path.c_str(), &status) != 0 || !(status.st_mode & S_IXOTH))
                GTEST_SKIP() << path << " is closed to other users: cannot run as nobody";
        }
        fs::create_directories(scratch / "prefix/bin");
        fs::create_directories(scratch / "prefix/libexec/vorn");
        fs::copy_file(VORN_BIN_DIR "/vornall", scratch / "prefix/bin/vornall");
        fs::copy_file(VORN_LIBEXEC_DIR "/command", scratch / "prefix/libexec/vorn/command");
        for (const char* part : {"", "prefix", "prefix/bin", "prefix/libexec",
                                 "prefix/libexec/vorn", "drive_c", "drive_c/LOGO"})
            fs::permissions(scratch / part, fs::perms(0755));
        fs::permissions(scratch / "drive_c/LOGO/MYLOGO.DOC", fs::perms(0644));
        run.argv = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                    scratch / "prefix/bin/vornall"};
    }
    fs::permissions(files, fs::perms(0555));
    std::string after = causeAfterTheReport(run);
    fs::permissions(files, fs::perms(0755));
    std::string expected = "vornall: cannot open WORK.WRK (" + files +
                           "/WORK.WRK: No such file or directory; " + files + " is not writable)\n";
    ASSERT_GE(after.size(), expected.size()) << after;
    EXPECT_EQ(after.substr(after.size() - expected.size()), expected) << after;
}

}  // namespace
}  // namespace vorn
