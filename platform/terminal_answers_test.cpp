// The answers to the question of the start, told apart from keys, fed in pieces.
#include "platform/terminal_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

// A device attributes reply. Feeding it closes the question: owed() turns false and fenced() true.
constexpr std::string_view kFence = "\x1b[?62;22c";

// Drains the queue oldest first, so a second call finds only keys that came in between.
std::vector<Keystroke> keysOf(TerminalAnswers& answers) {
    std::vector<Keystroke> keys;
    while (std::optional<Keystroke> key = answers.takeKey()) keys.push_back(*key);
    return keys;
}

// What the decoder makes of bytes typed when nothing is asked.
std::vector<Keystroke> typed(std::string_view bytes) {
    TerminalAnswers answers;
    answers.feed(bytes);
    // Without this pause a lone ESC would stay pending, and typed("\x1b") would return no key.
    answers.pause();
    return keysOf(answers);
}

TEST(TerminalAnswers, AnAnswerInPiecesNeverMakesKeys) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // a pause (no bytes for a while) between each
    };
    // Every case carries the report 12;40 and ends with the fence, so one set of checks serves
    // them all.
    const Case cases[] = {
        {"device attributes split", {"\x1b[12;40R\x1b[?6", "2;22c"}},
        {"the report split after ESC", {"\x1b", "[12;40R\x1b[?62;22c"}},
        {"the report split in its numbers", {"\x1b[12;", "40R", "\x1b[?62;22c"}},
        {"the mode reports split", {"\x1b[?7;2$", "y\x1b[?25;1$y\x1b[12;40R", "\x1b[?62;22c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalAnswers answers;
        answers.asked();
        for (const std::string& piece : c.pieces) {
            answers.feed(piece);
            // The pause falls inside a sequence in each case. If it dropped the unfinished part,
            // the rest, such as "2;22c", could come out as typed characters.
            answers.pause();
        }
        EXPECT_TRUE(answers.fenced());
        EXPECT_FALSE(answers.owed());
        // Stops the test here when there is no report, since the next line dereferences it.
        ASSERT_TRUE(answers.cursorReport());
        EXPECT_EQ(*answers.cursorReport(), (CursorPosition{12, 40}));
        EXPECT_TRUE(keysOf(answers).empty());
    }
}

TEST(TerminalAnswers, OfSeveralReportsTheLastIsTheAnswer) {
    // Ctrl+F3 typed ahead of the answer looks like a report of row 1.
    const std::vector<Keystroke> ctrlF3 = typed("\x1b[1;5R");
    ASSERT_EQ(ctrlF3.size(), 1u);
    TerminalAnswers answers;
    answers.asked();
    // The a is a key at once; 1;5 is held as the possible answer, with b behind it. The report 3;4
    // then turns 1;5 into a key, followed by b, and the fence settles 3;4 as the answer.
    answers.feed("a\x1b[1;5Rb");
    answers.feed("\x1b[3;4Rc");
    answers.feed(kFence);
    EXPECT_EQ(*answers.cursorReport(), (CursorPosition{3, 4}));
    std::vector<Keystroke> expected = typed("a");
    expected.push_back(ctrlF3[0]);
    for (const char* key : {"b", "c"}) expected.push_back(typed(key)[0]);
    EXPECT_EQ(keysOf(answers), expected);
}

TEST(TerminalAnswers, AfterTheFenceAReportIsAKey) {
    TerminalAnswers answers;
    answers.asked();
    // All in one feed, so the fence must take effect between two sequences of the same chunk: 5;1
    // stays the answer and 1;2 does not replace it.
    answers.feed("\x1b[5;1R" + std::string(kFence) + "\x1b[1;2R");
    EXPECT_EQ(*answers.cursorReport(), (CursorPosition{5, 1}));
    EXPECT_EQ(keysOf(answers), typed("\x1b[1;2R"));  // Shift+F3
}

TEST(TerminalAnswers, GivenUpTheReportSoFarStands) {
    TerminalAnswers answers;
    answers.asked();
    answers.feed("x\x1b[7;9Ry");
    // No fence came: 7;9 becomes the answer, the y held behind it is released, and the later 1;5
    // is a key.
    answers.giveUp();
    answers.feed("\x1b[1;5R");
    EXPECT_EQ(*answers.cursorReport(), (CursorPosition{7, 9}));
    std::vector<Keystroke> expected = typed("x");
    expected.push_back(typed("y")[0]);
    expected.push_back(typed("\x1b[1;5R")[0]);
    EXPECT_EQ(keysOf(answers), expected);
}

TEST(TerminalAnswers, TheModesAreTakenAsTheTerminalReportsThem) {
    TerminalAnswers answers;
    EXPECT_TRUE(answers.foundWrap());
    EXPECT_TRUE(answers.foundCursorShown());
    answers.asked();
    // In a mode report the number after the semicolon is the state: 2 is reset and 4 permanently
    // reset, and both count as off.
    answers.feed("\x1b[?7;2$y\x1b[?25;4$y\x1b[1;1R" + std::string(kFence));
    EXPECT_FALSE(answers.foundWrap());
    EXPECT_FALSE(answers.foundCursorShown());
}

TEST(TerminalAnswers, AnEscapeAloneIsTheEscapeKeyOnceNothingIsOwed) {
    TerminalAnswers answers;
    answers.asked();
    answers.feed("\x1b");
    answers.pause();
    EXPECT_TRUE(keysOf(answers).empty()) << "may be the answer's start";
    answers.giveUp();
    // With nothing owed any more, this second pause settles the ESC that the first one left
    // waiting.
    answers.pause();
    EXPECT_EQ(keysOf(answers), typed("\x1b"));
}

}  // namespace
}  // namespace vorn
