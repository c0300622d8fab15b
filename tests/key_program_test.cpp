// The key test as a user meets it: a small program on vorncore (vorn_probe) that tests for keys
// again and again, whatever its standard input is, and whenever and however the terminal's
// answers to the start's question come. A key test that blocks ends the probe by SIGALRM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal_answers.h"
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
    PtyOptions options = pollingProbe(scratch, 400);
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

// ---- The terminal's answers, late and in pieces ----

struct AnswerCase {
    int late;         // ms after the question, its first piece
    int gap;          // ms between its pieces
    int row, column;  // the cursor as the shell left it
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.late << "ms_late_pieces_" << c.gap << "ms_apart_cursor_" << c.row << "_" << c.column;
}

class LateAnswers : public ::testing::TestWithParam<AnswerCase> {};

// The shell leaves some text and the cursor at (row, column).
std::string shellLeavingCursorAt(int row, int column) {
    std::string text = "printf '\\033[H\\033[2J'; ";
    for (int r = 1; r < row; ++r) text += "echo line" + std::to_string(r) + "; ";
    text += "printf '%s' '" + std::string(static_cast<size_t>(column - 1), '>') + "'; ";
    return text;
}

// Whenever the answers come (within their bound) and however cut: no key is made of them, the
// first output is where the cursor was (or, when nothing came in the first second, on a fresh
// row at the bottom), and nothing of them is left for the shell after the end.
TEST_P(LateAnswers, MakeNoKeyPlaceTheOutputAndLeaveTheShellNothing) {
    const AnswerCase& c = GetParam();
    ScratchDirectory scratch;
    PtyOptions options = pollingProbe(scratch, (c.late + 1000) / 5);
    options.argv = {"/bin/sh", "-c", shellLeavingCursorAt(c.row, c.column) + "exec \"$0\"", kProbe};
    options.answerDelay = milliseconds(c.late);
    options.answerPieceBytes = 5;
    options.answerPieceGap = milliseconds(c.gap);
    PtySession session(options);
    ExitStatus status = session.waitExit(std::chrono::seconds(60));
    ASSERT_TRUE(status.exited) << session.screen().dump();
    EXPECT_EQ(status.code, 0);
    const VTermScreen& screen = session.screen();
    bool inTime = c.late < 1000;
    // Where the probe's line end from the cursor leads: the row below, or the bottom row of the
    // text window after a scroll.
    int keysRow = inTime && c.row < 24 ? c.row + 1 : 24;
    EXPECT_EQ(screen.rowText(keysRow), "KEYS: POLLED") << screen.dump();
    if (inTime && c.row < 25) {
        EXPECT_EQ(screen.rowText(c.row), c.column > 1 ? std::string(c.column - 1, '>') : "")
            << screen.dump();
    }
    session.deliverOwedAnswers();
    EXPECT_EQ(session.takePendingInput(), "") << "answers left for the shell";
    EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
}

// An end by a signal while the late answer is still coming waits for the rest of it, so that
// none of it is left for the shell.
TEST(LateAnswersAtASignal, LeaveTheShellNothing) {
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ScratchDirectory scratch;
        PtyOptions options = pollingProbe(scratch, 0);
        options.answerDelay = milliseconds(1500);
        options.answerPieceBytes = 5;
        options.answerPieceGap = milliseconds(300);
        // As under a shell: the terminal and its input outlive the program.
        options.withoutControllingTerminal = true;
        PtySession session(options);
        ASSERT_TRUE(session.waitForText("KEYS:")) << session.screen().dump();
        session.sendSignal(signal);
        ExitStatus status = session.waitExit();
        EXPECT_TRUE(status.signaled && status.signal == signal)
            << "exit " << status.code << " signal " << status.signal;
        session.deliverOwedAnswers();
        EXPECT_EQ(session.takePendingInput(), "") << "answers left for the shell";
        EXPECT_TRUE(session.screen().contains("KEYS:")) << session.screen().dump();
    }
}

