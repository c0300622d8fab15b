// The terminal's answers to the display's one question, told apart from the keys typed around
// them. Bytes from the terminal go in through `feed`; keys come out through `takeKey`.
//
// The question, asked once at the start, is the cursor position report (CPR), autowrap and
// cursor visibility (DECRQM), closed by a request for the device attributes (DA1), which every
// terminal of the family answers, and answers last: the DA answer is the question's fence.
// Until it has come the answer is owed, and
// - a sequence the terminal has begun waits for its end, however long its pieces take, so that
//   no part of an answer is ever taken for keys;
// - of several cursor reports, the last one is the answer and those before it are keys: xterm
//   sends Ctrl, Shift or Alt with F3 as a report of the same form, and one typed ahead of the
//   answer must stay a key. The keys typed between two reports stay in their order.
// Once the fence has come, every report is a key (F3 with modifiers).
#pragma once

#include <deque>
#include <optional>
#include <string_view>

#include "core/platform.h"
#include "platform/key_decoder.h"

namespace vorn {

class TerminalAnswers {
public:
    /// The question's bytes.
    static std::string_view question();

    /// The question has gone out.
    void asked();
    void feed(std::string_view bytes);
    /// Nothing more came for a while: a lone ESC is the Escape key, an unfinished sequence is
    /// dropped; but while the answer is owed, a sequence under way waits on.
    void pause();

    /// The answer is waited for no longer: the report so far, if any, is the answer, and what
    /// comes later is taken as keys.
    void giveUp();

    /// Asked, and the fence has not come.
    bool owed() const { return owed_; }
    /// The bytes fed end inside a possible sequence.
    bool pending() const { return decoder_.pending(); }
    /// The fence has come.
    bool fenced() const { return fenced_; }
    /// The answer to the cursor question, 1-based as the terminal counts: the last report before
    /// the fence (or so far, while it is owed).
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

    KeyDecoder decoder_;
    bool owed_ = false;
    bool fenced_ = false;
    std::optional<CursorPosition> report_;
    // A report before the fence, and the keys after it: a later report makes it a key.
    std::optional<KeyDecoder::Event> heldReport_;
    std::deque<Keystroke> heldKeys_;
    bool foundWrap_ = true;
    bool foundCursorShown_ = true;
    std::deque<Keystroke> keys_;
};

}  // namespace vorn
