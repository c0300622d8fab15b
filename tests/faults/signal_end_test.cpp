// Signals at awkward moments of a sweep: while the terminal still owes answers, while a frame
// or the hand-over around an archiver is under way, while the interpreter runs; and a program
// with no controlling terminal whose standard handles are one. After each end the terminal is as
// found, nothing of its answers is left for what runs next, and no child writes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"
#include "tools/fixture_arj.h"
#include "tools/fixture_zip.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

constexpr std::string_view kCursorQuestion = "\x1b[6n\x1b[c";
// The cursor shown: the screen is handed to an archiver.
constexpr std::string_view kCursorShown = "\x1b[?25h";

// A directory of `count` archives, ZIP and ARJ in turn, and the default logo.
void makeSweep(const ScratchDirectory& scratch, int count) {
    fs::create_directories(scratch / "drive_c/LOGO");
    testing::writeFile(scratch / "drive_c/LOGO/MYLOGO.DOC", "LOGO\r\n");
    fs::create_directory(scratch / "files");
    for (int i = 0; i < count; ++i) {
        std::string name = "A" + std::to_string(1000 + i);
        if (i % 2 == 0)
            testing::writeFile(scratch / ("files/" + name + ".ZIP"),
                               fixtures::makeZipArchive({{"ONE.TXT", "one"}}, {}));
        else
            testing::writeFile(scratch / ("files/" + name + ".ARJ"),
                               fixtures::makeArjArchive({{"ONE.TXT", "one"}}, {}));
    }
}

PtyOptions sweepOptions(const ScratchDirectory& scratch) {
    PtyOptions options;
    options.argv = {VORN_BIN_DIR "/vornall"};
    options.environment = testing::programEnvironment(scratch / "drive_c");
    options.workingDirectory = scratch / "files";
    return options;
}

void expectGivenBack(PtySession& session) {
    EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()))
        << "termios settings differ after the end";
    const VTermScreen& screen = session.screen();
    EXPECT_TRUE(screen.cursorVisible()) << "cursor left hidden";
    EXPECT_TRUE(screen.autowrap()) << "autowrap left off";
    EXPECT_FALSE(screen.scrollRegionSet());
}

bool isCrashSignal(int signal) {
    for (int crash : {SIGSEGV, SIGFPE, SIGBUS, SIGILL, SIGABRT, SIGQUIT, SIGSYS, SIGTRAP, SIGXCPU})
        if (signal == crash) return true;
    return false;
}

void expectEndedBy(const ExitStatus& status, int signal) {
    EXPECT_FALSE(status.timedOut);
    bool crash = isCrashSignal(signal);
    if (crash) {
        EXPECT_TRUE(status.exited && status.code == 255)
            << "exit " << status.code << " signal " << status.signal;
    } else {
        EXPECT_TRUE(status.signaled && status.signal == signal)
            << "exit " << status.code << " signal " << status.signal;
    }
}

