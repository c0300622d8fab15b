/*
 * Turns a stream of output bytes into cells, cursor moves and bells on a Screen. Each byte goes
 * through the escape sequence parser, unless a UTF-8 character is under way, then through the
 * UTF-8 decoder, and ends as a control action or a code page 437 character. Characters gather in a
 * pending run that goes to the screen in one call, and the run must be put before the cursor jumps
 * or the screen scrolls. Decoder state lasts between writes, so a character may be split across
 * two of them; finish ends the stream and shows what is left incomplete.
 */
#include "platform/console_output.h"

#include "platform/code_page_437.h"

namespace vorn {

namespace {

constexpr uint8_t kBell = 0x07;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kEndOfFile = 0x1A;

bool continuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

ConsoleOutput::ConsoleOutput(int columns, int rows) : columns_(columns), rows_(rows) {}

void ConsoleOutput::resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
}

// The screen pointer is held only for the duration of the call, and the pending run is flushed
// before it is dropped.
void ConsoleOutput::write(Screen& screen, CursorPosition& at, std::string_view bytes) {
    screen_ = &screen;
    cursor_ = at;
    for (char c : bytes) take(static_cast<uint8_t>(c));
    putPending();
    at = cursor_;
    screen_ = nullptr;
}

void ConsoleOutput::finish(Screen& screen, CursorPosition& at) {
    screen_ = &screen;
    cursor_ = at;
    // Must come before putPending, since the leftover bytes join the pending run.
    if (utf8Length_ > 0) showBrokenCharacter();
    escapes_.reset();
    putPending();
    at = cursor_;
    screen_ = nullptr;
}

void ConsoleOutput::take(uint8_t byte) {
    if (utf8Left_ == 0) {
        switch (escapes_.take(byte)) {
            case EscapeSequences::Verdict::sequence:
                return;
            case EscapeSequences::Verdict::control:
                takeCharacter(byte);
                return;
            case EscapeSequences::Verdict::text:
                break;
        }
    }
    if (utf8Left_ > 0) {
        // The second byte of some leads has a narrower range: no overlong forms, no surrogates,
        // nothing past U+10FFFF.
        uint8_t lead = utf8Bytes_[0];
        bool second = utf8Length_ == 1;
        bool fits = continuation(byte) && !(second && lead == 0xE0 && byte < 0xA0) &&
                    !(second && lead == 0xED && byte > 0x9F) &&
                    !(second && lead == 0xF0 && byte < 0x90) &&
                    !(second && lead == 0xF4 && byte > 0x8F);
        if (!fits) {
            showBrokenCharacter();
            // The decoder is idle again by now, so the byte that broke the character is read
            // afresh, perhaps as an escape or a new lead.
            take(byte);
            return;
        }
        utf8Bytes_[utf8Length_++] = byte;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 29h =
        // E9h.
        codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
        if (--utf8Left_ == 0) {
            utf8Length_ = 0;
            takeCharacter(codePoint_);
        }
        return;
    }
    if (byte >= 0xC2 && byte <= 0xF4) {
        utf8Bytes_[0] = byte;
        utf8Length_ = 1;
        utf8Left_ = byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
        codePoint_ = byte & (byte < 0xE0 ? 0x1F : byte < 0xF0 ? 0x0F : 0x07);
        return;
    }
    // The offset keeps a stray byte 9Bh (11009Bh) apart from the control U+009B.
    takeCharacter(byte >= 0x80 ? 0x110000u + byte : byte);
}

// A code point, or (from 110000h on) a byte that is no part of a UTF-8 character.
void ConsoleOutput::takeCharacter(uint32_t codePoint) {
    if (codePoint >= 0x110000) {
        show(static_cast<uint8_t>(codePoint - 0x110000));
        return;
    }
    switch (codePoint) {
        case kBell:
            screen_->ringBell();
            return;
        case kBackspace:
            wrapIfBehind();
            putPending();
            if (cursor_.column > 0) --cursor_.column;
            return;
        case kTab:
            // Writes at least one blank; a wrap at the right edge gives column 0, which also ends
            // the loop.
            do show(' ');
            while (cursor_.column % 8 != 0);
            return;
        case kLineFeed:
            wrapIfBehind();
            putPending();
            lineFeed();
            return;
        case kCarriageReturn:
            wrapIfBehind();
            putPending();
            cursor_.column = 0;
            return;
        case kEndOfFile:
            return;
        default:
            break;
    }
    if (codePoint < 0x80) {
        show(static_cast<uint8_t>(codePoint));
    } else if (codePoint >= 0xA0) {
        std::optional<uint8_t> glyph = codePage437ByteOf(codePoint);
        show(glyph ? *glyph : '?');
    } else {
        // A C1 control: it begins a sequence, or does nothing.
        escapes_.beginC1(codePoint);
    }
}

void ConsoleOutput::showBrokenCharacter() {
    int length = utf8Length_;
    // Cleared first, so that the decoder is idle whatever follows.
    utf8Length_ = 0;
    utf8Left_ = 0;
    for (int i = 0; i < length; ++i) takeCharacter(0x110000u + utf8Bytes_[i]);
}

// A cursor the Console left behind the last column goes on where the next character would go.
void ConsoleOutput::wrapIfBehind() {
    if (cursor_.column < columns_) return;
    putPending();
    cursor_.column = columns_ - 1;
    lineFeed();
    cursor_.column = 0;
}

void ConsoleOutput::show(uint8_t character) {
    wrapIfBehind();
    if (pending_.empty()) pendingAt_ = cursor_;
    // The character takes on the attribute its cell already has.
    pending_.push_back(Cell{character, screen_->attributeAt(cursor_)});
    if (++cursor_.column < columns_) return;
    // No deferred wrap: from the last column the cursor goes on at once, scrolling at the
    // bottom in the attribute of the character just written.
    putPending();
    // Back onto the row just filled, so that lineFeed reads the attribute of a real cell.
    cursor_.column = columns_ - 1;
    lineFeed();
    cursor_.column = 0;
}

void ConsoleOutput::lineFeed() {
    if (cursor_.row < rows_ - 1) {
        ++cursor_.row;
        return;
    }
    // On the bottom row the text moves up and the cursor's row stays.
    screen_->scrollScreen(screen_->attributeAt(cursor_));
}

void ConsoleOutput::putPending() {
    if (pending_.empty()) return;
    screen_->putCells(pendingAt_, pending_.data(), static_cast<int>(pending_.size()));
    pending_.clear();
}

}  // namespace vorn
