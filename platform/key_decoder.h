// Turns the bytes an xterm-family terminal sends for key presses into keystrokes as the PC
// keyboard buffer holds them: character code and scan code.
//
// The decoder is pure: bytes go in through `feed`, events come out through `next`. An ESC may
// be the Escape key or the start of a sequence; only time tells, so the caller decides: when
// nothing has followed an ESC for a short while, it calls `flushPending`, and a lone ESC becomes
// the Escape key, ESC O Alt+O (an unfinished sequence is dropped). Sequences the decoder does not
// know are dropped whole, never delivered as stray bytes. Keys that have a PC code outside what the
// programs take (Alt+Up and the like) are delivered with that code; the Console drops them.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform.h"

namespace vorn {

class KeyDecoder {
public:
    struct Event {
        /// A key; or one of the terminal's answers: a cursor position report, the device
        /// attributes (CSI ? ... c, the answer to DA1), the state of a DEC private mode
        /// (CSI ? mode ; value $ y, the answer to DECRQM).
        enum class Kind { key, cursorReport, deviceAttributes, modeReport };
        Kind kind = Kind::key;
        Keystroke key;
        /// A cursor position report (CSI row;column R), 1-based as the terminal sends it. For a
        /// mode report: `row` the mode, `column` its value (1 set, 2 reset, 0 unknown).
        int row = 0;
        int column = 0;
    };

    /// Decodes bytes from the terminal; complete keys and reports queue up for `next`.
    void feed(std::string_view bytes);
    /// True while the bytes fed end inside a possible sequence (an ESC and what followed it).
    bool pending() const { return !sequence_.empty() || utf8Left_ > 0; }
    /// True while all that is pending is one ESC: the Escape key, or a sequence's first byte.
    bool loneEscape() const { return sequence_.size() == 1 && utf8Left_ == 0; }
    /// Ends the possible sequence: a lone ESC is the Escape key, ESC O is Alt+O; anything else
    /// is dropped.
    void flushPending();
    /// The oldest decoded event, or nothing.
    std::optional<Event> next();

    /// A report "CSI 1;m R" is also what xterm sends for F3 with modifiers m (2-8). Gives that
    /// key for a report that arrived while none was awaited; nothing when it cannot be one.
    static std::optional<Keystroke> modifiedF3(const Event& report);

private:
    void feedByte(uint8_t byte);
    void plainByte(uint8_t byte);
    void finishSequence();
    void answer(std::string_view body, char final);
    void altKey(uint8_t byte);
    void addKey(Keystroke key) { events_.push_back(Event{Event::Kind::key, key, 0, 0}); }

    std::string sequence_;  // from the ESC on, while unfinished
    uint32_t codePoint_ = 0;
    int utf8Left_ = 0;
    std::deque<Event> events_;
};

}  // namespace vorn