// An interpreter of its own, for a signal to come while it waits: a command line that matches
// the shell pattern `waitsAt` makes it write its process id into `pidFile`, then run `wait`;
// every line then goes on to the bundled interpreter.
std::string writeSlowInterpreter(const ScratchDirectory& scratch, const std::string& waitsAt,
                                 const std::string& pidFile, const std::string& wait) {
    const std::string script = scratch / "slow-command";
    testing::writeFile(script, "#!/bin/sh\ncase \"$1\" in\n" + waitsAt + ") echo $$ > " +
                                   testing::shellQuoted(pidFile) + "; " + wait +
                                   " ;;\nesac\nexec " +
                                   testing::shellQuoted(VORN_LIBEXEC_DIR "/command") + " \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// Whether the slow interpreter has written its process id: it waits now.
auto slowInterpreterWaits(const std::string& pidFile) {
    return [pidFile](const VTermScreen&) {
        std::ifstream in(pidFile);
        pid_t pid = 0;
        return static_cast<bool>(in >> pid) && pid > 0;
    };
}

TEST(NoControllingTerminal, StandardInputAndOutputAreTheScreen) {
    ScratchDirectory scratch;
    makeSweep(scratch, 2);
    PtyOptions options = sweepOptions(scratch);
    options.withoutControllingTerminal = true;
    PtySession session(options);
    ASSERT_TRUE(session.waitForText("DONE!")) << session.screen().dump();
    // The screen was painted, not written as plain text: the banner has its colours and the
    // terminal was asked where its cursor is.
    EXPECT_NE(session.output().find(kCursorQuestion), std::string::npos);
    const VTermScreen& screen = session.screen();
    int coloured = 0;
    for (int row = 1; row <= screen.rows(); ++row)
        for (int column = 1; column <= screen.columns(); ++column)
            coloured += screen.attribute(row, column) != 0x07;
    EXPECT_GT(coloured, 0) << screen.dump();
    ExitStatus status = session.waitExit();
    EXPECT_TRUE(status.exited && status.code == 0);
    expectGivenBack(session);
}

// A signal while the terminal still owes the answers to the question of the start (they come
// 0.4 s late, as over a slow link): the end waits for them, so none is left in the input for the
// shell. Later in the sweep nothing is owed, and nothing is left either.
TEST(SignalWhileAnswersAreOwed, LeavesNothingInTheInput) {
    struct Case {
        const char* name;
        int signal;
        std::string_view marker;  // sent when the signal comes
        size_t nth;
    };
    const Case kCases[] = {
        {"SIGQUIT at the question", SIGQUIT, kCursorQuestion, 1},
        {"SIGSEGV at the question", SIGSEGV, kCursorQuestion, 1},
        {"SIGTERM at the question", SIGTERM, kCursorQuestion, 1},
        {"SIGTERM during an archiver", SIGTERM, kCursorShown, 3},
        {"SIGSEGV during an archiver", SIGSEGV, kCursorShown, 3},
        {"SIGHUP during an archiver", SIGHUP, kCursorShown, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch;
        // Archives enough behind the third that the sweep is still going when the signal comes,
        // however late a loaded machine lets the test send it.
        makeSweep(scratch, 40);
        PtyOptions options = sweepOptions(scratch);
        options.answerDelay = std::chrono::milliseconds(400);
        // As under a shell, the program does not lead the terminal's session: the terminal and
        // its input outlive it.
        options.withoutControllingTerminal = true;
        PtySession session(options);
        ASSERT_TRUE(session.waitUntil([&](const VTermScreen&) {
            return testing::occurrences(session.output(), c.marker) >= c.nth;
        })) << session.screen().dump();
        session.sendSignal(c.signal);
        ExitStatus status = session.waitExit();
        expectEndedBy(status, c.signal);
        session.deliverOwedAnswers();
        EXPECT_EQ(session.takePendingInput(), "") << "answers left for the shell";
        expectGivenBack(session);
    }
}

// A crash signal at many moments of a sweep: while a frame goes out, around the hand-over to
// an archiver and back, while the answers about the start are awaited. Cursor and autowrap come
// back every time.
TEST(CrashSignalMidSweep, GivesCursorAndAutowrapBack) {
    struct Marker {
        const char* name;
        std::string_view bytes;
    };
    const Marker kMarkers[] = {
        {"a question", kCursorQuestion},
        {"wrapping off", "\x1b[?7l"},
        {"the hand-over to an archiver", kCursorShown},
    };
    for (const Marker& marker : kMarkers) {
        for (size_t nth = 1; nth <= 4; ++nth) {
            for (int signal : {SIGSEGV, SIGQUIT}) {
                SCOPED_TRACE(std::string(marker.name) + " #" + std::to_string(nth) + " signal " +
                             std::to_string(signal));
                ScratchDirectory scratch;
                makeSweep(scratch, 6);
                PtySession session(sweepOptions(scratch));
                bool seen = session.waitUntil([&](const VTermScreen&) {
                    return testing::occurrences(session.output(), marker.bytes) >= nth;
                });
                if (!seen) continue;  // the sweep ended first: nothing to signal
                session.sendSignal(signal);
                ExitStatus status = session.waitExit();
                EXPECT_FALSE(status.timedOut);
                session.deliverOwedAnswers();
                EXPECT_EQ(session.takePendingInput(), "") << "answers left for the shell";
                expectGivenBack(session);
            }
        }
    }
}

// A termination or crash signal while the interpreter runs (here one that takes its time and
// then writes): it is passed on, and the program ends only after the child has, so nothing
// comes under the shell's prompt.
TEST(SignalWhileTheInterpreterRuns, EndsTheChildFirst) {
    const int kSignals[] = {SIGTERM, SIGHUP, SIGABRT};
    for (int signal : kSignals) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        ScratchDirectory scratch;
        makeSweep(scratch, 2);
        const std::string pidFile = scratch / "child.pid";
        // The listing runs at once; an archiver's command line waits, then writes.
        const std::string script = writeSlowInterpreter(scratch, "*ARJ*|*PKZIP*", pidFile,
                                                        "sleep 5; echo late-child-output");
        PtyOptions options = sweepOptions(scratch);
        options.environment->push_back("COMSPEC=" + script);
        PtySession session(options);
        ASSERT_TRUE(session.waitUntil(slowInterpreterWaits(pidFile))) << session.screen().dump();
        pid_t child = 0;
        std::ifstream(pidFile) >> child;
        session.sendSignal(signal);
        ExitStatus status = session.waitExit();
        expectEndedBy(status, signal);
        EXPECT_TRUE(kill(child, 0) != 0 && errno == ESRCH)
            << "the interpreter outlived the program";
        EXPECT_EQ(session.output().find("late-child-output"), std::string::npos);
        expectGivenBack(session);
    }
}

// Every signal whose default ends a process, sent while the sweep stamps, with the interpreter
// inside the program and as a process of its own: the terminal is as found, the work file is
// gone, and the program ends by that signal (a crash one with 255). Ctrl+C and quit belong to
// the archiver while one runs, and so does a broken pipe inside the program: they end only the
// stamp, so they are no end of the sweep here.
TEST(SignalMidStamp, GivesTheTerminalBackAndRemovesTheWorkFile) {
    struct Case {
        const char* name;
        int signal;
        bool inProcessToo;
    };
    const Case kCases[] = {
        {"SIGTERM", SIGTERM, true}, {"SIGHUP", SIGHUP, true},     {"SIGUSR1", SIGUSR1, true},
        {"SIGUSR2", SIGUSR2, true}, {"SIGALRM", SIGALRM, true},   {"SIGVTALRM", SIGVTALRM, true},
        {"SIGPROF", SIGPROF, true}, {"SIGPOLL", SIGPOLL, true},   {"SIGSTKFLT", SIGSTKFLT, true},
        {"SIGPWR", SIGPWR, true},   {"SIGRTMIN", SIGRTMIN, true}, {"SIGRTMAX", SIGRTMAX, true},
        {"SIGSEGV", SIGSEGV, true}, {"SIGPIPE", SIGPIPE, false},
    };
    for (bool ownProcess : {false, true}) {
        for (const Case& c : kCases) {
            if (!ownProcess && !c.inProcessToo) continue;
            SCOPED_TRACE(std::string(c.name) +
                         (ownProcess ? ", interpreter of its own" : ", interpreter inside"));
            ScratchDirectory scratch;
            makeSweep(scratch, 8);
            PtyOptions options = sweepOptions(scratch);
            if (ownProcess) options.environment->push_back("COMSPEC=" VORN_LIBEXEC_DIR "/command");
            PtySession session(options);
            ASSERT_TRUE(session.waitUntil([&](const VTermScreen&) {
                return testing::occurrences(session.output(), kCursorShown) >= 4;
            })) << session.screen().dump();
            ASSERT_TRUE(fs::exists(scratch / "files/WORK.WRK"));
            session.sendSignal(c.signal);
            ExitStatus status = session.waitExit();
            expectEndedBy(status, c.signal);
            expectGivenBack(session);
            EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "files/WORK.WRK")))
                << "the work file was left behind";
        }
    }
}

