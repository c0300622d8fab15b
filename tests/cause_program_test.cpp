// After the screen is given back, the programs write on standard error what the last screen
// cannot tell: when VORNALL ends in the fatal error report, the operation that failed and why
// (after the report and the key that ends it, so that the screen during the report is the report
// alone); why VORNARK and VORNPAK stamped nothing; a logo file that was not there; text that
// the terminal was too small to show. A name that holds a redirection sign is refused before
// anything is listed, painted or run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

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

// The lines after the screen: the whole output ends with them, with no escape sequence among
// them (the screen was given back before), and nothing like them comes earlier. No lines: none
// anywhere.
void expectEndLines(const std::string& written, const std::string& command,
                    const std::string& lines) {
    std::string output = withoutCarriageReturns(written);
    if (lines.empty()) {
        EXPECT_EQ(output.find(command + ": "), std::string::npos) << output;
        return;
    }
    ASSERT_GE(output.size(), lines.size()) << output;
    size_t start = output.size() - lines.size();
    EXPECT_EQ(output.substr(start), lines) << output;
    EXPECT_EQ(output.find('\x1b', start), std::string::npos) << output;
    EXPECT_EQ(output.find(command + ": "), start) << output;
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

    /// A ZIP or ARJ archive (by the name's extension) in the directory; returns its bytes.
    std::string makeArchive(const std::string& name) {
        std::string kind = name.substr(name.size() - 3) == "ZIP" ? "zip" : "arj";
        auto made = testing::runCommand(
            {VORN_BUILD_DIR "/tools/make_archives", kind, files + "/" + name, "MEMBER.TXT=member"});
        EXPECT_EQ(made.status, 0) << made.out;
        return testing::readFile(files + "/" + name);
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
    fs::create_directories(scratch / "prefix/lib/vorn");
    fs::copy_file(VORN_BIN_DIR "/vornall", scratch / "prefix/bin/vornall");
    fs::copy_file(VORN_PRIVATE_LIBRARY,
                  scratch / "prefix/lib/vorn" / fs::path(VORN_PRIVATE_LIBRARY).filename());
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
    // DONE! and the line after the end have moved up).
    const VTermScreen& screen = session.screen();
    ASSERT_GT(arjMessage.size(), 80u);
    int at = 0;
    for (int row = 1; row <= screen.rows() && at == 0; ++row)
        if (screen.rowText(row) == arjMessage.substr(0, 80)) at = row;
    ASSERT_GT(at, 0) << screen.dump();
    EXPECT_EQ(screen.rowText(at + 1), arjMessage.substr(80)) << screen.dump();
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
        fs::create_directories(scratch / "prefix/lib/vorn");
        fs::copy_file(VORN_BIN_DIR "/vornall", scratch / "prefix/bin/vornall");
        fs::copy_file(VORN_LIBEXEC_DIR "/command", scratch / "prefix/libexec/vorn/command");
        fs::copy_file(VORN_PRIVATE_LIBRARY,
                      scratch / "prefix/lib/vorn" / fs::path(VORN_PRIVATE_LIBRARY).filename());
        for (const char* part :
             {"", "prefix", "prefix/bin", "prefix/libexec", "prefix/libexec/vorn", "prefix/lib",
              "prefix/lib/vorn", "drive_c", "drive_c/LOGO"})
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

struct EndCase {
    const char* name;
    const char* program;
    std::vector<std::string> arguments;
    int status;
    /// The lines expected on standard error after the screen, given the scratch directory.
    std::function<std::string(const std::string& scratch)> lines;
    bool logoThere = true;
    const char* comspec = nullptr;  // below the scratch directory
    int rows = 25;
    int columns = 80;
};

TEST_F(CauseProgram, EachEndLineFollowsTheScreenAndACleanRunHasNone) {
    const std::string kLong(100, 'A');
    const EndCase cases[] = {
        {"vornall, the default logo not there",
         "vornall",
         {},
         0,
         [](const std::string& scratch) {
             return "vornall: the logo file C:\\LOGO\\MYLOGO.DOC (" + scratch +
                    "/drive_c/LOGO/MYLOGO.DOC) was not there at the start, so no archiver "
                    "could stamp anything with it\n";
         },
         false},
        {"vornall -h",
         "vornall",
         {"-h"},
         0,
         [](const std::string& scratch) {
             return "vornall: the logo file -H (" + scratch +
                    "/files/-H) was not there at the start, so no archiver could stamp "
                    "anything with it; see vornall --help\n";
         }},
        {"vornark, a logo not there",
         "vornark",
         {"ALPHA.ARJ", "nologo.doc"},
         0,
         [](const std::string& scratch) {
             return "vornark: the logo file NOLOGO.DOC (" + scratch +
                    "/files/NOLOGO.DOC) was not there at the start, so no archiver could "
                    "stamp anything with it\n";
         }},
        {"vornark, a command line too long",
         "vornark",
         {kLong + ".ARJ"},
         1,
         [&](const std::string&) {
             return "vornark: cannot run the command line \"ARJ C -S -zC:\\LOGO\\MYLOGO.DOC " +
                    kLong + ".ARJ\": it has 134 characters, and at most 124 fit\n";
         }},
        {"vornpak, a command line too long",
         "vornpak",
         {kLong + ".ZIP"},
         1,
         [&](const std::string&) {
             return "vornpak: cannot run the command line \"PKZIP -O -z -q " + kLong +
                    ".ZIP < C:\\LOGO\\MYLOGO.DOC\": it has 140 characters, and at most 124 fit\n";
         }},
        {"vornark, no interpreter",
         "vornark",
         {"ALPHA.ARJ"},
         1,
         [](const std::string& scratch) {
             return "vornark: cannot run the command interpreter (" + scratch +
                    "/no-command: No such file or directory)\n";
         },
         true,
         "no-command"},
        {"vornpak, no interpreter",
         "vornpak",
         {"ALPHA.ZIP"},
         1,
         [](const std::string& scratch) {
             return "vornpak: cannot run the command interpreter (" + scratch +
                    "/no-command: No such file or directory)\n";
         },
         true,
         "no-command"},
        {"vornall on 60x20",
         "vornall",
         {},
         0,
         [](const std::string&) {
             return std::string(
                 "vornall: no ARJ or ZIP archive in the current directory: nothing to stamp\n"
                 "vornall: the last screen (25 rows of 80 columns) had text that "
                 "this terminal could not show, in row 23\n");
         },
         true,
         nullptr,
         20,
         60},
        {"vornall, a clean run", "vornall", {}, 0, [](const std::string&) { return ""; }},
        {"vornark, a clean run",
         "vornark",
         {"ALPHA.ARJ"},
         0,
         [](const std::string&) { return ""; }},
        {"vornpak, a clean run",
         "vornpak",
         {"ALPHA.ZIP"},
         0,
         [](const std::string&) { return ""; }},
    };
    for (const EndCase& c : cases) {
        // On the terminal, to see that the lines come after the screen; then apart, to see that
        // they are standard error and nothing else is.
        for (bool apart : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (apart ? ", standard error apart" : ""));
            fs::remove_all(files);
            fs::create_directories(files);
            // VORNALL on 60x20 has an empty directory: its last screen is the same every time.
            if (c.rows == 25) {
                makeArchive("ALPHA.ZIP");
                makeArchive("ALPHA.ARJ");
            }
            if (c.logoThere)
                testing::writeFile(scratch / "drive_c/LOGO/MYLOGO.DOC", "logo\r\n");
            else
                fs::remove(scratch / "drive_c/LOGO/MYLOGO.DOC");
            PtyOptions run = options(std::string(VORN_BIN_DIR "/") + c.program);
            for (const std::string& argument : c.arguments) run.argv.push_back(argument);
            if (c.comspec) run.environment->push_back("COMSPEC=" + (scratch / c.comspec));
            run.rows = c.rows;
            run.columns = c.columns;
            if (apart) run.standardErrorFile = scratch / "error";
            PtySession session(run);
            ExitStatus status = session.waitExit();
            ASSERT_TRUE(status.exited);
            EXPECT_EQ(status.code, c.status);
            EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
            const std::string lines = c.lines(scratch.path());
            if (apart) {
                // The archivers write their complaints there too, before.
                std::string error = withoutCarriageReturns(testing::readFile(scratch / "error"));
                ASSERT_GE(error.size(), lines.size()) << error;
                EXPECT_EQ(error.substr(error.size() - lines.size()), lines) << error;
                EXPECT_EQ(error.find(std::string(c.program) + ": "),
                          lines.empty() ? std::string::npos : error.size() - lines.size())
                    << error;
                expectEndLines(session.output(), c.program, "");
            } else {
                expectEndLines(session.output(), c.program, lines);
            }
            // The screen stays as it was: the run went to its end.
            if (c.status == 0 && c.rows == 25) {
                bool vornall = c.program == std::string("vornall");
                EXPECT_TRUE(session.screen().contains(vornall ? "DONE!" : "DONE"))
                    << session.screen().dump();
            }
        }
    }
}

struct RefusedCase {
    const char* program;
    std::vector<std::string> arguments;
    std::string line;
};

// No DOS file name holds <, > or |; in a name that goes into a command line the interpreter
// would take them for redirections. Such a name is refused before anything is listed, painted
// or run, and the directory stays as it was.
TEST_F(CauseProgram, ANameWithARedirectionSignIsRefusedBeforeAnythingIsDone) {
    const std::string why =
        "\", which no DOS file name holds (the command interpreter takes it "
        "for a redirection)\n";
    const std::string whyPipe =
        "\", which no DOS file name holds (a command interpreter takes it for a pipe)\n";
    const RefusedCase cases[] = {
        {"vornall",
         {"X.DOC >BAR.ARJ"},
         "vornall: nothing was done: the logo name \"X.DOC >BAR.ARJ\" holds \">" + why},
        {"vornall",
         {"X.DOC", "<Y"},
         "vornall: nothing was done: the logo name \"X.DOC <Y\" holds \"<" + why},
        {"vornall",
         {"a|b"},
         "vornall: nothing was done: the logo name \"A|B\" holds \"|" + whyPipe},
        {"vornark",
         {"BAR.ARJ", "X.DOC >BAR.ARJ"},
         "vornark: nothing was done: the logo name \"X.DOC >BAR.ARJ\" holds \">" + why},
        {"vornark",
         {"BAR.ARJ>X"},
         "vornark: nothing was done: the archive name \"BAR.ARJ>X\" holds \">" + why},
        {"vornark",
         {"<BAR.ARJ", "X.DOC"},
         "vornark: nothing was done: the archive name \"<BAR.ARJ\" holds \"<" + why},
        {"vornark",
         {"BAR.ARJ", "X|Y"},
         "vornark: nothing was done: the logo name \"X|Y\" holds \"|" + whyPipe},
        {"vornpak",
         {"FOO.ZIP", "<Y"},
         "vornpak: nothing was done: the logo name \"<Y\" holds \"<" + why},
        {"vornpak",
         {"FOO.ZIP>BAR.ARJ"},
         "vornpak: nothing was done: the archive name \"FOO.ZIP>BAR.ARJ\" holds \">" + why},
        {"vornpak",
         {"FOO|.ZIP", "X.DOC"},
         "vornpak: nothing was done: the archive name \"FOO|.ZIP\" holds \"|" + whyPipe},
    };
    const std::string bar = makeArchive("BAR.ARJ");
    const std::string foo = makeArchive("FOO.ZIP");
    testing::writeFile(files + "/X.DOC", "x\r\n");
    testing::writeFile(files + "/Y", "y\r\n");
    const std::vector<std::string> names = testing::namesIn(files);
    const std::string record = scratch / "record";
    for (const RefusedCase& c : cases) {
        std::string shown = std::string(c.program);
        for (const std::string& argument : c.arguments) shown += " '" + argument + "'";
        SCOPED_TRACE(shown);
        PtyOptions run = options(std::string(VORN_BIN_DIR "/") + c.program);
        for (const std::string& argument : c.arguments) run.argv.push_back(argument);
        // Any interpreter started would leave its record.
        run.environment->push_back("COMSPEC=" VORN_BUILD_DIR "/tests/record_args");
        run.environment->push_back("VORN_RECORD_FILE=" + record);
        PtySession session(run);
        ExitStatus status = session.waitExit();
        ASSERT_TRUE(status.exited);
        EXPECT_EQ(status.code, 2);
        // Nothing painted: the line is all the terminal got.
        EXPECT_EQ(withoutCarriageReturns(session.output()), c.line);
        EXPECT_FALSE(testing::exists(record)) << testing::readFile(record);
        EXPECT_EQ(testing::namesIn(files), names) << "WORK.WRK or another file appeared";
        EXPECT_EQ(testing::readFile(files + "/BAR.ARJ"), bar);
        EXPECT_EQ(testing::readFile(files + "/FOO.ZIP"), foo);
        EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
    }
}

namespace end_lines {

// A run of VORNALL and the lines it ends with on standard error.
struct SweepCase {
    const char* name;
    std::vector<std::string> archives;  // good ones, stamped unless the run stops
    std::vector<std::string> damaged;   // no archive inside
    bool logoThere = true;
    bool inputAtItsEnd = false;  // standard input an empty file, the pty still the terminal
    int keyAfter = -1;           // a key typed once this many archives were handed on
    // The lines: exactly, or matched as a whole (std::regex, ECMAScript) where the listing's
    // order decides a name.
    std::function<std::string(const std::string& scratch)> lines;
    bool pattern = false;
};

// An interpreter of its own for COMSPEC: the bundled one, and after the archiver line number
// `holdAt` (from 1; 0: never) it waits until the test lets it go on.
std::string countingInterpreter(const std::string& directory, int holdAt) {
    const std::string script = directory + "/counting-interpreter";
    const std::string quoted = testing::shellQuoted(directory);
    testing::writeFile(directory + "/count", "0");
    std::filesystem::remove(directory + "/holding");
    std::filesystem::remove(directory + "/go");
    testing::writeFile(script, "#!/bin/sh\n" + testing::shellQuoted(VORN_LIBEXEC_DIR "/command") +
                                   " \"$@\"\nstatus=$?\n"
                                   "case \"$1\" in\n*ARJ*|*PKZIP*)\n"
                                   "  n=$(($(cat " +
                                   quoted + "/count) + 1)); echo $n > " + quoted +
                                   "/count\n  if [ $n = " + std::to_string(holdAt) +
                                   " ]; then : > " + quoted + "/holding; while [ ! -e " + quoted +
                                   "/go ]; do sleep 0.01; done; fi ;;\nesac\nexit $status\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// The program's own lines of what it wrote on standard error (the archivers' come before).
std::string programLines(const std::string& error, const std::string& program) {
    std::string lines;
    size_t at = 0;
    while (at < error.size()) {
        size_t end = error.find('\n', at);
        std::string line = error.substr(at, end == std::string::npos ? end : end - at + 1);
        if (line.rfind(program + ": ", 0) == 0) lines += line;
        at = end == std::string::npos ? error.size() : end + 1;
    }
    return lines;
}

}  // namespace end_lines

// Every run that leaves an archive unstamped says which and why, after the screen, one line
// per cause; one that stamps everything says nothing. With the interpreter inside the program
// and in a process of its own.
TEST_F(CauseProgram, ARunThatLeavesArchivesUnstampedSaysSoAfterTheScreen) {
    using end_lines::SweepCase;
    const std::vector<std::string> five{"A1.ZIP", "A2.ARJ", "A3.ZIP", "A4.ARJ", "A5.ZIP"};
    const std::string archiveName = "[A-Z0-9]+\\.(ZIP|ARJ)";
    const std::vector<SweepCase> cases = {
        {"all stamped", five, {}, true, false, -1, [](const std::string&) { return ""; }},
        {"the input at its end",
         {"A1.ZIP", "A2.ARJ", "A3.ZIP"},
         {},
         true,
         true,
         -1,
         [&](const std::string&) {
             return "vornall: the input ended at (" + archiveName +
                    "): 0 archives stamped, 3 left, the first of them \\1\n";
         },
         true},
        {"a key before the first",
         five,
         {},
         true,
         false,
         0,
         [&](const std::string&) {
             return "vornall: a key stopped the run at (" + archiveName +
                    "): 0 archives stamped, 5 left, the first of them \\1\n";
         },
         true},
        {"a key after 2 of 5",
         five,
         {},
         true,
         false,
         2,
         [&](const std::string&) {
             return "vornall: a key stopped the run at (" + archiveName +
                    "): 2 archives stamped, 3 left, the first of them \\1\n";
         },
         true},
        {"no archives",
         {},
         {},
         true,
         false,
         -1,
         [](const std::string&) {
             return "vornall: no ARJ or ZIP archive in the current directory: nothing to stamp\n";
         }},
        {"no logo and no archives",
         {},
         {},
         false,
         false,
         -1,
         [](const std::string&) {
             return "vornall: no ARJ or ZIP archive in the current directory: nothing to stamp\n";
         }},
        {"no logo, with archives",
         {"A1.ZIP", "A2.ARJ"},
         {},
         false,
         false,
         -1,
         [](const std::string& scratch) {
             return "vornall: the logo file C:\\LOGO\\MYLOGO.DOC (" + scratch +
                    "/drive_c/LOGO/MYLOGO.DOC) was not there at the start, so no archiver could "
                    "stamp anything with it\n";
         }},
        {"a damaged archive among good ones",
         {"A1.ZIP", "A3.ARJ"},
         {"A2.ZIP", "A4.ARJ"},
         true,
         false,
         -1,
         [](const std::string&) {
             return "vornall: A2.ZIP was not stamped: pkzip: A2.ZIP: not a ZIP archive (too "
                    "short); left as it was\n"
                    "vornall: A4.ARJ was not stamped: arj: A4.ARJ: not an ARJ archive; left "
                    "as it was\n";
         }},
    };
    for (bool ownProcess : {false, true}) {
        for (const SweepCase& c : cases) {
            if (c.keyAfter > 0 && !ownProcess) continue;  // only an interpreter of its own waits
            SCOPED_TRACE(std::string(c.name) + (ownProcess ? ", COMSPEC set" : ", inside"));
            fs::remove_all(files);
            fs::create_directories(files);
            std::map<std::string, std::string> before;
            for (const std::string& name : c.archives) before[name] = makeArchive(name);
            for (const std::string& name : c.damaged) {
                testing::writeFile(files + "/" + name, "damaged");
                before[name] = "damaged";
            }
            if (c.logoThere)
                testing::writeFile(scratch / "drive_c/LOGO/MYLOGO.DOC", "logo\r\n");
            else
                fs::remove(scratch / "drive_c/LOGO/MYLOGO.DOC");
            PtyOptions run = options();
            if (ownProcess)
                run.environment->push_back(
                    "COMSPEC=" + end_lines::countingInterpreter(scratch.path(), c.keyAfter));
            if (c.inputAtItsEnd) {
                testing::writeFile(scratch / "empty", "");
                run.standardInputFile = scratch / "empty";
            }
            run.standardErrorFile = scratch / "error";
            PtySession session(run);
            if (c.keyAfter == 0) session.type("x");
            if (c.keyAfter > 0) {
                ASSERT_TRUE(session.waitUntil([&](const VTermScreen&) {
                    return testing::exists(scratch / "holding");
                })) << session.screen().dump();
                session.type("x");
                session.pump(std::chrono::milliseconds(100));
                testing::writeFile(scratch / "go", "");
            }
            ExitStatus status = session.waitExit();
            ASSERT_TRUE(status.exited);
            EXPECT_EQ(status.code, 0);
            std::string lines = end_lines::programLines(
                withoutCarriageReturns(testing::readFile(scratch / "error")), "vornall");
            std::string expected = c.lines(scratch.path());
            std::smatch named;
            if (c.pattern) {
                ASSERT_TRUE(std::regex_match(lines, named, std::regex(expected))) << lines;
            } else {
                EXPECT_EQ(lines, expected);
            }
            // What the lines say is what became of the archives.
            size_t stamped = 0;
            for (const auto& [name, bytes] : before) {
                bool changed = testing::readFile(files + "/" + name) != bytes;
                stamped += changed;
                if (c.pattern && name == named[1].str()) {
                    EXPECT_FALSE(changed) << name;
                }
            }
            size_t expectStamped = c.keyAfter >= 0 || c.inputAtItsEnd || !c.logoThere
                                       ? static_cast<size_t>(std::max(c.keyAfter, 0))
                                       : c.archives.size();
            EXPECT_EQ(stamped, expectStamped);
        }
    }
}

// VORNARK and VORNPAK say the same of their one archive, with a hint for the commonest slips.
TEST_F(CauseProgram, ASingleStamperSaysWhyItsArchiveWasNotStamped) {
    makeArchive("GOOD.ZIP");
    testing::writeFile(files + "/BAD.ARJ", "damaged");
    const std::string longName = makeArchive("GOOD.ZIP");
    fs::rename(files + "/GOOD.ZIP", files + "/My Long Archive.zip");
    makeArchive("GOOD.ZIP");
    const std::string logoLine = "the logo file LONG ARCHIVE.ZIP";
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {"vornpak", {"GOOD.ZIP"}, ""},
        {"vornark",
         {"BAD.ARJ"},
         "vornark: BAD.ARJ was not stamped: arj: BAD.ARJ: not an ARJ archive; left as it was\n"},
        {"vornark",
         {"-h"},
         "vornark: -H was not stamped: arj: -H.ARJ: not found\n"
         "vornark: -H is taken for the archive's name; see vornark --help\n"},
        {"vornpak",
         {"My Long Archive.zip"},
         "vornpak: the logo file LONG (" + files +
             "/LONG) was not there at the start, so no archiver could stamp anything with it\n"
             "vornpak: the whole of \"MY LONG ARCHIVE.ZIP\" names a file, but a blank ends the "
             "archive's name: its DOS name is MYLONG~1.ZIP (vornpak MYLONG~1.ZIP)\n"},
    };
    for (bool ownProcess : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.program) + " " + c.arguments[0] +
                         (ownProcess ? ", COMSPEC set" : ", inside"));
            PtyOptions run = options(std::string(VORN_BIN_DIR "/") + c.program);
            for (const std::string& argument : c.arguments) run.argv.push_back(argument);
            if (ownProcess) run.environment->push_back("COMSPEC=" VORN_LIBEXEC_DIR "/command");
            run.standardErrorFile = scratch / "error";
            PtySession session(run);
            ExitStatus status = session.waitExit();
            ASSERT_TRUE(status.exited);
            EXPECT_EQ(status.code, 0) << "the exit status stays as it was";
            EXPECT_EQ(end_lines::programLines(
                          withoutCarriageReturns(testing::readFile(scratch / "error")), c.program),
                      c.lines);
        }
    }
    EXPECT_EQ(testing::readFile(files + "/My Long Archive.zip"), longName);
    EXPECT_EQ(testing::readFile(files + "/BAD.ARJ"), "damaged");
}

