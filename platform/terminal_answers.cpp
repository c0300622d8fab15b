#include "platform/terminal_answers.h"

namespace vorn {

namespace {

// DECRQM for autowrap and cursor visibility, the cursor position report, then the device
// attributes: the fence every terminal of the family answers, after the other answers.
constexpr std::string_view kQuestion = "\x1b[?7$p\x1b[?25$p\x1b[6n\x1b[c";

}  // namespace

std::string_view TerminalAnswers::question() {
    return kQuestion;
}

void TerminalAnswers::asked(Time now) {
    owed_ = true;
    waiting_ = true;
    askedAt_ = now;
}

void TerminalAnswers::stopWaiting() {
    heldReport_.reset();
    keys_.insert(keys_.end(), heldKeys_.begin(), heldKeys_.end());
    heldKeys_.clear();
    waiting_ = false;
}

void TerminalAnswers::giveUp() {
    stopWaiting();
    owed_ = false;
}

void TerminalAnswers::feed(std::string_view bytes, Time now) {
    if (bytes.empty()) return;
    lastByte_ = now;
    decoder_.feed(bytes);
    takeEvents();
}

std::chrono::milliseconds TerminalAnswers::pendingTime() const {
    if (owed_) return kPieceTime;
    return decoder_.loneEscape() ? kEscapeTime : kSequenceTime;
}

std::optional<TerminalAnswers::Time> TerminalAnswers::nextDecision() const {
    std::optional<Time> next;
    if (owed_) next = askedAt_ + kOwedTime;
    if (decoder_.pending() && lastByte_) {
        Time ends = *lastByte_ + pendingTime();
        if (!next || ends < *next) next = ends;
    }
    return next;
}

void TerminalAnswers::settle(Time now) {
    if (owed_ && now >= askedAt_ + kOwedTime) giveUp();
    if (decoder_.pending() && lastByte_ && now >= *lastByte_ + pendingTime()) {
        decoder_.flushPending();
        takeEvents();
    }
}

std::optional<Keystroke> TerminalAnswers::takeKey() {
    if (keys_.empty()) return std::nullopt;
    Keystroke key = keys_.front();
    keys_.pop_front();
    return key;
}

void TerminalAnswers::addKey(Keystroke key) {
    if (heldReport_)
        heldKeys_.push_back(key);
    else
        keys_.push_back(key);
}

// The held report was a key after all.
void TerminalAnswers::releaseHeld() {
    if (heldReport_)
        if (std::optional<Keystroke> key = KeyDecoder::modifiedF3(*heldReport_))
            keys_.push_back(*key);
    heldReport_.reset();
    keys_.insert(keys_.end(), heldKeys_.begin(), heldKeys_.end());
    heldKeys_.clear();
}

void TerminalAnswers::takeEvents() {
    using Kind = KeyDecoder::Event::Kind;
    while (std::optional<KeyDecoder::Event> event = decoder_.next()) {
        switch (event->kind) {
            case Kind::key:
                addKey(event->key);
                break;
            case Kind::cursorReport:
                if (!owed_) {
                    if (std::optional<Keystroke> key = KeyDecoder::modifiedF3(*event))
                        keys_.push_back(*key);
                    break;
                }
                answered_ = true;
                if (!waiting_) break;  // the late answer's report: the cursor is placed already
                releaseHeld();
                heldReport_ = event;
                report_ = CursorPosition{event->row, event->column};
                break;
            case Kind::modeReport:
                if (owed_) {
                    answered_ = true;
                    // Taken even late: the give-back at the end is what they decide.
                    int value = event->column;  // 1, 3: set; 2, 4: reset; 0: cannot tell
                    if (value >= 1 && value <= 4) {
                        bool set = value == 1 || value == 3;
                        if (event->row == 7) foundWrap_ = set;
                        if (event->row == 25) foundCursorShown_ = set;
                    }
                }
                break;
            case Kind::deviceAttributes:
                if (!owed_) break;
                // The fence: the held report is the answer, the keys after it are keys.
                answered_ = true;
                giveUp();
                break;
        }
    }
}

}  // namespace vorn
