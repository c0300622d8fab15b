// The process side of vorncore as a user meets it: a small program on vorncore (vorn_probe) run
// in a pseudo-terminal or with its output in a file, with an interpreter stand-in (record_args)
// that keeps the exact arguments it receives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace vorn {
namespace {

using testing::ScratchDirectory;

const std::string kProbe = VORN_BUILD_DIR "/tests/vorn_probe";
const std::string kRecorder = VORN_BUILD_DIR "/tests/record_args";

class ProcessProgramTest : public ::testing::Test {
protected:
    ScratchDirectory scratch;
    std::string recordFile = scratch / "record";
    std::string outputFile = scratch / "output";

    /// The probe running `scenario` with the recorder as its interpreter, plus `extra` settings.
    PtyOptions probe(const std::string& scenario, std::vector<std::string> extra = {},
                     std::vector<std::string> arguments = {}) {
        PtyOptions options;
        options.argv = {kProbe};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment = testing::programEnvironment(scratch.path());
        environment.push_back("VORN_PROBE=" + scenario);
        environment.push_back("VORN_RECORD_FILE=" + recordFile);
        bool interpreterGiven = false;
        for (const std::string& entry : extra)
            interpreterGiven |= entry.rfind("COMSPEC=", 0) == 0 || entry.rfind("comspec=", 0) == 0;
        if (!interpreterGiven) environment.push_back("COMSPEC=" + kRecorder);
        environment.insert(environment.end(), extra.begin(), extra.end());
        options.environment = environment;
        options.workingDirectory = scratch.path();
        return options;
    }

    /// The same, with no terminal at all and standard output into `outputFile`.
    PtyOptions probeToFile(const std::string& scenario, std::vector<std::string> extra = {},
                           std::vector<std::string> arguments = {}) {
        PtyOptions options = probe(scenario, std::move(extra), std::move(arguments));
        options.withoutTerminal = true;
        options.standardOutputFile = outputFile;
        return options;
    }

    /// What record_args writes for one run with these arguments after argv[0].
    static std::string recordOf(const std::string& program, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), program);
        std::string record = "argc " + std::to_string(arguments.size()) + "\n";
        for (const std::string& argument : arguments)
            record += std::to_string(argument.size()) + ":" + argument + "\n";
        return record + "SIGINT default\nSIGQUIT default\n";
    }
};

TEST_F(ProcessProgramTest, TheCommandTailIsMadeFromTheArguments) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string shown;
    };
    const Case cases[] = {
        {"one argument with blanks", {"foo.arj   my.doc"}, "[FOO.ARJ   MY.DOC]"},
        {"arguments joined by one blank", {"a.zip", "logo.doc"}, "[A.ZIP LOGO.DOC]"},
        {"none", {}, "[]"},
        {"blanks before the first are skipped", {"  x"}, "[X]"},
        {"a tab is kept", {"\tx"}, "[\tX]"},
        {"cut where the tail area ends",
         {std::string(200, 'y')},
         "[" + std::string(125, 'Y') + "]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession session(probeToFile("tail", {}, c.arguments));
        ExitStatus status = session.waitExit();
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(testing::readFile(outputFile), c.shown);
    }
}

