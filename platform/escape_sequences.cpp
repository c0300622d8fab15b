#include "platform/escape_sequences.h"

namespace vorn {

namespace {
constexpr uint8_t kBell = 0x07;
constexpr uint8_t kCancel = 0x18;
constexpr uint8_t kSubstitute = 0x1A;
constexpr uint8_t kEscape = 0x1B;
// The first byte of every C1 control in UTF-8, and the second of ST (U+009C).
constexpr uint8_t kUtf8C1Lead = 0xC2;
constexpr uint8_t kUtf8StringTerminator = 0x9C;

bool beginsString(uint8_t byte) {
    return byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_';
}
}  // namespace

// For a caller that has already decoded the character. On true, take goes on as if the two-byte
// ESC form had been read: after 9Bh, "31m" is dropped and a following B is text. On false the
// state is unchanged.
bool EscapeSequences::beginC1(uint32_t codePoint) {
    if (codePoint == 0x9B) {
        state_ = State::control;
        return true;
    }
    if (codePoint == 0x90 || codePoint == 0x98 || codePoint == 0x9D || codePoint == 0x9E ||
        codePoint == 0x9F) {
        state_ = State::string;
        return true;
    }
    return false;
}

// The byte after ESC.
EscapeSequences::Verdict EscapeSequences::begin(uint8_t byte) {
    if (byte == kEscape) {
        // An ESC after an ESC begins the sequence afresh.
        state_ = State::start;
    } else if (byte == '[') {
        state_ = State::control;
    } else if (beginsString(byte)) {
        state_ = State::string;
    } else if (byte >= 0x20 && byte <= 0x2F) {
        state_ = State::intermediate;
    } else if (byte >= 0x30 && byte <= 0x7E) {
        state_ = State::none;
    } else {
        // ESC before a control or a byte from 7Fh on: no sequence, the byte counts.
        state_ = State::none;
        return Verdict::text;
    }
    return Verdict::sequence;
}

EscapeSequences::Verdict EscapeSequences::take(uint8_t byte) {
    if (state_ == State::none) {
        if (byte != kEscape) return Verdict::text;
        state_ = State::start;
        return Verdict::sequence;
    }
    if (byte == kCancel || byte == kSubstitute) {
        state_ = State::none;
        return Verdict::sequence;
    }
    switch (state_) {
        case State::start:
            return begin(byte);
        case State::intermediate:
        case State::control:
            if (byte == kEscape) {
                state_ = State::start;
            } else if (byte >= 0x20 && byte <= 0x2F) {
                // intermediates
            } else if (state_ == State::control && byte >= 0x30 && byte <= 0x3F) {
                // parameters
            } else if (byte >= (state_ == State::control ? 0x40 : 0x30) && byte <= 0x7E) {
                state_ = State::none;
            } else if (byte < 0x20) {
                return Verdict::control;
            } else {
                // Not a sequence after all: it ends here, and the byte is taken as it is.
                state_ = State::none;
                return Verdict::text;
            }
            return Verdict::sequence;
        case State::string:
            if (byte == kBell) state_ = State::none;
            if (byte == kEscape) state_ = State::stringEscape;
            if (byte == kUtf8C1Lead) state_ = State::stringLead;
            return Verdict::sequence;
        case State::stringLead:
            // ST as a UTF-8 character ends the string, as ESC and a backslash do.
            if (byte == kUtf8StringTerminator) {
                state_ = State::none;
                return Verdict::sequence;
            }
            state_ = State::string;
            return take(byte);
        case State::stringEscape:
            if (byte == '\\') {
                state_ = State::none;
                return Verdict::sequence;
            }
            state_ = State::start;
            return begin(byte);
        case State::none:
            break;
    }
    return Verdict::text;
}

}  // namespace vorn
