// The answers to the question of the start, told apart from keys, fed in pieces and late; and
// keys whose bytes come over several reads.
#include "platform/terminal_answers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

using std::chrono::milliseconds;
constexpr std::string_view kFence = "\x1b[?62;22c";
// What a terminal answers to the question, the cursor at (12, 40).
const std::string kAnswer = std::string("\x1b[?7;1$y\x1b[?25;1$y\x1b[12;40R") + std::string(kFence);

// The answers with a clock of their own: bytes come at the current time, and a key test every
// few milliseconds settles what time decides.
class Terminal {
public:
    void ask() { answers.asked(now); }
    void feed(std::string_view bytes) { answers.feed(bytes, now); }
    // Time goes by, with key tests every 5 ms.
    void wait(milliseconds time) {
        TerminalAnswers::Time until = now + time;
        while (now < until) {
            now = std::min(until, now + milliseconds(5));
            answers.settle(now);
        }
    }
    std::vector<Keystroke> keys() {
        std::vector<Keystroke> keys;
        while (std::optional<Keystroke> key = answers.takeKey()) keys.push_back(*key);
        return keys;
    }

    TerminalAnswers answers;
    TerminalAnswers::Time now{};
};

// What the decoder makes of bytes typed at once when nothing is asked.
std::vector<Keystroke> typed(std::string_view bytes) {
    Terminal terminal;
    terminal.feed(bytes);
    terminal.wait(TerminalAnswers::kSequenceTime);
    return terminal.keys();
}

// What the fence leaves, within the time the answer is owed for (so that time did not end it):
// a report after it is the key of that shape (Shift+F3), and the answer stays as it was.
void expectPastTheFence(Terminal& terminal) {
    EXPECT_LT(terminal.now, terminal.answers.askedAt() + TerminalAnswers::kOwedTime);
    const std::optional<CursorPosition> answer = terminal.answers.cursorReport();
    terminal.feed("\x1b[1;2R");
    EXPECT_EQ(terminal.keys(), typed("\x1b[1;2R"));
    EXPECT_EQ(terminal.answers.cursorReport(), answer);
}

TEST(TerminalAnswers, AnAnswerInPiecesNeverMakesKeys) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // the gap between each
    };
    const Case cases[] = {
        {"device attributes split", {"\x1b[12;40R\x1b[?6", "2;22c"}},
        {"the report split after ESC", {"\x1b", "[12;40R\x1b[?62;22c"}},
        {"the report split in its numbers", {"\x1b[12;", "40R", "\x1b[?62;22c"}},
        {"the mode reports split", {"\x1b[?7;2$", "y\x1b[?25;1$y\x1b[12;40R", "\x1b[?62;22c"}},
        {"split between the answers", {"\x1b[?7;2$y\x1b[?25;1$y", "\x1b[12;40R", "\x1b[?62;22c"}},
    };
    for (int gap : {10, 60, 200, 900, 4000}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(gap) + " ms apart");
            Terminal terminal;
            terminal.ask();
            for (const std::string& piece : c.pieces) {
                terminal.feed(piece);
                terminal.wait(milliseconds(gap));
            }
            EXPECT_FALSE(terminal.answers.owed());
            ASSERT_TRUE(terminal.answers.cursorReport());
            EXPECT_EQ(*terminal.answers.cursorReport(), (CursorPosition{12, 40}));
            EXPECT_TRUE(terminal.keys().empty());
            expectPastTheFence(terminal);
        }
    }
}

// However late the answer comes, within its bound, and in whatever pieces, it makes no key; the
// keys typed around it stay keys, in their order.
TEST(TerminalAnswers, ALateAnswerIsStillTheAnswer) {
    for (int late : {200, 1500, 3000, 15000}) {
        for (int gap : {0, 10, 60, 200, 900}) {
            SCOPED_TRACE("answered after " + std::to_string(late) + " ms, pieces " +
                         std::to_string(gap) + " ms apart");
            Terminal terminal;
            terminal.ask();
            terminal.feed("a");
            // The start waits a second for the answer to begin, then goes on without it.
            terminal.wait(milliseconds(std::min(late, 1000)));
            EXPECT_FALSE(terminal.answers.begun());
            if (late > 1000) terminal.answers.stopWaiting();
            terminal.wait(milliseconds(late - std::min(late, 1000)));
            for (size_t at = 0; at < kAnswer.size(); at += 3) {
                terminal.feed(kAnswer.substr(at, 3));
                terminal.wait(milliseconds(gap));
            }
            terminal.answers.stopWaiting();
            terminal.feed("b");
            EXPECT_FALSE(terminal.answers.owed());
            std::vector<Keystroke> expected = typed("a");
            expected.push_back(typed("b")[0]);
            EXPECT_EQ(terminal.keys(), expected);
            EXPECT_EQ(terminal.answers.cursorReport().has_value(), late < 1000);
            expectPastTheFence(terminal);
        }
    }
}

