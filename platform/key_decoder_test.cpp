/*
 * Checks the decoder from outside: each test feeds terminal bytes and compares the events that
 * `next` gives back with the expected keystrokes or reports. The table of sequences is decoded
 * twice, as one chunk and byte by byte, because a terminal's output may be split anywhere and the
 * result must not depend on it. The other tests keep one decoder across several feeds, to watch
 * what it holds back and the order in which keys and reports share its queue.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn {
namespace {

// Empties the queue, so a second call on the same decoder gives only what was decoded since. A
// report in the queue fails the expectation but does not stop the loop.
std::vector<Keystroke> keysOf(KeyDecoder& decoder) {
    std::vector<Keystroke> keys;
    while (auto event = decoder.next()) {
        EXPECT_EQ(event->kind, KeyDecoder::Event::Kind::key);
        keys.push_back(event->key);
    }
    return keys;
}

// The flush stands for the pause after the last byte. Without it "\x1b" would give no key at all,
// since the decoder would still be waiting for more.
std::vector<Keystroke> decode(std::string_view bytes) {
    KeyDecoder decoder;
    decoder.feed(bytes);
    decoder.flushPending();
    return keysOf(decoder);
}

// Flushes once, after the last byte: a flush between bytes would break "\x1b[A" into an Escape key
// and stray letters. Each view covers one local char, so the unfinished part of a sequence or of a
// UTF-8 character has to survive in the decoder between feeds.
std::vector<Keystroke> decodeByteByByte(std::string_view bytes) {
    KeyDecoder decoder;
    for (char c : bytes) decoder.feed(std::string_view(&c, 1));
    decoder.flushPending();
    return keysOf(decoder);
}

struct Case {
    const char* name;
    // A std::string because the Ctrl+2 case is a single NUL byte, where a C string would be empty.
    std::string bytes;
    std::vector<Keystroke> keys;
};

// A key without a character has character code 0 and is told by its scan code alone.
Keystroke ext(uint8_t scan) {
    return {0, scan};
}

TEST(KeyDecoder, XtermSequencesGiveThePcKeys) {
    // A modifier is 1 plus Shift 1, Alt 2, Ctrl 4, so "15;6" is F5 with Ctrl and Shift. Literals
    // are split after \x1b where a hex digit follows, because the escape would swallow it. A plain
    // letter after dropped input shows that nothing leaked and that decoding goes on.
    const std::vector<Case> cases = {
        {"letter", "a", {{'a', 0x1E}}},
        {"Enter", "\r", {{13, 0x1C}}},
        {"Ctrl+C", "\x03", {{3, 0x2E}}},
        {"Backspace (DEL)", "\x7f", {{8, 0x0E}}},
        {"Tab", "\t", {{9, 0x0F}}},
        {"Ctrl+2 (NUL)", std::string(1, '\0'), {ext(0x03)}},
        {"Up Down Right Left",
         "\x1b[A\x1b[B\x1b[C\x1b[D",
         {ext(0x48), ext(0x50), ext(0x4D), ext(0x4B)}},
        {"application cursor keys", "\x1bOA\x1bOD", {ext(0x48), ext(0x4B)}},
        {"Home End as letters",
         "\x1b[H\x1b[F\x1bOH\x1bOF",
         {ext(0x47), ext(0x4F), ext(0x47), ext(0x4F)}},
        {"Home End as numbers",
         "\x1b[1~\x1b[7~\x1b[4~\x1b[8~",
         {ext(0x47), ext(0x47), ext(0x4F), ext(0x4F)}},
        {"Ins Del PgUp PgDn",
         "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
         {ext(0x52), ext(0x53), ext(0x49), ext(0x51)}},
        {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {ext(0x3B), ext(0x3C), ext(0x3D), ext(0x3E)}},
        {"F1-F5 CSI",
         "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
         {ext(0x3B), ext(0x3C), ext(0x3D), ext(0x3E), ext(0x3F)}},
        {"F6-F10",
         "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
         {ext(0x40), ext(0x41), ext(0x42), ext(0x43), ext(0x44)}},
        {"F11 F12", "\x1b[23~\x1b[24~", {ext(0x85), ext(0x86)}},
        {"Linux console F1 F5", "\x1b[[A\x1b[[E", {ext(0x3B), ext(0x3F)}},
        {"Shift/Ctrl/Alt+F1", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", {ext(0x54), ext(0x5E), ext(0x68)}},
        {"Shift/Ctrl/Alt+F10", "\x1b[21;2~\x1b[21;5~\x1b[21;3~", {ext(0x5D), ext(0x67), ext(0x71)}},
        {"Shift/Ctrl/Alt+F11 F12",
         "\x1b[23;2~\x1b[24;2~\x1b[23;5~\x1b[24;5~\x1b[23;3~\x1b[24;3~",
         {ext(0x87), ext(0x88), ext(0x89), ext(0x8A), ext(0x8B), ext(0x8C)}},
        {"Ctrl+Shift+F5 is Ctrl+F5", "\x1b[15;6~", {ext(0x62)}},
        {"Ctrl+Alt gives the Alt codes",
         "\x1b[1;7P\x1b[21;7~\x1b[24;7~\x1b[1;7D\x1b[1;8H",
         {ext(0x68), ext(0x71), ext(0x8C), ext(0x9B), ext(0x97)}},
        {"Ctrl+arrows and pages",
         "\x1b[1;5D\x1b[1;5C\x1b[1;5F\x1b[6;5~\x1b[1;5H\x1b[5;5~",
         {ext(0x73), ext(0x74), ext(0x75), ext(0x76), ext(0x77), ext(0x84)}},
        {"Shift+Up is Up", "\x1b[1;2A", {ext(0x48)}},
        {"Alt+Up has its own code", "\x1b[1;3A", {ext(0x98)}},
        {"Shift+Tab", "\x1b[Z", {ext(0x0F)}},
        {"Alt+letters by key row",
         "\x1bq\x1bp\x1b"
         "a\x1bL\x1bz\x1bm",
         {ext(0x10), ext(0x19), ext(0x1E), ext(0x26), ext(0x2C), ext(0x32)}},
        {"Alt+top row",
         "\x1b"
         "1\x1b"
         "9\x1b"
         "0\x1b-\x1b=",
         {ext(0x78), ext(0x80), ext(0x81), ext(0x82), ext(0x83)}},
        {"Escape alone", "\x1b", {{27, 0x01}}},
        {"Escape Escape", "\x1b\x1b", {{27, 0x01}, {27, 0x01}}},
        {"Escape then a sequence", "\x1b\x1b[A", {{27, 0x01}, ext(0x48)}},
        {"typed code page 437 letter", "\xc3\xa9", {{0x82, 0}}},
        {"typed character outside the code page",
         "\xe2\x82\xac"
         "b",
         {{'b', 0x30}}},
        {"ESC O alone is Alt+O", "\x1bO", {ext(0x18)}},
        {"ESC O then a key in time is SS3", "\x1bOQ\x1bO", {ext(0x3C), ext(0x18)}},
        {"unknown sequences dropped whole",
         "\x1b[99~\x1b[?1;2$x\x1b[1;2;3A\x1b[>0;1R"
         "b",
         {{'b', 0x30}}},
        {"unfinished sequence dropped", "\x1b[1;5", {}},
        {"Alt with no PC code dropped", "\x1b,\x1b]x", {{'x', 0x2D}}},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, as all cases fail on the same lines.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.bytes), c.keys);
        EXPECT_EQ(decodeByteByByte(c.bytes), c.keys);
    }
}

TEST(KeyDecoder, LoneEscapeWaitsForTheCallersDecision) {
    KeyDecoder decoder;
    decoder.feed("\x1b");
    EXPECT_TRUE(decoder.pending());
    // The ESC is held, not queued, until more bytes or a flush settle it.
    EXPECT_FALSE(decoder.next());
    decoder.feed("[");  // more came in time: a sequence after all
    decoder.feed("B");
    EXPECT_FALSE(decoder.pending());
    EXPECT_EQ(keysOf(decoder), std::vector<Keystroke>{ext(0x50)});

    // The same decoder again, so the finished sequence must have left nothing behind.
    decoder.feed("\x1b");
    decoder.flushPending();
    EXPECT_FALSE(decoder.pending());
    EXPECT_EQ(keysOf(decoder), (std::vector<Keystroke>{{27, 0x01}}));
}

TEST(KeyDecoder, TerminalAnswersAreEventsNotKeys) {
    KeyDecoder decoder;
    // Letters around the answers show that order is kept: "?7;2$y" must come out second, as mode 7
    // with value 2.
    decoder.feed("a\x1b[?7;2$y\x1b[?25;1$y\x1b[?62;1;6c\x1b[?1;2cb");
    std::vector<KeyDecoder::Event> events;
    while (auto event = decoder.next()) events.push_back(*event);
    using Kind = KeyDecoder::Event::Kind;
    // Stops the test here on a wrong count, since the indexing below would run past the end.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].key, (Keystroke{'a', 0x1E}));
    EXPECT_EQ(events[1].kind, Kind::modeReport);
    EXPECT_EQ(events[1].row, 7);
    EXPECT_EQ(events[1].column, 2);
    EXPECT_EQ(events[2].kind, Kind::modeReport);
    EXPECT_EQ(events[2].row, 25);
    EXPECT_EQ(events[2].column, 1);
    EXPECT_EQ(events[3].kind, Kind::deviceAttributes);
    EXPECT_EQ(events[4].kind, Kind::deviceAttributes);
    EXPECT_EQ(events[5].key, (Keystroke{'b', 0x30}));
}

TEST(KeyDecoder, CursorReportIsNoKey) {
    KeyDecoder decoder;
    decoder.feed("x\x1b[12;40Ry");
    auto first = decoder.next();
    auto report = decoder.next();
    auto last = decoder.next();
    // An assertion, because the three optionals are dereferenced below.
    ASSERT_TRUE(first && report && last);
    EXPECT_EQ(first->key, (Keystroke{'x', 0x2D}));
    EXPECT_EQ(report->kind, KeyDecoder::Event::Kind::cursorReport);
    EXPECT_EQ(report->row, 12);
    EXPECT_EQ(report->column, 40);
    EXPECT_EQ(last->key, (Keystroke{'y', 0x15}));
    // Unasked for, "row 1, column 2-8" is xterm's Shift/Ctrl/Alt+F3.
    EXPECT_FALSE(KeyDecoder::modifiedF3(*report));
    // By its bytes this is a report of row 1, column 5. Read as a key it is Ctrl+F3: Ctrl+F1 is
    // 0x5E, so F3 is 0x60.
    decoder.feed("\x1b[1;5R");
    auto ctrlF3 = decoder.next();
    ASSERT_TRUE(ctrlF3);
    EXPECT_EQ(KeyDecoder::modifiedF3(*ctrlF3), ext(0x60));
}

}  // namespace
}  // namespace vorn
