// Whatever way VORNALL ends, the terminal is given back as it was found: its termios settings,
// a visible cursor, wrapping on and no scroll region.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "tests/faults/fault_support.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"
#include "tools/fixture_zip.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

enum class Signal { none = 0, term = SIGTERM, hangUp = SIGHUP, interrupt = SIGINT };

struct EndCase {
    const char* name;
    std::string logo;        // the command tail; empty for the default logo
    const char* typedEarly;  // typed at once: a key stop
    Signal whileReporting;   // sent while the fatal report waits for its key
    Signal whileChildRuns;   // sent right after the archiver started
    bool killChild;          // the archiver is killed by SIGKILL as soon as it has started
};

const std::string kTooLongLogo(110, 'L');  // the PKZIP line then exceeds what runShell takes

const EndCase kEnds[] = {
    {"normal end", "", nullptr, Signal::none, Signal::none, false},
    {"key stop", "", "x", Signal::none, Signal::none, false},
    {"fatal report", kTooLongLogo, nullptr, Signal::none, Signal::none, false},
    {"SIGTERM in the report", kTooLongLogo, nullptr, Signal::term, Signal::none, false},
    {"SIGHUP in the report", kTooLongLogo, nullptr, Signal::hangUp, Signal::none, false},
    {"SIGINT in the report", kTooLongLogo, nullptr, Signal::interrupt, Signal::none, false},
    {"SIGTERM while the archiver runs", "", nullptr, Signal::none, Signal::term, false},
    {"SIGHUP while the archiver runs", "", nullptr, Signal::none, Signal::hangUp, false},
    {"SIGINT while the archiver runs", "", nullptr, Signal::none, Signal::interrupt, false},
    {"archiver killed by a signal", "", nullptr, Signal::none, Signal::none, true},
};

const std::string kOwnInterpreter = "COMSPEC=" VORN_LIBEXEC_DIR "/command";

TEST(TerminalAtEveryEnd, IsGivenBackAsItWasFound) {
    for (const EndCase& end : kEnds) {
        SCOPED_TRACE(end.name);
        ScratchDirectory scratch;
        fs::create_directories(scratch / "drive_c/LOGO");
        testing::writeFile(scratch / "drive_c/LOGO/MYLOGO.DOC", "LOGO\r\n");
        fs::create_directory(scratch / "files");
        fixtures::ZipFixtureOptions zip;
        testing::writeFile(scratch / "files/A.ZIP",
                           fixtures::makeZipArchive({{"ONE.TXT", "one"}}, zip));

        std::vector<std::string> program = {VORN_BIN_DIR "/vornall"};
        if (!end.logo.empty()) program.push_back(end.logo);
        const std::string report = scratch / "report";
        std::vector<std::string> argv = program;
        if (end.whileChildRuns != Signal::none || end.killChild) {
            // Find the instant the archiver has started, on a copy of the directory.
            ScratchDirectory probe;
            fs::copy(scratch.path(), probe.path(), fs::copy_options::recursive);
            PtyOptions counting;
            counting.argv = faults::underTracer(report, -1, faults::KillScope::one, program);
            counting.environment = testing::programEnvironment(probe / "drive_c");
            // The interpreter as a process of its own, as a COMSPEC gives it: the bundled one
            // otherwise runs inside the program, and the program is the one signalled.
            counting.environment->push_back(kOwnInterpreter);
            counting.workingDirectory = probe / "files";
            PtySession(counting).waitExit();
            faults::TracerReport seen = faults::readTracerReport(report);
            // The archiver runs inside the second interpreter (the first one lists the
            // directory): started when that one is, working from its first file opened.
            long started = seen.indexOf("command execve after", 1);
            ASSERT_GE(started, 0);
            long working = started;
            while (working < static_cast<long>(seen.seen.size()) &&
                   seen.seen[static_cast<size_t>(working)] != "command openat before")
                ++working;
            ASSERT_GT(working, started);
            argv = end.killChild
                       ? faults::underTracer(report, working, faults::KillScope::one, program)
                       : faults::underTracerRunning(
                             report, started,
                             "kill -" + std::to_string(static_cast<int>(end.whileChildRuns)) +
                                 " $TRACED_PROGRAM",
                             program);
        }

        PtyOptions options;
        options.argv = argv;
        options.environment = testing::programEnvironment(scratch / "drive_c");
        if (end.whileChildRuns != Signal::none || end.killChild)
            options.environment->push_back(kOwnInterpreter);
        options.workingDirectory = scratch / "files";
        PtySession session(options);
        if (end.typedEarly) session.type(end.typedEarly);
        session.waitUntil([](const VTermScreen& screen) {
            return screen.contains("Hit any key to return to system") || screen.contains("DONE!");
        });
        if (end.whileReporting != Signal::none) {
            ASSERT_TRUE(session.screen().contains("Hit any key to return to system"))
                << session.screen().dump();
            session.sendSignal(static_cast<int>(end.whileReporting));
        }
        // A signal the program takes as no reason to stop leaves it in its key wait.
        ExitStatus status = session.running() ? session.typeUntilExit("\r") : session.waitExit();
        EXPECT_FALSE(status.timedOut);
        if (end.whileChildRuns != Signal::none || end.killChild) {
            faults::TracerReport what = faults::readTracerReport(report);
            EXPECT_EQ(what.killed, end.killChild ? "command openat before" : "command execve after")
                << "the signal or the kill did not come where it was meant to";
        }
        RecordProperty(end.name, status.signaled ? "signal " + std::to_string(status.signal)
                                                 : "exit " + std::to_string(status.code));

        EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()))
            << "termios settings differ after the end";
        const VTermScreen& screen = session.screen();
        EXPECT_TRUE(screen.cursorVisible());
        EXPECT_TRUE(screen.autowrap());
        EXPECT_FALSE(screen.scrollRegionSet())
            << "rows " << screen.scrollTop() << "-" << screen.scrollBottom();
        if (end.killChild) {
            EXPECT_TRUE(screen.contains("DONE!"))
                << "the sweep did not go on past the killed archiver\n"
                << screen.dump();
        }
    }
}

}  // namespace
}  // namespace vorn