// Every lateness with every gap, and each with every cursor over the table (a Latin square, so
// that the sleeping runs add seconds to the suite, not a minute): the cursor at (1, 3) makes
// the report read like Alt+F3, at (25, 80) the output starts on a fresh row either way.
std::vector<AnswerCase> answerCases() {
    const int lates[] = {200, 1500, 3000};
    const int gaps[] = {10, 60, 200, 900};
    const std::pair<int, int> cursors[] = {{1, 3}, {7, 1}, {25, 80}};
    std::vector<AnswerCase> cases;
    for (size_t l = 0; l < std::size(lates); ++l)
        for (size_t g = 0; g < std::size(gaps); ++g) {
            auto [row, column] = cursors[(l + g) % std::size(cursors)];
            cases.push_back({lates[l], gaps[g], row, column});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Timings, LateAnswers, ::testing::ValuesIn(answerCases()),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                             const AnswerCase& c = info.param;
                             return std::to_string(c.late) + "msLate_" + std::to_string(c.gap) +
                                    "msApart_at" + std::to_string(c.row) + "x" +
                                    std::to_string(c.column);
                         });

// ---- Keys whose bytes come in several reads ----

class SplitKeys : public ::testing::TestWithParam<int> {};

// What the probe has shown after "KEYS:", its rows joined (it wraps by the fit rule).
std::string keysShown(const VTermScreen& screen) {
    std::string shown;
    bool in = false;
    for (int row = 1; row <= screen.rows(); ++row) {
        std::string text = screen.rowText(row);
        if (!in && text.rfind("KEYS:", 0) == 0) {
            in = true;
            text = text.substr(5);
        }
        if (in) shown += text;
    }
    return shown;
}

// A key cut anywhere, its pieces coming a while apart (the probe tests for keys meanwhile), is
// that one key: F5, Up, F1 in its SS3 form, Ctrl+Right, Alt+X.
TEST_P(SplitKeys, AKeyCutAtAnyByteIsThatKey) {
    const milliseconds gap(GetParam());
    struct Key {
        std::string bytes;
        std::string shown;
    };
    const Key keys[] = {{"\x1b[15~", " 00 3F"},
                        {"\x1b[A", " 00 48"},
                        {"\x1bOP", " 00 3B"},
                        {"\x1b[1;5C", " 00 74"},
                        {"\x1bx", " 00 2D"}};
    ScratchDirectory scratch;
    PtySession session(pollingProbe(scratch, 0));
    ASSERT_TRUE(session.waitForText("KEYS:")) << session.screen().dump();
    std::string expected;
    int sent = 0;
    for (const Key& key : keys) {
        // Cut once after each byte; then one byte at a time.
        std::vector<std::vector<std::string>> ways;
        for (size_t cut = 1; cut < key.bytes.size(); ++cut)
            ways.push_back({key.bytes.substr(0, cut), key.bytes.substr(cut)});
        std::vector<std::string> bytes;
        for (char byte : key.bytes) bytes.emplace_back(1, byte);
        ways.push_back(bytes);
        for (const std::vector<std::string>& pieces : ways) {
            std::string name = "\\e" + key.bytes.substr(1) + " in " +
                               std::to_string(pieces.size()) + " pieces, the first " +
                               std::to_string(pieces[0].size()) + " bytes";
            SCOPED_TRACE(name);
            // A loaded machine may stretch the gap after a lone ESC past the Escape key's own
            // time, which makes it the Escape key by right: such a try tells nothing, and is
            // made again.
            for (int attempt = 1;; ++attempt) {
                std::string before = keysShown(session.screen());
                bool stretched = false;
                auto sentAt = std::chrono::steady_clock::now();
                for (size_t i = 0; i < pieces.size(); ++i) {
                    if (i > 0) std::this_thread::sleep_for(gap);
                    auto now = std::chrono::steady_clock::now();
                    if (i > 0 && pieces[i - 1] == "\x1b" &&
                        now - sentAt > TerminalAnswers::kEscapeTime - milliseconds(100))
                        stretched = true;
                    session.type(pieces[i]);
                    sentAt = now;
                }
                expected = before + key.shown;
                bool shown = session.waitUntil(
                    [&](const VTermScreen& screen) { return keysShown(screen) == expected; },
                    std::chrono::seconds(10));
                if (shown) break;
                if (stretched && attempt < 3) {
                    session.pump(milliseconds(1500));  // whatever the stretched try made
                    continue;
                }
                FAIL() << "shown: " << keysShown(session.screen()) << "\nwanted: " << expected;
            }
            ++sent;
        }
    }
    EXPECT_GT(sent, 15);
    EXPECT_EQ(session.typeUntilExit("q").code, 0);
}

INSTANTIATE_TEST_SUITE_P(Gaps, SplitKeys, ::testing::Values(0, 60, 300),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "msApart";
                         });

}  // namespace
}  // namespace vorn
