// The key test as a user meets it: a small program on vorncore (vorn_probe) that tests for keys
// again and again, whatever its standard input is, and whenever and however the terminal's
// answers to the start's question come. A key test that blocks ends the probe by SIGALRM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace vorn {
namespace {

using std::chrono::milliseconds;
using testing::ScratchDirectory;

const std::string kProbe = VORN_BUILD_DIR "/tests/vorn_probe";

PtyOptions pollingProbe(const ScratchDirectory& scratch, int polls) {
    PtyOptions options;
    options.argv = {kProbe};
    std::vector<std::string> environment = testing::programEnvironment(scratch.path());
    environment.push_back("VORN_PROBE=poll");
    environment.push_back("VORN_PROBE_POLLS=" + std::to_string(polls));
    environment.push_back("COMSPEC=/bin/false");
    options.environment = environment;
    options.workingDirectory = scratch.path();
    return options;
}

// ---- The key test against every kind of standard input ----

enum class Input {
    terminal,
    dumbTerminal,
    silentFifo,
    pipeWithOneByte,
    closedPipe,
    emptyFile,
    devNull
};

struct InputCase {
    const char* name;
    Input input;
    const char* typed;     // at the terminal, once the probe tests for keys
    const char* shown;     // the probe's row of keys at its end
    bool pollsOnToItsEnd;  // false: the end of the input ends the program at the first test
};

void PrintTo(const InputCase& c, std::ostream* out) {
    *out << c.name;
}

class KeyTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(KeyTest, NeverWaitsAndGivesWhatTheInputHolds) {
    const InputCase& c = GetParam();
    ScratchDirectory scratch;
    PtyOptions options = pollingProbe(scratch, 300);
    int keep = -1;  // the test's own end of a pipe or FIFO, open until the probe has ended
    int readEnd = -1;
    switch (c.input) {
        case Input::terminal:
            break;
        case Input::dumbTerminal:
            for (std::string& entry : *options.environment)
                if (entry.rfind("TERM=", 0) == 0) entry = "TERM=dumb";
            break;
        case Input::silentFifo: {
            std::string fifo = scratch / "fifo";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            keep = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // as the shell's <> opens it
            options.standardInputDescriptor = keep;
            break;
        }
        case Input::pipeWithOneByte:
        case Input::closedPipe: {
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            ASSERT_EQ(write(ends[1], "x", 1), 1);
            options.standardInputDescriptor = ends[0];
            readEnd = ends[0];
            if (c.input == Input::closedPipe)
                close(ends[1]);
            else
                keep = ends[1];  // the writer stays open and sends nothing more
            break;
        }
        case Input::emptyFile:
            testing::writeFile(scratch / "empty", "");
            options.standardInputFile = scratch / "empty";
            break;
        case Input::devNull:
            options.standardInputFile = "/dev/null";
            break;
    }
    PtySession session(options);
    if (readEnd >= 0) close(readEnd);
    if (*c.typed) {
        ASSERT_TRUE(session.waitForText("KEYS:")) << session.screen().dump();
        session.type(c.typed);
    }
    ExitStatus status = session.waitExit();
    if (keep >= 0) close(keep);
    EXPECT_FALSE(status.signaled) << "a key test blocked (signal " << status.signal << ")\n"
                                  << session.screen().dump();
    ASSERT_TRUE(status.exited) << session.screen().dump();
    EXPECT_EQ(status.code, 0);
    int row = 0;
    for (int r = 1; r <= session.screen().rows() && row == 0; ++r)
        if (session.screen().rowText(r).rfind("KEYS:", 0) == 0) row = r;
    ASSERT_GT(row, 0) << session.screen().dump();
    EXPECT_EQ(session.screen().rowText(row),
              std::string("KEYS:") + c.shown + (c.pollsOnToItsEnd ? " POLLED" : ""))
        << session.screen().dump();
    // What was typed was read, not echoed, and the terminal is as it was.
    EXPECT_EQ(session.takePendingInput(), "");
    EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
}

INSTANTIATE_TEST_SUITE_P(
    StandardInputs, KeyTest,
    ::testing::Values(InputCase{"terminal", Input::terminal, "a", " 61", true},
                      InputCase{"dumbTerminal", Input::dumbTerminal, "a", " 61", true},
                      InputCase{"silentFifo", Input::silentFifo, "", "", true},
                      InputCase{"pipeWithOneByte", Input::pipeWithOneByte, "", " 78", true},
                      InputCase{"closedPipe", Input::closedPipe, "", " 78", false},
                      InputCase{"emptyFile", Input::emptyFile, "", "", false},
                      InputCase{"devNull", Input::devNull, "", "", false}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vorn
