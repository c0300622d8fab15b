#include "tests/support/console_output_model.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/code_page_437.h"

namespace vorn::testing {

namespace {

// Escape sequences by their ECMA-48 shape, written apart from the code under test:
//   ESC I* F           I from 20h to 2Fh, F from 30h to 7Eh
//   CSI P* I* F        CSI is ESC [ or U+009B; P from 30h to 3Fh, F from 40h to 7Eh
//   opener ... ST      DCS, SOS, OSC, PM, APC: ESC P, X, ], ^, _ or U+0090, 98, 9D, 9E, 9F;
//                      ST is ESC \ or U+009C, and BEL ends one too
// and what terminals do besides: CAN and SUB abandon a sequence, an ESC in one starts another,
// a C0 control in the body of an escape or control sequence acts and the sequence goes on,
// any other byte out of place ends the sequence and is text. After a lone ESC a C0 control or
// a byte from 7Fh is text, the ESC lost. The C1 openers count only as UTF-8 characters.
struct Skipper {
    enum class Mode { outside, escape, escapeBody, controlBody, string, stringEscape, stringC2 };
    enum class Result { keep, drop, act };
    Mode mode = Mode::outside;

    static bool inRange(uint8_t b, int low, int high) { return b >= low && b <= high; }

    Result afterEscape(uint8_t b) {
        switch (b) {
            case 0x1B:
                mode = Mode::escape;
                return Result::drop;
            case '[':
                mode = Mode::controlBody;
                return Result::drop;
            case 'P':
            case 'X':
            case ']':
            case '^':
            case '_':
                mode = Mode::string;
                return Result::drop;
            default:
                break;
        }
        if (inRange(b, 0x20, 0x2F)) {
            mode = Mode::escapeBody;
            return Result::drop;
        }
        mode = Mode::outside;
        return inRange(b, 0x30, 0x7E) ? Result::drop : Result::keep;
    }

    Result feed(uint8_t b) {
        if (mode == Mode::outside) {
            if (b != 0x1B) return Result::keep;
            mode = Mode::escape;
            return Result::drop;
        }
        if (b == 0x18 || b == 0x1A) {
            mode = Mode::outside;
            return Result::drop;
        }
        switch (mode) {
            case Mode::escape:
                return afterEscape(b);
            case Mode::escapeBody:
            case Mode::controlBody: {
                if (b == 0x1B) {
                    mode = Mode::escape;
                    return Result::drop;
                }
                int firstFinal = mode == Mode::escapeBody ? 0x30 : 0x40;
                if (inRange(b, firstFinal, 0x7E)) {
                    mode = Mode::outside;
                    return Result::drop;
                }
                if (inRange(b, 0x20, 0x3F)) return Result::drop;
                if (b < 0x20) return Result::act;
                mode = Mode::outside;
                return Result::keep;
            }
            case Mode::string:
                if (b == 0x07) mode = Mode::outside;
                if (b == 0x1B) mode = Mode::stringEscape;
                if (b == 0xC2) mode = Mode::stringC2;
                return Result::drop;
            case Mode::stringEscape:
                if (b == '\\') {
                    mode = Mode::outside;
                    return Result::drop;
                }
                return afterEscape(b);
            case Mode::stringC2:
                if (b == 0x9C) {
                    mode = Mode::outside;
                    return Result::drop;
                }
                mode = Mode::string;
                return feed(b);
            case Mode::outside:
                break;
        }
        return Result::keep;
    }

    // A C1 control that came as a UTF-8 character.
    void openC1(uint32_t c) {
        if (c == 0x9B) mode = Mode::controlBody;
        if (c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F) mode = Mode::string;
    }
};

}  // namespace

// The rules, written plainly: no runs, no state across pieces but the decoder's.
struct ConsoleOutputModel::Rules {
    int columns_ = 80;
    int rows_ = 25;
    std::vector<Cell> cells;
    int row = 0;
    int column = 0;
    Skipper escapes;
    std::string utf8;  // a character under way
    size_t utf8Wanted = 0;

    Cell& at(int r, int c) { return cells[static_cast<size_t>(r * columns_ + c)]; }

