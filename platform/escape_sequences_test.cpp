// The grammar of the escape sequences dropped from an outside program's output, byte by byte.
#include "platform/escape_sequences.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace vorn {
namespace {

// What is left of `bytes`: text as it is, and a control that acts inside a sequence as {hex}.
// A C1 control as a UTF-8 character outside a sequence goes to beginC1 and leaves nothing, as
// console output has it.
std::string kept(std::string_view bytes) {
    // One object serves the whole input, because its state carries from byte to byte.
    EscapeSequences escapes;
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto byte = static_cast<uint8_t>(bytes[i]);
        // Only outside a sequence is the pair taken here; inside a string C2 has to reach take,
        // where C2 9C is the terminator. The mask lets through second bytes 80h to 9Fh, so C2 9B
        // matches and C2 A9 does not. A C2 at the very end goes to take as well.
        if (!escapes.inside() && byte == 0xC2 && i + 1 < bytes.size() &&
            (static_cast<uint8_t>(bytes[i + 1]) & 0xE0) == 0x80) {
            // For these pairs the second byte equals the code point: C2 9B is U+009B. The result
            // can be ignored, since the pair leaves nothing either way, and after an opener
            // inside() sends the bytes that follow to take.
            escapes.beginC1(static_cast<uint8_t>(bytes[++i]));
            continue;
        }
        switch (escapes.take(byte)) {
            case EscapeSequences::Verdict::text:
                out.push_back(static_cast<char>(byte));
                break;
            case EscapeSequences::Verdict::control: {
                char hex[8];
                // Four characters and the terminator, as in {0D}, fit the buffer.
                std::snprintf(hex, sizeof hex, "{%02X}", byte);
                out += hex;
                break;
            }
            case EscapeSequences::Verdict::sequence:
                break;
        }
    }
    return out;
}

// Spells bytes as hex so that a failed comparison of control and non-ASCII bytes can be read.
std::string hexOf(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        // Two digits, a blank and the terminator fill this exactly.
        char hex[4];
        // Without the cast a negative char would be widened with its sign, and E9 would print as
        // FFFFFFE9, cut off by the buffer.
        std::snprintf(hex, sizeof hex, "%02X ", static_cast<uint8_t>(c));
        out += hex;
    }
    return out;
}

TEST(EscapeSequences, EveryFinalByteEndsAControlSequence) {
    for (int final = 0x40; final <= 0x7E; ++final) {
        SCOPED_TRACE(final);
        std::string f(1, static_cast<char>(final));
        // The b shows that the sequence ended at the final byte and no later: had it gone on, b
        // would have been swallowed as its final byte.
        EXPECT_EQ(kept("a\x1b[1;2" + f + "b"), "ab");
        EXPECT_EQ(kept("a\x1b[" + f + "b"), "ab");
        EXPECT_EQ(kept("a\x1b[ " + f + "b"), "ab") << "after an intermediate";
        // This form enters through beginC1 instead of ESC and a bracket, and must follow the same
        // grammar from there on.
        EXPECT_EQ(kept("a\xc2\x9b"
                       "5" +
                       f + "b"),
                  "ab")
            << "CSI as UTF-8";
    }
    // Nor does a byte before 40h end one: parameters and intermediates go on.
    for (int more = 0x20; more <= 0x3F; ++more) {
        SCOPED_TRACE(more);
        // Here z is the final byte. If the byte before it had ended the sequence, z would be left
        // as text and the result would be azb.
        EXPECT_EQ(kept("a\x1b[" + std::string(1, static_cast<char>(more)) + "zb"), "ab");
    }
}

TEST(EscapeSequences, EscapeSequencesEndAtTheirFinalByte) {
    // Finals start at 30h here, not at 40h as in a control sequence: ESC 7 is complete, while ESC
    // [ 7 still waits for its final byte.
    for (int final = 0x30; final <= 0x7E; ++final) {
        if (final == '[' || final == ']' || final == 'P' || final == 'X' || final == '^' ||
            final == '_')
            continue;  // these open a control sequence or a string
        SCOPED_TRACE(final);
        std::string f(1, static_cast<char>(final));
        EXPECT_EQ(kept("a\x1b" + f + "b"), "ab");
        EXPECT_EQ(kept("a\x1b(" + f + "b"), "ab") << "after an intermediate";
        EXPECT_EQ(kept("a\x1b  #" + f + "b"), "ab") << "after three";
    }
}