// A transcript that cannot be opened or written is one line at the end; the sweep goes on and
// stamps. One that can holds the run's first line, every archiver's words (also where the
// program's own standard error was sent elsewhere) and the counts.
TEST_F(CauseProgram, ATranscriptNeverHoldsTheRunUp) {
    const std::string fifo = scratch / "log fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(scratch / "log dir");
    struct Case {
        std::string log;
        std::string problem;  // the end line's words after the transcript's name
    };
    const std::vector<Case> cases = {
        {fifo,
         " could not be opened (No such device or address: a FIFO that nobody reads); the "
         "run went on without it"},
        {"/dev/full",
         " could not be written (No space left on device); the run went on without it"},
        {scratch / "log dir", " could not be opened (Is a directory); the run went on without it"},
        {scratch / "missing/vorn.log",
         " could not be opened (No such file or directory); the run went on without it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        fs::remove_all(files);
        fs::create_directories(files);
        const std::string zip = makeArchive("A1.ZIP");
        PtyOptions run = options();
        run.environment->push_back("VORN_LOG=" + c.log);
        run.standardErrorFile = scratch / "error";
        PtySession session(run);
        ExitStatus status = session.waitExit();
        ASSERT_TRUE(status.exited) << session.screen().dump();
        EXPECT_EQ(status.code, 0);
        EXPECT_TRUE(session.screen().contains("DONE!")) << session.screen().dump();
        EXPECT_NE(testing::readFile(files + "/A1.ZIP"), zip) << "stamped";
        EXPECT_EQ(end_lines::programLines(
                      withoutCarriageReturns(testing::readFile(scratch / "error")), "vornall"),
                  "vornall: the transcript VORN_LOG=" + c.log + c.problem + "\n");
    }

    fs::remove_all(files);
    fs::create_directories(files);
    makeArchive("A1.ZIP");
    testing::writeFile(files + "/A2.ZIP", "damaged");
    const std::string log = scratch / "vorn.log";
    for (bool ownProcess : {false, true}) {
        SCOPED_TRACE(ownProcess ? "COMSPEC set" : "inside");
        fs::remove(log);
        PtyOptions run = options();
        run.environment->push_back("VORN_LOG=" + log);
        if (ownProcess) run.environment->push_back("COMSPEC=" VORN_LIBEXEC_DIR "/command");
        run.standardErrorFile = scratch / "error";
        PtySession session(run);
        ASSERT_TRUE(session.waitExit().exited);
        const std::string transcript = testing::readFile(log);
        const std::regex first("--- \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d in " + files +
                               ": vornall, logo C:\\\\LOGO\\\\MYLOGO\\.DOC\n");
        EXPECT_TRUE(std::regex_search(transcript, first, std::regex_constants::match_continuous))
            << transcript;
        const std::string complaint =
            "pkzip: A2.ZIP: not a ZIP archive (too short); left as it was\n";
        // Once as the archiver wrote it, once in the last lines.
        EXPECT_EQ(testing::occurrences(transcript, "\n" + complaint), 1u) << transcript;
        const std::string last =
            "vornall: 1 archive stamped, 1 not stamped, 0 left\n"
            "vornall: A2.ZIP was not stamped: " +
            complaint;
        ASSERT_GE(transcript.size(), last.size()) << transcript;
        EXPECT_EQ(transcript.substr(transcript.size() - last.size()), last) << transcript;
    }
}

}  // namespace
}  // namespace vorn
