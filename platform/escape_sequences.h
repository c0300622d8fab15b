// Tells which bytes of a terminal program's output belong to escape sequences, so that they can
// be dropped whole: ESC and the bytes up to the sequence's final byte; and for OSC, DCS, SOS, PM
// and APC the string up to its end (BEL, or ST as ESC \ or as the UTF-8 character C2 9C). CAN
// and SUB end a sequence; an ESC inside one begins the next. The terminal's own controls (CR,
// LF and the like) inside a control sequence still act, as terminals let them. The C1 controls
// begin sequences only as UTF-8 characters (`beginC1`): a lone byte from 80h on is text.
#pragma once

#include <cstdint>

namespace vorn {

class EscapeSequences {
public:
    enum class Verdict {
        /// Not part of a sequence: the byte is taken as it is.
        text,
        /// Part of a sequence: dropped.
        sequence,
        /// A control byte inside a control sequence: it acts, and the sequence goes on.
        control,
    };

    Verdict take(uint8_t byte);
    /// The C1 controls that begin a sequence, as a UTF-8 character: CSI (9Bh) and the strings
    /// (90h, 98h, 9Dh, 9Eh, 9Fh). False for the other C1 controls.
    bool beginC1(uint32_t codePoint);
    bool inside() const { return state_ != State::none; }
    /// The output is over: a sequence under way is dropped.
    void reset() { state_ = State::none; }

private:
    enum class State { none, start, intermediate, control, string, stringEscape, stringLead };
    Verdict begin(uint8_t byte);
    State state_ = State::none;
};

}  // namespace vorn