TEST(EscapeSequences, TheGrammarCaseByCase) {
    struct Case {
        const char* name;
        std::string bytes;
        // In the notation of the kept function: a control that acted inside a sequence is written
        // {0D}, while one outside stays a raw byte.
        std::string kept;
    };
    // In ESC [1 CR LF 2m the two controls act and the parameters go on, so m still ends the
    // sequence. In C2 C2 9C the second C2 fails as a terminator but is taken again as a possible
    // lead, so 9C ends the string. Literals are split where a hex digit follows a hex escape,
    // because the compiler would read it as part of the escape.
    const Case cases[] = {
        {"plain text", "hello\r\n", "hello\r\n"},
        {"private parameters", "a\x1b[?25lb\x1b[>0;1cc\x1b[<1;2;3Md", "abcd"},
        {"a colon in parameters", "a\x1b[38:2:1:2:3mb", "ab"},
        {"a charset designation", "a\x1b(Bb\x1b)0c\x1b$)Ad", "abcd"},
        {"a line end inside a control sequence acts", "a\x1b[1\r\n2mb", "a{0D}{0A}b"},
        {"a tab inside an escape's intermediates acts", "a\x1b(\tBb", "a{09}b"},
        {"ESC before a control: no sequence", "a\x1b\nb", "a\nb"},
        {"ESC before DEL: no sequence",
         "a\x1b\x7f"
         "b",
         "a\x7f"
         "b"},
        {"ESC before a byte from 80h: no sequence",
         "a\x1b\xe9"
         "b",
         "a\xe9"
         "b"},
        {"DEL ends a control sequence and is text",
         "a\x1b[1\x7f"
         "b",
         "a\x7f"
         "b"},
        {"a byte from 80h ends a control sequence",
         "a\x1b[1\xc3\xa9"
         "b",
         "a\xc3\xa9"
         "b"},
        {"ESC inside a control sequence begins the next", "a\x1b[1;\x1b[31mb", "ab"},
        {"ESC after ESC begins afresh", "a\x1b\x1b[31mb", "ab"},
        {"ESC inside an escape's intermediates",
         "a\x1b(\x1b"
         "7b",
         "ab"},
        {"ESC inside a string that is no ST", "a\x1b]0;t\x1b[1mb", "ab"},
        {"OSC ended by BEL", "a\x1b]0;title\ab", "ab"},
        {"OSC ended by ESC \\", "a\x1b]0;title\x1b\\b", "ab"},
        {"OSC ended by ST in UTF-8",
         "a\x1b]0;T\xc2\x9c"
         "b",
         "ab"},
        {"DCS ended by ST in UTF-8",
         "a\x1bP1$r\xc2\x9c"
         "b",
         "ab"},
        {"SOS ended by ST in UTF-8",
         "a\x1bXsos\xc2\x9c"
         "b",
         "ab"},
        {"PM ended by ST in UTF-8",
         "a\x1b^pm\xc2\x9c"
         "b",
         "ab"},
        {"APC ended by ST in UTF-8",
         "a\x1b_apc\xc2\x9c"
         "b",
         "ab"},
        {"UTF-8 OSC ended by UTF-8 ST",
         "a\xc2\x9d"
         "0;T\xc2\x9c"
         "b",
         "ab"},
        {"UTF-8 DCS ended by ESC \\", "a\xc2\x90q\x1b\\b", "ab"},
        {"UTF-8 SOS ended by BEL", "a\xc2\x98s\ab", "ab"},
        {"UTF-8 PM ended by UTF-8 ST",
         "a\xc2\x9ep\xc2\x9c"
         "b",
         "ab"},
        {"UTF-8 APC ended by UTF-8 ST",
         "a\xc2\x9f"
         "x\xc2\x9c"
         "b",
         "ab"},
        {"a string holds UTF-8 text", "a\x1b]0;caf\xc3\xa9 \xe2\x82\xac\ab", "ab"},
        {"C2 C2 9C still ends a string",
         "a\x1b]0;\xc2\xc2\x9c"
         "b",
         "ab"},
        {"C2 before BEL", "a\x1b]0;\xc2\ab", "ab"},
        {"C2 before ESC \\", "a\x1b]0;\xc2\x1b\\b", "ab"},
        {"another C1 in UTF-8 does not end a string", "a\x1b]0;\xc2\x9b\xc2\x85x\ab", "ab"},
        {"a raw 9C does not end a string",
         "a\x1b]0;\x9c"
         "b\ac",
         "ac"},
        {"controls inside a string are dropped", "a\x1b]0;\r\n\tt\ab", "ab"},
        {"raw CSI is text",
         "a\x9b"
         "31mb",
         "a\x9b"
         "31mb"},
        {"raw OSC is text",
         "a\x9d"
         "0;t\ab",
         "a\x9d"
         "0;t\ab"},
        {"other C1 controls in UTF-8 do nothing",
         "a\xc2\x85"
         "b\xc2\x80"
         "c",
         "abc"},
        {"CAN after ESC",
         "a\x1b\x18"
         "b",
         "ab"},
        {"SUB after ESC",
         "a\x1b\x1a"
         "b",
         "ab"},
        {"CAN in a control sequence",
         "a\x1b[31\x18"
         "b",
         "ab"},
        {"SUB in a control sequence",
         "a\x1b[31\x1a"
         "b",
         "ab"},
        {"CAN in intermediates",
         "a\x1b(\x18"
         "b",
         "ab"},
        {"CAN in a string",
         "a\x1b]0;t\x18"
         "b",
         "ab"},
        {"SUB in a string",
         "a\x1bPq\x1a"
         "b",
         "ab"},
        {"CAN after a string's ESC",
         "a\x1b]0;t\x1b\x18"
         "b",
         "ab"},
        {"CAN after a string's C2",
         "a\x1b]0;t\xc2\x18"
         "b",
         "ab"},
        {"SUB in a UTF-8 CSI",
         "a\xc2\x9b"
         "1\x1a"
         "b",
         "ab"},
        {"CAN outside a sequence is text",
         "a\x18"
         "b",
         "a\x18"
         "b"},
        {"BEL outside a string is text", "a\ab", "a\ab"},
        {"BEL inside a control sequence acts", "a\x1b[\a1mb", "a{07}b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides go through hexOf, so the comparison is still exact byte for byte.
        EXPECT_EQ(hexOf(kept(c.bytes)), hexOf(c.kept));
    }
}

TEST(EscapeSequences, OnlyTheSequenceOpenersAmongTheC1ControlsBeginOne) {
    for (uint32_t c1 = 0x80; c1 <= 0x9F; ++c1) {
        SCOPED_TRACE(c1);
        EscapeSequences escapes;
        // The six openers are written out here, so the test does not lean on the code it checks.
        bool opener =
            c1 == 0x9B || c1 == 0x90 || c1 == 0x98 || c1 == 0x9D || c1 == 0x9E || c1 == 0x9F;
        EXPECT_EQ(escapes.beginC1(c1), opener);
        // The return value and the state must agree: a control that begins nothing must also leave
        // the parser outside, or the text after it would be lost.
        EXPECT_EQ(escapes.inside(), opener);
    }
}

// A sequence cut short is over once the output is: the next output starts outside.
TEST(EscapeSequences, AResetDropsASequenceUnderWay) {
    // The six beginnings leave the parser in six different states, one for each state other than
    // none: after ESC, in a control sequence, after an intermediate, in a string, after a string's
    // ESC and after its C2.
    for (std::string_view opened :
         {"\x1b", "\x1b[1;", "\x1b(", "\x1b]0;t", "\x1b]0;\x1b", "\x1b]0;\xc2"}) {
        SCOPED_TRACE(hexOf(opened));
        EscapeSequences escapes;
        for (char c : opened) escapes.take(static_cast<uint8_t>(c));
        // Makes sure there is something to drop; without it the checks after the reset could pass
        // on a parser that never entered a sequence.
        EXPECT_TRUE(escapes.inside());
        escapes.reset();
        EXPECT_FALSE(escapes.inside());
        // After ESC [1; an x would be the final byte and be dropped, so the text verdict shows
        // that nothing of the old sequence remains.
        EXPECT_EQ(escapes.take('x'), EscapeSequences::Verdict::text);
    }
}

}  // namespace
}  // namespace vorn
