// The terminal's answers to the display's one question, told apart from the keys typed around
// them. Bytes from the terminal go in through `feed`; keys come out through `takeKey`. Nothing
// here reads a clock or waits: the caller says when bytes came and what time it is, so a key
// test that finds a sequence unfinished leaves it here, for a later one to finish.
//
// The question, asked once at the start, is the cursor position report (CPR), autowrap and
// cursor visibility (DECRQM), closed by a request for the device attributes (DA1), which every
// terminal of the family answers, and answers last: the DA answer is the question's fence.
// Until it has come the answer is owed, however late it is (up to `kOwedTime`, for a terminal
// that never answers), and
// - a sequence the terminal has begun waits for its end, each piece up to `kPieceTime` after
//   the one before, so that no part of an answer is ever taken for keys;
// - while the start still waits, of several cursor reports the last one is the answer and those
//   before it are keys: xterm sends Ctrl, Shift or Alt with F3 as a report of the same form, and
//   one typed ahead of the answer must stay a key. The keys typed between two reports stay in
//   their order;
// - once the start has stopped waiting (`stopWaiting`), what has the shape of an answer asked
//   for is that answer, come late, and is dropped: a Ctrl+F3 typed then is lost with it.
// Once the fence has come, every report is a key (F3 with modifiers).
//
// With nothing owed, an unfinished sequence waits for the rest of its bytes across key tests:
// a lone ESC becomes the Escape key once `kEscapeTime` has passed with nothing after it; a
// sequence under way (ESC [ or ESC O and more) waits `kSequenceTime` for each next byte.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string_view>

#include "core/platform.h"
#include "platform/key_decoder.h"

namespace vorn {

class TerminalAnswers {
public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;

    /// A lone ESC, nothing owed: long enough for the rest of a key's bytes over a slow link.
    static constexpr std::chrono::milliseconds kEscapeTime{500};
    /// Between the bytes of a key's sequence under way, nothing owed.
    static constexpr std::chrono::milliseconds kSequenceTime{1000};
    /// Between the pieces of an answer on its way, while it is owed.
    static constexpr std::chrono::milliseconds kPieceTime{5000};
    /// How long after the question a terminal that never answers is still waited for.
    static constexpr std::chrono::milliseconds kOwedTime{30000};

    /// The question's bytes.
    static std::string_view question();

    /// The question has gone out at `now`.
    void asked(Time now);
    /// Bytes read from the terminal at `now`.
    void feed(std::string_view bytes, Time now);
    /// Decides what time alone decides by `now`: a sequence that nothing has followed for its
    /// time is ended (a lone ESC is the Escape key, ESC O Alt+O, anything else is dropped), and
    /// an answer owed past `kOwedTime` is owed no longer.
    void settle(Time now);
    /// When `settle` has something to decide next; nothing when only new bytes can change it.
    std::optional<Time> nextDecision() const;

    /// The start waits no longer: the report so far, if any, is the answer; the answer stays
    /// owed until its fence, and reports that come meanwhile are taken as its late parts.
    void stopWaiting();
    /// Nothing is owed any more (no terminal was asked, or its time is up): what comes later is
    /// taken as keys.
    void giveUp();

    /// Asked, and neither the fence nor the end of `kOwedTime` has come.
    bool owed() const { return owed_; }
    /// Some part of the answer has come: a report, or a sequence under way while it is owed.
    bool begun() const { return answered_ || (owed_ && decoder_.pending()); }
    /// The bytes fed end inside a possible sequence.
    bool pending() const { return decoder_.pending(); }
    /// When the question went out, and when bytes last came (nothing before the first).
    Time askedAt() const { return askedAt_; }
    std::optional<Time> lastByte() const { return lastByte_; }
    /// The answer to the cursor question, 1-based as the terminal counts: the last report before
    /// the start stopped waiting.
    std::optional<CursorPosition> cursorReport() const { return report_; }
    /// Autowrap and cursor visibility as the terminal said they were; on where it did not say.
    bool foundWrap() const { return foundWrap_; }
    bool foundCursorShown() const { return foundCursorShown_; }

    /// The oldest key typed, or nothing.
    std::optional<Keystroke> takeKey();
    bool keysWaiting() const { return !keys_.empty(); }

private:
    void takeEvents();
    void addKey(Keystroke key);
    void releaseHeld();
    std::chrono::milliseconds pendingTime() const;

    KeyDecoder decoder_;
    bool owed_ = false;
    bool waiting_ = false;   // the start still waits for the answer
    bool answered_ = false;  // a report of the answer has come
    Time askedAt_{};
    std::optional<Time> lastByte_;
    std::optional<CursorPosition> report_;
    // A report before the fence, and the keys after it: a later report makes it a key.
    std::optional<KeyDecoder::Event> heldReport_;
    std::deque<Keystroke> heldKeys_;
    bool foundWrap_ = true;
    bool foundCursorShown_ = true;
    std::deque<Keystroke> keys_;
};

}  // namespace vorn