TEST(TerminalAnswers, OfSeveralReportsTheLastIsTheAnswer) {
    // Ctrl+F3 typed ahead of the answer looks like a report of row 1.
    const std::vector<Keystroke> ctrlF3 = typed("\x1b[1;5R");
    ASSERT_EQ(ctrlF3.size(), 1u);
    Terminal terminal;
    terminal.ask();
    terminal.feed("a\x1b[1;5Rb");
    terminal.feed("\x1b[3;4Rc");
    terminal.feed(kFence);
    EXPECT_EQ(*terminal.answers.cursorReport(), (CursorPosition{3, 4}));
    std::vector<Keystroke> expected = typed("a");
    expected.push_back(ctrlF3[0]);
    for (const char* key : {"b", "c"}) expected.push_back(typed(key)[0]);
    EXPECT_EQ(terminal.keys(), expected);
}

TEST(TerminalAnswers, AfterTheFenceAReportIsAKey) {
    Terminal terminal;
    terminal.ask();
    terminal.feed("\x1b[5;1R" + std::string(kFence) + "\x1b[1;2R");
    EXPECT_EQ(*terminal.answers.cursorReport(), (CursorPosition{5, 1}));
    EXPECT_EQ(terminal.keys(), typed("\x1b[1;2R"));  // Shift+F3
}

TEST(TerminalAnswers, GivenUpTheReportSoFarStands) {
    Terminal terminal;
    terminal.ask();
    terminal.feed("x\x1b[7;9Ry");
    terminal.answers.giveUp();
    terminal.feed("\x1b[1;5R");
    EXPECT_EQ(*terminal.answers.cursorReport(), (CursorPosition{7, 9}));
    std::vector<Keystroke> expected = typed("x");
    expected.push_back(typed("y")[0]);
    expected.push_back(typed("\x1b[1;5R")[0]);
    EXPECT_EQ(terminal.keys(), expected);
}

// Once the start goes on without the answer, a report before the fence is the answer come late:
// the cursor stays as placed, and a Ctrl+F3 of the same shape is lost with it.
TEST(TerminalAnswers, NoLongerWaitedForALateReportIsDropped) {
    Terminal terminal;
    terminal.ask();
    terminal.feed("x\x1b[7;9Ry");
    terminal.answers.stopWaiting();
    terminal.feed("\x1b[1;5R\x1b[20;1Rz");
    EXPECT_TRUE(terminal.answers.owed());
    terminal.feed(kFence);
    EXPECT_FALSE(terminal.answers.owed());
    EXPECT_EQ(*terminal.answers.cursorReport(), (CursorPosition{7, 9}));
    std::vector<Keystroke> expected = typed("x");
    for (const char* key : {"y", "z"}) expected.push_back(typed(key)[0]);
    EXPECT_EQ(terminal.keys(), expected);
}

// A terminal that never answers is waited for only so long: then reports are keys again.
TEST(TerminalAnswers, AnAnswerThatNeverComesIsOwedOnlyForItsBound) {
    Terminal terminal;
    terminal.ask();
    terminal.answers.stopWaiting();
    ASSERT_TRUE(terminal.answers.nextDecision());
    EXPECT_EQ(*terminal.answers.nextDecision(), terminal.now + TerminalAnswers::kOwedTime);
    terminal.wait(TerminalAnswers::kOwedTime - milliseconds(5));
    EXPECT_TRUE(terminal.answers.owed());
    terminal.wait(milliseconds(5));
    EXPECT_FALSE(terminal.answers.owed());
    EXPECT_FALSE(terminal.answers.cursorReport());
    terminal.feed("\x1b[1;5R");
    EXPECT_EQ(terminal.keys(), typed("\x1b[1;5R"));
}