// A signal before the listing has overwritten a file of the user's named WORK.WRK (here while
// an interpreter that takes its time is about to run it) leaves that file as it was; once the
// listing has replaced it, the listing is the run's own and goes.
TEST(SignalBeforeTheListing, LeavesTheUsersFileAlone) {
    struct Case {
        const char* name;
        const char* waitsBefore;  // the command line the slow interpreter waits before
        bool removed;
    };
    const Case kCases[] = {
        {"before the listing", "DIR", false},
        {"after the listing", "ARJ", true},
    };
    const std::string kUsersFile = "the user's own notes\r\n";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch;
        makeSweep(scratch, 2);
        testing::writeFile(scratch / "files/WORK.WRK", kUsersFile);
        const std::string pidFile = scratch / "child.pid";
        const std::string script = writeSlowInterpreter(
            scratch, std::string("*") + c.waitsBefore + "*", pidFile, "sleep 5");
        PtyOptions options = sweepOptions(scratch);
        options.environment->push_back("COMSPEC=" + script);
        PtySession session(options);
        ASSERT_TRUE(session.waitUntil(slowInterpreterWaits(pidFile))) << session.screen().dump();
        session.sendSignal(SIGTERM);
        ExitStatus status = session.waitExit();
        expectEndedBy(status, SIGTERM);
        expectGivenBack(session);
        if (c.removed) {
            EXPECT_FALSE(fs::exists(scratch / "files/WORK.WRK"));
        } else {
            ASSERT_TRUE(fs::exists(scratch / "files/WORK.WRK"));
            EXPECT_EQ(testing::readFile(scratch / "files/WORK.WRK"), kUsersFile);
        }
    }
}

}  // namespace
}  // namespace vorn