    void lineFeed() {
        if (row < rows_ - 1) {
            ++row;
            return;
        }
        uint8_t blank = at(row, std::min(column, columns_ - 1)).attribute;
        cells.erase(cells.begin(), cells.begin() + columns_);
        cells.insert(cells.end(), columns_, Cell{' ', blank});
    }
    void wrapIfBehind() {
        if (column < columns_) return;
        column = columns_ - 1;
        lineFeed();
        column = 0;
    }
    void show(uint8_t character) {
        wrapIfBehind();
        at(row, column).character = character;
        if (++column == columns_) {
            column = columns_ - 1;
            lineFeed();
            column = 0;
        }
    }
    void control(uint32_t c) {
        switch (c) {
            case 7:
            case 0x1A:
                return;
            case 8:
                wrapIfBehind();
                if (column > 0) --column;
                return;
            case 9:
                do show(' ');
                while (column % 8 != 0);
                return;
            case 10:
                wrapIfBehind();
                lineFeed();
                return;
            case 13:
                wrapIfBehind();
                column = 0;
                return;
        }
        if (c >= 0x110000) {
            show(static_cast<uint8_t>(c - 0x110000));
        } else if (c < 0x80) {
            show(static_cast<uint8_t>(c));
        } else if (c >= 0xA0) {
            std::optional<uint8_t> glyph = codePage437ByteOf(c);
            show(glyph ? *glyph : '?');
        } else {
            escapes.openC1(c);
        }
    }
    // A whole UTF-8 character, checked afresh: valid, or each byte on its own.
    void flushUtf8(bool complete) {
        std::string bytes = utf8;
        utf8.clear();
        utf8Wanted = 0;
        if (complete) {
            auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
            uint32_t c = b(0) & (bytes.size() == 2 ? 0x1F : bytes.size() == 3 ? 0x0F : 0x07);
            for (size_t i = 1; i < bytes.size(); ++i) c = (c << 6) | (b(i) & 0x3F);
            control(c);
            return;
        }
        for (char byte : bytes) control(0x110000u + static_cast<uint8_t>(byte));
    }
    bool continues(uint8_t byte) const {
        if ((byte & 0xC0) != 0x80) return false;
        if (utf8.size() != 1) return true;
        auto lead = static_cast<uint8_t>(utf8[0]);
        if (lead == 0xE0) return byte >= 0xA0;
        if (lead == 0xED) return byte <= 0x9F;
        if (lead == 0xF0) return byte >= 0x90;
        if (lead == 0xF4) return byte <= 0x8F;
        return true;
    }
    void take(uint8_t byte) {
        if (!utf8.empty()) {
            if (!continues(byte)) {
                flushUtf8(false);
                take(byte);
                return;
            }
            utf8.push_back(static_cast<char>(byte));
            if (utf8.size() == utf8Wanted) flushUtf8(true);
            return;
        }
        Skipper::Result result = escapes.feed(byte);
        if (result == Skipper::Result::drop) return;
        if (result == Skipper::Result::act) {
            control(byte);
            return;
        }
        if (byte >= 0xC2 && byte <= 0xF4) {
            utf8.push_back(static_cast<char>(byte));
            utf8Wanted = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
            return;
        }
        control(byte >= 0x80 ? 0x110000u + byte : byte);
    }
};

ConsoleOutputModel::ConsoleOutputModel(int columns, int rows) : rules_(std::make_unique<Rules>()) {
    rules_->columns_ = columns;
    rules_->rows_ = rows;
    rules_->cells.assign(static_cast<size_t>(columns * rows), Cell{' ', 0x07});
}

ConsoleOutputModel::~ConsoleOutputModel() = default;

Cell& ConsoleOutputModel::at(int row, int column) {
    return rules_->at(row, column);
}

CursorPosition ConsoleOutputModel::cursor() const {
    return {rules_->row, rules_->column};
}

void ConsoleOutputModel::setCursor(CursorPosition at) {
    rules_->row = at.row;
    rules_->column = at.column;
}

void ConsoleOutputModel::write(std::string_view bytes) {
    for (char byte : bytes) rules_->take(static_cast<uint8_t>(byte));
}

void ConsoleOutputModel::finish() {
    if (!rules_->utf8.empty()) rules_->flushUtf8(false);
    rules_->escapes = Skipper{};
}

}  // namespace vorn::testing