TEST(TerminalAnswers, TheModesAreTakenAsTheTerminalReportsThem) {
    Terminal terminal;
    EXPECT_TRUE(terminal.answers.foundWrap());
    EXPECT_TRUE(terminal.answers.foundCursorShown());
    terminal.ask();
    terminal.feed("\x1b[?7;2$y\x1b[?25;4$y\x1b[1;1R" + std::string(kFence));
    EXPECT_FALSE(terminal.answers.foundWrap());
    EXPECT_FALSE(terminal.answers.foundCursorShown());
}

TEST(TerminalAnswers, AnEscapeAloneIsTheEscapeKeyOnceNothingIsOwed) {
    Terminal terminal;
    terminal.ask();
    terminal.feed("\x1b");
    terminal.wait(milliseconds(900));
    EXPECT_TRUE(terminal.keys().empty()) << "may be the answer's start";
    terminal.answers.giveUp();
    terminal.wait(TerminalAnswers::kEscapeTime);
    EXPECT_EQ(terminal.keys(), typed("\x1b"));
}

// A lone ESC ends at its own time, a sequence under way only when nothing has followed it for
// its longer time; neither before.
TEST(TerminalAnswers, EachUnfinishedSequenceEndsAtItsTime) {
    struct Case {
        const char* name;
        std::string bytes;
        milliseconds time;
        std::string endsAs;  // typed at once
    };
    const Case cases[] = {
        {"a lone ESC", "\x1b", TerminalAnswers::kEscapeTime, "\x1b"},
        {"ESC O", "\x1bO", TerminalAnswers::kSequenceTime, "\x1bO"},
        {"ESC [ 1", "\x1b[1", TerminalAnswers::kSequenceTime, ""},
        {"ESC [", "\x1b[", TerminalAnswers::kSequenceTime, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal;
        terminal.feed(c.bytes);
        ASSERT_TRUE(terminal.answers.nextDecision());
        EXPECT_EQ(*terminal.answers.nextDecision(), terminal.now + c.time);
        terminal.wait(c.time - milliseconds(1));
        EXPECT_TRUE(terminal.keys().empty());
        EXPECT_TRUE(terminal.answers.pending());
        terminal.wait(milliseconds(1));
        EXPECT_FALSE(terminal.answers.pending());
        EXPECT_EQ(terminal.keys(), typed(c.endsAs));
        EXPECT_FALSE(terminal.answers.nextDecision());
    }
}

// A key's bytes split anywhere, the rest coming a while later, make that one key, whichever
// key tests come in between.
TEST(TerminalAnswers, AKeySplitAtAnyByteIsOneKey) {
    const char* const keys[] = {"\x1b[15~",   "\x1b[A", "\x1bOP",  "\x1b[1;5A",
                                "\x1b[24;5~", "\x1bx",  "\x1b[[A", "\xc3\xa9"};
    for (const char* key : keys) {
        const std::string bytes = key;
        const std::vector<Keystroke> expected = typed(bytes);
        ASSERT_EQ(expected.size(), 1u) << bytes.substr(1);
        for (int gap : {0, 60, 300}) {
            for (size_t cut = 1; cut < bytes.size(); ++cut) {
                SCOPED_TRACE("\\e" + bytes.substr(1) + " cut after " + std::to_string(cut) + ", " +
                             std::to_string(gap) + " ms");
                Terminal terminal;
                terminal.feed(bytes.substr(0, cut));
                terminal.wait(milliseconds(gap));
                terminal.feed(bytes.substr(cut));
                terminal.wait(TerminalAnswers::kSequenceTime);
                EXPECT_EQ(terminal.keys(), expected);
            }
            SCOPED_TRACE("\\e" + bytes.substr(1) + " byte by byte, " + std::to_string(gap) + " ms");
            Terminal terminal;
            for (char byte : bytes) {
                terminal.feed(std::string(1, byte));
                terminal.wait(milliseconds(gap));
            }
            terminal.wait(TerminalAnswers::kSequenceTime);
            EXPECT_EQ(terminal.keys(), expected);
        }
    }
}

}  // namespace
}  // namespace vorn