TEST_F(ProcessProgramTest, TheInterpreterReceivesSlashCAndTheLineAsItsOneArgument) {
    struct Case {
        const char* name;
        std::string line;
        std::vector<std::string> arguments;
    };
    const std::string longest(124, 'L');
    const Case cases[] = {
        {"listing command", "DIR *.* > WORK.WRK", {"/C DIR *.* > WORK.WRK"}},
        {"trailing blanks kept",
         "PKZIP -o -z -q FOO      <C:\\LOGO\\MYLOGO.DOC  ",
         {"/C PKZIP -o -z -q FOO      <C:\\LOGO\\MYLOGO.DOC  "}},
        {"124 characters", longest, {"/C " + longest}},
        {"empty line: no argument", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(recordFile.c_str());
        PtySession session(probeToFile("shell", {"VORN_PROBE_LINE=" + c.line}));
        EXPECT_EQ(session.waitExit().code, 0);
        EXPECT_EQ(testing::readFile(recordFile), recordOf(kRecorder, c.arguments));
        EXPECT_EQ(testing::readFile(outputFile), "BEFOREAFTER");
    }
}

TEST_F(ProcessProgramTest, TheInterpreterStartsWithCaughtSignalsDefaultAndIgnoredOnesIgnored) {
    // The probe catches SIGINT, SIGTERM, SIGHUP (on a terminal) and SIGSEGV, SIGBUS; a signal
    // it was started with ignored stays ignored, as under nohup.
    struct Case {
        const char* ignoredAtStart;
        std::string dispositions;
    };
    const Case cases[] = {
        {"",
         "SIGINT default\nSIGQUIT default\nSIGHUP default\nSIGTERM default\nSIGPIPE default\n"
         "SIGSEGV default\nSIGBUS default\nSIGUSR1 default\nblocked 0\n"},
        {"INT HUP PIPE USR1",
         "SIGINT ignored\nSIGQUIT default\nSIGHUP ignored\nSIGTERM default\nSIGPIPE ignored\n"
         "SIGSEGV default\nSIGBUS default\nSIGUSR1 ignored\nblocked 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ignoredAtStart);
        std::remove(recordFile.c_str());
        PtyOptions options = probe("shell", {"VORN_PROBE_LINE=X", "VORN_RECORD_SIGNALS=1"});
        options.argv = {"/bin/sh", "-c",
                        std::string("trap '' ") + c.ignoredAtStart + "; exec \"$0\"", kProbe};
        PtySession session(options);
        ASSERT_TRUE(session.waitForText("AFTER")) << session.screen().dump();
        EXPECT_EQ(session.waitExit().code, 0);
        EXPECT_EQ(testing::readFile(recordFile), "argc 2\n" + std::to_string(kRecorder.size()) +
                                                     ":" + kRecorder + "\n4:/C X\n" +
                                                     c.dispositions);
    }
}

TEST_F(ProcessProgramTest, A125CharacterLineStartsNothingAndIsReported) {
    PtySession session(probeToFile("shell", {"VORN_PROBE_LINE=" + std::string(125, 'L')}));
    EXPECT_EQ(session.waitExit().code, 1);
    EXPECT_FALSE(testing::exists(recordFile));
    EXPECT_EQ(testing::readFile(outputFile),
              "BEFORE\r\nIllegal function call in line 75 of module VORNPROB at address "
              "1234:0147\r\n"
              // The cause, on standard error (here the same file), after the report.
              "vornprob: cannot run the command line \"" +
                  std::string(125, 'L') + "\": it has 125 characters, and at most 124 fit\n");
}

TEST_F(ProcessProgramTest, AChildsExitStatusIsNotNoticed) {
    PtySession session(probeToFile("shell", {"VORN_PROBE_LINE=X", "VORN_RECORD_EXIT=3"}));
    EXPECT_EQ(session.waitExit().code, 0);
    EXPECT_EQ(testing::readFile(outputFile), "BEFOREAFTER");
}

TEST_F(ProcessProgramTest, WithoutComspecTheBundledInterpreterRuns) {
    // A lower-case entry is not the interpreter's: the bundled one runs the listing command.
    PtySession session(
        probeToFile("shell", {"comspec=" + kRecorder, "VORN_PROBE_LINE=DIR *.* > WORK.WRK"}));
    EXPECT_EQ(session.waitExit().code, 0);
    EXPECT_FALSE(testing::exists(recordFile));
    EXPECT_NE(testing::readFile(scratch / "WORK.WRK").find("Directory of"), std::string::npos);
}

TEST_F(ProcessProgramTest, TheReportOnTheScreenWaitsForAKeyAndGivesTheTerminalBack) {
    struct Case {
        const char* name;
        std::string scenario;
        std::vector<std::string> settings;
        std::vector<std::string> rows;  // rows 1-5
        std::string cause;              // the line on standard error after the key
    };
    const Case cases[] = {
        {"an interpreter that is no file",
         "shell",
         {"COMSPEC=" + (scratch / "no-such-interpreter"), "VORN_PROBE_LINE=VER"},
         {"", "BEFORE", "Illegal function call in line 75 of module VORNPROB at address 1234:0147",
          "", "Hit any key to return to system"},
         "vornprob: cannot run the command interpreter (" + (scratch / "no-such-interpreter") +
             ": No such file or directory)"},
        {"the handler runs into the end",
         "raise",
         {"VORN_PROBE_CODE=53", "VORN_PROBE_TRAP=1"},
         {"HANDLER", "", "No RESUME in line 500 of module VORNPROB at address 1234:0300", "",
          "Hit any key to return to system"},
         // The caught error, which says nothing more than its number.
         "vornprob: File not found (error 53)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession session(probe(c.scenario, c.settings));
        ASSERT_TRUE(session.waitForText("Hit any key to return to system"))
            << session.screen().dump();
        for (int row = 1; row <= 5; ++row) {
            SCOPED_TRACE(row);
            EXPECT_EQ(session.screen().rowText(row), c.rows[row - 1]);
        }
        EXPECT_TRUE(session.running());
        // Keys that come before the wait are discarded, so press until one is taken.
        for (int tries = 0; tries < 300 && session.running(); ++tries) {
            session.type(" ");
            session.waitUntil([](const VTermScreen&) { return false; },
                              std::chrono::milliseconds(100));
        }
        ExitStatus status = session.waitExit();
        EXPECT_EQ(status.code, 1);
        EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
        EXPECT_EQ(session.screen().rowText(5), "Hit any key to return to system");
        // The cause comes last, from row 6, after the terminal is given back.
        EXPECT_TRUE(session.output().ends_with(c.cause + "\r\n")) << session.output();
        EXPECT_EQ(session.screen().rowText(6), c.cause.substr(0, 80));
        EXPECT_EQ(session.screen().cursorRow(), 6 + (static_cast<int>(c.cause.size()) + 79) / 80);
        EXPECT_EQ(session.screen().cursorColumn(), 1);
        EXPECT_TRUE(session.screen().cursorVisible());
    }
}

TEST_F(ProcessProgramTest, TheReportGoesIntoARedirectedOutputWithoutAKeyWait) {
    struct Case {
        const char* name;
        std::vector<std::string> settings;
        std::string written;
    };
    const Case cases[] = {
        {"no trap",
         {"VORN_PROBE_CODE=53"},
         "\r\nFile not found in line 10 of module VORNPROB at address 1234:0020\r\n"},
        {"the handler runs into the end",
         {"VORN_PROBE_CODE=53", "VORN_PROBE_TRAP=1"},
         "HANDLER\r\n\r\nNo RESUME in line 500 of module VORNPROB at address 1234:0300\r\n"},
        {"no line number",
         {"VORN_PROBE_CODE=0x9400"},
         "\r\nNo line number in module VORNPROB at address 1234:0020\r\n"},
        {"a number without a message",
         {"VORN_PROBE_CODE=1"},
         "\r\nUnprintable error in line 10 of module VORNPROB at address 1234:0020\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyOptions options = probe("raise", c.settings);
        options.standardOutputFile = outputFile;  // standard input stays the terminal
        PtySession session(options);
        ExitStatus status = session.waitExit();
        EXPECT_EQ(status.code, 1);
        EXPECT_EQ(testing::readFile(outputFile), c.written);
        EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
    }
}

TEST_F(ProcessProgramTest, AChildLeavingTheCursorOnTheBottomLineScrollsTheWindow) {
    PtySession session(
        probe("shell", {"VORN_PROBE_LINE=X", "VORN_RECORD_OUTPUT=CHILD", "VORN_RECORD_LINES=23"}));
    ExitStatus status = session.waitExit();
    EXPECT_EQ(status.code, 0);
    const VTermScreen& screen = session.screen();
    EXPECT_EQ(screen.rowText(1), "BEFORECHILD");
    EXPECT_EQ(screen.rowText(2), "");
    EXPECT_EQ(screen.rowText(24), "AFTER");
    EXPECT_EQ(screen.rowText(25), "");
}

TEST_F(ProcessProgramTest, KeysTypedDuringAChildAreStillWaitingAfterIt) {
    std::string release = scratch / "release";
    PtySession session(
        probe("shell", {"VORN_PROBE_LINE=X", "VORN_PROBE_POLL=1",
                        "VORN_RECORD_OUTPUT=CHILD READY\r\n", "VORN_RECORD_WAIT_FOR=" + release}));
    ASSERT_TRUE(session.waitForText("CHILD READY")) << session.screen().dump();
    session.type("xy");
    testing::writeFile(release, "");
    ASSERT_TRUE(session.waitForText("KEYS: 78 79")) << session.screen().dump();
    session.type("q");
    EXPECT_EQ(session.waitExit().code, 0);
}

TEST_F(ProcessProgramTest, CtrlCInterruptsTheChildAndIsAKeyForTheProgram) {
    PtySession session(probe(
        "shell", {"VORN_PROBE_LINE=X", "VORN_PROBE_POLL=1", "VORN_RECORD_OUTPUT=CHILD READY\r\n",
                  "VORN_RECORD_WAIT_FOR=" + (scratch / "never")}));
    ASSERT_TRUE(session.waitForText("CHILD READY")) << session.screen().dump();
    session.type("\x03");
    ASSERT_TRUE(session.waitForText("AFTER")) << session.screen().dump();
    session.type("\x03");
    ASSERT_TRUE(session.waitForText("KEYS: 03")) << session.screen().dump();
    session.type("q");
    ExitStatus status = session.waitExit();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(testing::readFile(recordFile), recordOf(kRecorder, {"/C X"}));
    EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
}

// Ctrl+F3 typed before the start's question is answered: the real report, which comes after it,
// places the output (row 4, where the shell left the cursor), and the key is polled as a key.
TEST_F(ProcessProgramTest, ACtrlF3TypedAheadIsAKeyAndTheLaterReportTheAnswer) {
    PtyOptions options = probe("poll");
    options.argv = {"/bin/sh", "-c", "printf '\\033[H\\033[2Jone\\ntwo\\nthree\\n'; exec \"$0\"",
                    kProbe};
    options.answerDelay = std::chrono::milliseconds(300);
    PtySession session(options);
    session.type("\x1b[1;5R");
    ASSERT_TRUE(session.waitForText("KEYS: 00 60")) << session.screen().dump();
    EXPECT_EQ(session.screen().rowText(3), "three");
    EXPECT_EQ(session.screen().rowText(5), "KEYS: 00 60");
    EXPECT_EQ(session.typeUntilExit("q").code, 0);
}

// The bundled interpreter inside the program: Ctrl+C and quit while it runs are its own, as they
// would be a child's; the program goes on after it, where its output left the cursor.
TEST_F(ProcessProgramTest, SignalsWhileTheInterpreterRunsInsideAreNotTheProgramsEnd) {
    PtyOptions options = probe("shell", {"VORN_PROBE_LINE=VER", "VORN_PROBE_BUILTIN=1"});
    std::vector<std::string>& environment = *options.environment;
    std::erase_if(environment,
                  [](const std::string& entry) { return entry.rfind("COMSPEC=", 0) == 0; });
    PtySession session(options);
    ExitStatus status = session.waitExit();
    ASSERT_TRUE(status.exited) << session.screen().dump();
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(session.screen().rowText(2), "BEFOREBUILT-IN RAN /C VER");
    EXPECT_EQ(session.screen().rowText(3), "AFTER");
    EXPECT_FALSE(testing::exists(recordFile)) << "the interpreter's file was started";
}

TEST_F(ProcessProgramTest, TheProgramsOwnFileOperationsFailWithTheirErrorNumbers) {
    std::filesystem::create_directory(scratch / "ADIR");
    testing::writeFile(scratch / "WORK.WRK", "LISTING\r\n");
    struct Case {
        const char* scenario;
        const char* name;
        int status;
        std::string written;
    };
    const std::string place = " in line 10 of module VORNPROB at address 1234:0020\r\n";
    // Standard error shares the file: the report is followed by its cause.
    const std::string missing = "vornprob: cannot open MISSING.TXT (" + (scratch / "MISSING.TXT") +
                                ": No such file or directory)\n";
    const std::string noDirectory =
        "NODIR\\WORK.WRK (" + (scratch / "NODIR/WORK.WRK") + ": No such file or directory)\n";
    const std::string isDirectory = "ADIR (" + (scratch / "ADIR") + ": Is a directory)\n";
    const Case cases[] = {
        {"read", "work.wrk", 0, "LISTING\r\n"},
        {"read", "MISSING.TXT", 1, "\r\nFile not found" + place + missing},
        {"read", "NODIR\\WORK.WRK", 1,
         "\r\nPath not found" + place + "vornprob: cannot open " + noDirectory},
        {"read", "ADIR", 1,
         "\r\nPath/File access error" + place + "vornprob: cannot open " + isDirectory},
        {"read", "E:\\WORK.WRK", 1,
         "\r\nPath not found" + place +
             "vornprob: cannot open E:\\WORK.WRK (drive E: is not set; VORN_DRIVE_E would set "
             "it)\n"},
        {"delete", "MISSING.TXT", 1,
         "\r\nFile not found" + place + "vornprob: cannot delete MISSING.TXT (" +
             (scratch / "MISSING.TXT") + ": No such file or directory)\n"},
        {"delete", "NODIR\\WORK.WRK", 1,
         "\r\nFile not found" + place + "vornprob: cannot delete " + noDirectory},
        {"delete", "ADIR", 1,
         "\r\nPath/File access error" + place + "vornprob: cannot delete ADIR (" +
             (scratch / "ADIR") + ": Is a directory)\n"},
        {"delete", "Work.Wrk", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " " + c.name);
        PtySession session(probeToFile(c.scenario, {std::string("VORN_PROBE_FILE=") + c.name}));
        EXPECT_EQ(session.waitExit().code, c.status);
        EXPECT_EQ(testing::readFile(outputFile), c.written);
    }
    EXPECT_FALSE(testing::exists(scratch / "WORK.WRK"));
    EXPECT_TRUE(testing::exists(scratch / "ADIR"));
}

TEST_F(ProcessProgramTest, SystemLevelFailuresTakeTheirOwnPath) {
    struct Case {
        const char* scenario;
        std::string written;
    };
    const Case cases[] = {
        {"crash-divide", "\r\nrun-time error R6003\r\n- integer divide by 0\r\n"},
        {"crash-stack", "\r\nrun-time error R6000\r\n- stack overflow\r\n"},
        {"crash-pointer", "\r\nrun-time error R6012\r\n- illegal near pointer use\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        PtySession session(probeToFile(c.scenario));
        ExitStatus status = session.waitExit();
        EXPECT_TRUE(status.exited);
        EXPECT_EQ(status.code, 255);
        EXPECT_EQ(testing::readFile(outputFile), c.written);
    }
}

// On a terminal larger than the screen, a crash's report stays in the screen's 80x25 area: a
// line end on its bottom row scrolls that area, never a row below it.
TEST_F(ProcessProgramTest, ACrashReportOnALargerTerminalStaysInsideTheScreen) {
    for (int row : {24, 25}) {
        SCOPED_TRACE(row);
        PtyOptions options = probe("crash-pointer", {"VORN_PROBE_ROW=" + std::to_string(row)});
        options.rows = 30;
        options.columns = 100;
        PtySession session(options);
        ExitStatus status = session.waitExit();
        ASSERT_TRUE(status.exited) << "signal " << status.signal;
        EXPECT_EQ(status.code, 255);
        const VTermScreen& screen = session.screen();
        // From row 24 as from row 25: three line ends, the last two (or all three) scrolling.
        EXPECT_EQ(screen.rowText(22), "AT ROW") << screen.dump();
        EXPECT_EQ(screen.rowText(23), "run-time error R6012") << screen.dump();
        EXPECT_EQ(screen.rowText(24), "- illegal near pointer use") << screen.dump();
        EXPECT_EQ(screen.rowText(25), "") << screen.dump();
        for (int below = 26; below <= 30; ++below) EXPECT_EQ(screen.rowText(below), "") << below;
        EXPECT_EQ(screen.cursorRow(), 25);
        EXPECT_EQ(screen.cursorColumn(), 1);
        EXPECT_FALSE(screen.scrollRegionSet());
        EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
    }
    // Standard output in a file, the screen still the terminal: the report alone goes there.
    PtyOptions options = probe("crash-pointer", {"VORN_PROBE_ROW=25"});
    options.rows = 30;
    options.columns = 100;
    options.standardOutputFile = outputFile;
    PtySession session(options);
    EXPECT_EQ(session.waitExit().code, 255);
    std::string written = testing::readFile(outputFile);
    EXPECT_EQ(written.substr(written.find("\r\nrun-time error")),
              "\r\nrun-time error R6012\r\n- illegal near pointer use\r\n")
        << written;
    EXPECT_EQ(written.find('\x1b'), std::string::npos) << written;
}

// Every kind of crash ends with 255 and gives the terminal back as found: an assertion's
// abort, std::terminate, an exception thrown past the main flow, and the signals of a failing
// process.
TEST_F(ProcessProgramTest, EveryCrashEndsWith255AndGivesTheTerminalBack) {
    for (const char* scenario : {"abort", "terminate", "throw", "quit", "sys", "trap", "cpu"}) {
        SCOPED_TRACE(scenario);
        PtySession session(probe(scenario));
        ExitStatus status = session.waitExit();
        EXPECT_TRUE(status.exited) << "signal " << status.signal;
        EXPECT_EQ(status.code, 255);
        const VTermScreen& screen = session.screen();
        // std::terminate's own message on standard error may follow.
        EXPECT_EQ(screen.rowText(3).substr(0, 8), "CRASHING") << screen.dump();
        EXPECT_TRUE(screen.contains("- unexpected interrupt")) << screen.dump();
        EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
        EXPECT_TRUE(screen.cursorVisible());
        EXPECT_TRUE(screen.autowrap());
        EXPECT_FALSE(screen.scrollRegionSet());
        EXPECT_FALSE(screen.penColoured());
    }
}

// A crash while the interpreter runs inside the program, its output caught: the report still
// reaches the terminal, after it is given back.
TEST_F(ProcessProgramTest, ACrashInsideTheInterpreterIsReportedOnTheTerminal) {
    PtyOptions options = probe("shell", {"VORN_PROBE_LINE=VER", "VORN_PROBE_BUILTIN=crash"});
    std::erase_if(*options.environment,
                  [](const std::string& entry) { return entry.rfind("COMSPEC=", 0) == 0; });
    PtySession session(options);
    ExitStatus status = session.waitExit();
    ASSERT_TRUE(status.exited) << "signal " << status.signal;
    EXPECT_EQ(status.code, 255);
    // A raised SIGSEGV carries no fault address (its sender stands there): near or far pointer.
    EXPECT_TRUE(session.screen().contains("run-time error R601")) << session.screen().dump();
    EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
}

// A terminal found with its cursor hidden and autowrap off gets them back so; one the program
// never painted on is sent nothing but the questions at start, and nothing to give back.
TEST_F(ProcessProgramTest, ModesAreGivenBackAsTheTerminalReportedThem) {
    PtyOptions hidden = probe("poll");
    hidden.argv = {"/bin/sh", "-c", "printf '\\033[?25l\\033[?7l'; exec \"$0\"", kProbe};
    PtySession session(hidden);
    ASSERT_TRUE(session.waitForText("KEYS:")) << session.screen().dump();
    session.type("q");
    ExitStatus status = session.waitExit();
    EXPECT_EQ(status.code, 0);
    EXPECT_FALSE(session.screen().cursorVisible());
    EXPECT_FALSE(session.screen().autowrap());

    PtyOptions quiet = probe("tail");
    quiet.standardOutputFile = outputFile;
    PtySession untouched(quiet);
    EXPECT_EQ(untouched.waitExit().code, 0);
    // It never reached the screen: not even a question went to the terminal.
    EXPECT_EQ(untouched.output(), "");
}

// The report flows like terminal output from the bottom line: each line end there scrolls the
// whole screen, the key wait's cursor stands behind its text, and after the key the prompt
// comes up on the row below the report with nothing of it left under the prompt.
TEST_F(ProcessProgramTest, TheReportOnTheBottomLineFlowsLikeTerminalOutput) {
    PtySession session(probe("raise", {"VORN_PROBE_CODE=53", "VORN_PROBE_ROW=25"}));
    const std::string hit = "Hit any key to return to system";
    ASSERT_TRUE(session.waitUntil([&](const VTermScreen& screen) {
        return screen.rowText(25) == hit && screen.cursorColumn() == 32;
    })) << session.screen().dump();
    const std::string message = "File not found in line 10 of module VORNPROB at address 1234:0020";
    EXPECT_EQ(session.screen().rowText(22), "AT ROW");
    EXPECT_EQ(session.screen().rowText(23), message);
    EXPECT_EQ(session.screen().rowText(24), "");
    EXPECT_EQ(session.screen().cursorRow(), 25);
    ExitStatus status = session.typeUntilExit(" ");
    EXPECT_EQ(status.code, 1);
    const VTermScreen& screen = session.screen();
    // The one-line cause on standard error may follow the report; the report itself has moved
    // up whole, and nothing of it is under the prompt.
    int hitRow = 0;
    for (int row = 1; row <= 25; ++row)
        if (screen.rowText(row) == hit) hitRow = row;
    ASSERT_GE(hitRow, 23) << screen.dump();
    EXPECT_EQ(screen.rowText(hitRow - 3), "AT ROW") << screen.dump();
    EXPECT_EQ(screen.rowText(hitRow - 2), message);
    for (int row = hitRow + 1; row < 25; ++row)
        EXPECT_EQ(screen.rowText(row).rfind("vornprob: ", 0), 0u) << screen.dump();
    EXPECT_EQ(screen.rowText(25), "");
    EXPECT_EQ(screen.cursorRow(), 25);
    EXPECT_EQ(screen.cursorColumn(), 1);
    EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
}

TEST_F(ProcessProgramTest, AStackOverflowGivesTheTerminalBack) {
    PtySession session(probe("crash-stack"));
    ExitStatus status = session.waitExit();
    EXPECT_EQ(status.code, 255);
    EXPECT_TRUE(session.screen().contains("- stack overflow"));
    EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
    EXPECT_TRUE(session.screen().cursorVisible());
}

}  // namespace
}  // namespace vorn
