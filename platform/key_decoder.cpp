#include "platform/key_decoder.h"

#include <array>
#include <vector>

#include "platform/code_page_437.h"

namespace vorn {

namespace {

constexpr uint8_t kEscape = 0x1B;

// PC scan codes of the keys that type printable characters, US layout.
uint8_t scanOfCharacter(uint8_t c) {
    static const std::array<uint8_t, 128> table = [] {
        std::array<uint8_t, 128> scans{};
        auto put = [&](std::string_view keys, uint8_t first) {
            for (char key : keys) scans[static_cast<uint8_t>(key)] = first++;
        };
        put("1234567890-=", 0x02);
        put("!@#$%^&*()_+", 0x02);
        put("qwertyuiop[]", 0x10);
        put("QWERTYUIOP{}", 0x10);
        put("asdfghjkl;'`", 0x1E);
        put("ASDFGHJKL:\"~", 0x1E);
        put("\\zxcvbnm,./", 0x2B);
        put("|ZXCVBNM<>?", 0x2B);
        scans[' '] = 0x39;
        // Ctrl+letter: the letter's key.
        for (uint8_t letter = 'a'; letter <= 'z'; ++letter) scans[letter - 'a' + 1] = scans[letter];
        scans[0x08] = 0x0E;
        scans['\t'] = 0x0F;
        scans['\r'] = 0x1C;
        scans['\n'] = 0x1C;
        scans[kEscape] = 0x01;
        return scans;
    }();
    return c < 128 ? table[c] : 0;
}

// The Alt codes of the letter and top-row keys: the key's own scan code for letters, 78h-83h
// for the top row's 1..9, 0, -, =.
std::optional<uint8_t> altScan(uint8_t c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') return scanOfCharacter(c);
    static constexpr std::string_view topRow = "1234567890-=";
    size_t at = topRow.find(static_cast<char>(c));
    if (at != std::string_view::npos) return static_cast<uint8_t>(0x78 + at);
    return std::nullopt;
}

enum class Modifier { none, shift, ctrl, alt };

// xterm's modifier parameter is 1 + (1 shift, 2 alt, 4 ctrl). With several held, the PC
// keyboard gives Alt before Ctrl before Shift.
Modifier modifierOf(int parameter) {
    if (parameter < 2) return Modifier::none;
    int bits = parameter - 1;
    if (bits & 2) return Modifier::alt;
    if (bits & 4) return Modifier::ctrl;
    if (bits & 1) return Modifier::shift;
    return Modifier::none;
}

// Function key n (1-12) with a modifier.
Keystroke functionKey(int n, Modifier modifier) {
    if (n <= 10) {
        static constexpr std::array<uint8_t, 4> first = {0x3B, 0x54, 0x5E, 0x68};
        return {0, static_cast<uint8_t>(first[static_cast<size_t>(modifier)] + n - 1)};
    }
    static constexpr std::array<uint8_t, 4> eleven = {0x85, 0x87, 0x89, 0x8B};
    return {0, static_cast<uint8_t>(eleven[static_cast<size_t>(modifier)] + n - 11)};
}

enum class Navigation { home, up, pageUp, left, right, end, down, pageDown, insert, del };

Keystroke navigationKey(Navigation key, Modifier modifier) {
    // Columns: plain (Shift gives the same on the grey keys), Ctrl, Alt.
    static constexpr std::array<std::array<uint8_t, 3>, 10> codes = {{
        {0x47, 0x77, 0x97},  // Home
        {0x48, 0x8D, 0x98},  // Up
        {0x49, 0x84, 0x99},  // PgUp
        {0x4B, 0x73, 0x9B},  // Left
        {0x4D, 0x74, 0x9D},  // Right
        {0x4F, 0x75, 0x9F},  // End
        {0x50, 0x91, 0xA0},  // Down
        {0x51, 0x76, 0xA1},  // PgDn
        {0x52, 0x92, 0xA2},  // Ins
        {0x53, 0x93, 0xA3},  // Del
    }};
    size_t column = modifier == Modifier::ctrl ? 1 : modifier == Modifier::alt ? 2 : 0;
    return {0, codes[static_cast<size_t>(key)][column]};
}

std::optional<Navigation> navigationOfFinal(char final) {
    switch (final) {
        case 'A':
            return Navigation::up;
        case 'B':
            return Navigation::down;
        case 'C':
            return Navigation::right;
        case 'D':
            return Navigation::left;
        case 'H':
            return Navigation::home;
        case 'F':
            return Navigation::end;
        default:
            return std::nullopt;
    }
}

std::optional<int> functionOfFinal(char final) {
    switch (final) {
        case 'P':
            return 1;
        case 'Q':
            return 2;
        case 'R':
            return 3;
        case 'S':
            return 4;
        default:
            return std::nullopt;
    }
}

// "CSI n ~" keys.
std::optional<Keystroke> tildeKey(int code, Modifier modifier) {
    switch (code) {
        case 1:
        case 7:
            return navigationKey(Navigation::home, modifier);
        case 2:
            return navigationKey(Navigation::insert, modifier);
        case 3:
            return navigationKey(Navigation::del, modifier);
        case 4:
        case 8:
            return navigationKey(Navigation::end, modifier);
        case 5:
            return navigationKey(Navigation::pageUp, modifier);
        case 6:
            return navigationKey(Navigation::pageDown, modifier);
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return functionKey(code - 10, modifier);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return functionKey(code - 11, modifier);
        case 23:
        case 24:
            return functionKey(code - 12, modifier);
        default:
            return std::nullopt;
    }
}

// Parameters of a control sequence: numbers separated by ';', missing ones as -1. Nothing when
// they hold anything else (a private leader, intermediates).
std::optional<std::vector<int>> parametersOf(std::string_view text) {
    std::vector<int> values;
    int value = -1;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            if (value > 9999) return std::nullopt;
        } else if (c == ';') {
            values.push_back(value);
            value = -1;
        } else {
            return std::nullopt;
        }
    }
    values.push_back(value);
    return values;
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes) {
    for (char c : bytes) feedByte(static_cast<uint8_t>(c));
}

std::optional<KeyDecoder::Event> KeyDecoder::next() {
    if (events_.empty()) return std::nullopt;
    Event event = events_.front();
    events_.pop_front();
    return event;
}

void KeyDecoder::flushPending() {
    if (sequence_.size() == 1) addKey({kEscape, 0x01});
    // ESC O with nothing after it in time is no SS3 key but Alt+O (Alt+Shift+O, or Alt+O with
    // Caps Lock on).
    if (sequence_ == "\x1bO") altKey('O');
    sequence_.clear();
    utf8Left_ = 0;
}

std::optional<Keystroke> KeyDecoder::modifiedF3(const Event& report) {
    if (report.kind != Event::Kind::cursorReport || report.row != 1 || report.column < 2 ||
        report.column > 8)
        return std::nullopt;
    return functionKey(3, modifierOf(report.column));
}

void KeyDecoder::feedByte(uint8_t byte) {
    if (utf8Left_ > 0) {
        if ((byte & 0xC0) == 0x80) {
            codePoint_ = (codePoint_ << 6) | (byte & 0x3Fu);
            if (--utf8Left_ == 0) {
                // Only the code page's upper half comes typed as multi-byte characters; a
                // picture of a control byte typed is no key.
                std::optional<uint8_t> character = codePage437ByteOf(codePoint_);
                if (character && *character >= 0x80) addKey({*character, 0});
            }
            return;
        }
        utf8Left_ = 0;  // a broken character: dropped, the byte starts afresh
    }
    if (sequence_.empty()) {
        plainByte(byte);
        return;
    }
    if (sequence_.size() == 1) {  // after a lone ESC
        if (byte == '[' || byte == 'O') {
            sequence_.push_back(static_cast<char>(byte));
            return;
        }
        sequence_.clear();
        if (byte == kEscape) {
            // ESC ESC: the first was the Escape key, the second may begin a sequence.
            addKey({kEscape, 0x01});
            sequence_.push_back(static_cast<char>(byte));
            return;
        }
        altKey(byte);
        return;
    }
    // Inside "ESC [" or "ESC O": parameters and intermediates, then one final byte. Linux's
    // console sends F1-F5 as "ESC [ [ A".."E": the second '[' is taken as part of the sequence.
    if (byte >= 0x20 && byte <= 0x3F) {
        if (sequence_.size() > 32) {
            sequence_ = std::string(1, static_cast<char>(kEscape)) + "[";  // runaway: drop it
            return;
        }
        sequence_.push_back(static_cast<char>(byte));
        return;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        if (sequence_ == "\x1b[" && byte == '[') {
            sequence_.push_back(static_cast<char>(byte));
            return;
        }
        sequence_.push_back(static_cast<char>(byte));
        finishSequence();
        return;
    }
    // A control byte or a byte above 7Eh inside a sequence: the sequence was broken off; drop
    // it and take the byte on its own.
    sequence_.clear();
    plainByte(byte);
}

void KeyDecoder::plainByte(uint8_t byte) {
    if (byte == kEscape) {
        sequence_.push_back(static_cast<char>(byte));
        return;
    }
    if (byte >= 0x80) {
        if ((byte & 0xE0) == 0xC0) {
            codePoint_ = byte & 0x1Fu;
            utf8Left_ = 1;
        } else if ((byte & 0xF0) == 0xE0) {
            codePoint_ = byte & 0x0Fu;
            utf8Left_ = 2;
        } else if ((byte & 0xF8) == 0xF0) {
            codePoint_ = byte & 0x07u;
            utf8Left_ = 3;
        }
        return;
    }
    if (byte == 0) {
        addKey({0, 0x03});  // Ctrl+2
        return;
    }
    if (byte == 0x7F) {
        addKey({0x08, 0x0E});  // the Backspace key
        return;
    }
    addKey({byte, scanOfCharacter(byte)});
}

void KeyDecoder::altKey(uint8_t byte) {
    if (std::optional<uint8_t> scan = altScan(byte)) addKey({0, *scan});
    // Alt with any other key has no code the programs take: dropped.
}

// The terminal's answers with a private leader: "CSI ? ... c" (device attributes) and
// "CSI ? mode ; value $ y" (a DEC private mode's state).
void KeyDecoder::answer(std::string_view body, char final) {
    if (final == 'c') {
        Event event;
        event.kind = Event::Kind::deviceAttributes;
        events_.push_back(event);
        return;
    }
    if (final != 'y' || body.empty() || body.back() != '$') return;
    std::optional<std::vector<int>> values = parametersOf(body.substr(0, body.size() - 1));
    if (!values || values->size() != 2 || (*values)[0] < 0 || (*values)[1] < 0) return;
    Event event;
    event.kind = Event::Kind::modeReport;
    event.row = (*values)[0];
    event.column = (*values)[1];
    events_.push_back(event);
}

void KeyDecoder::finishSequence() {
    std::string sequence;
    sequence.swap(sequence_);
    char introducer = sequence[1];
    char final = sequence.back();
    std::string_view body(sequence.data() + 2, sequence.size() - 3);

    if (introducer == '[' && !body.empty() && body[0] == '?') {
        answer(body.substr(1), final);
        return;
    }
    if (introducer == '[' && !body.empty() && body[0] == '[') {  // Linux console F1-F5
        if (body.size() == 1 && final >= 'A' && final <= 'E')
            addKey(functionKey(final - 'A' + 1, Modifier::none));
        return;
    }
    std::optional<std::vector<int>> parameters = parametersOf(body);
    if (!parameters) return;
    const std::vector<int>& values = *parameters;
    int first = values[0];
    Modifier modifier = modifierOf(values.size() > 1 ? values[1] : first);

    if (introducer == 'O') {
        // SS3 keys; some terminals put the modifier in front of the final.
        if (std::optional<Navigation> key = navigationOfFinal(final))
            addKey(navigationKey(*key, modifier));
        else if (std::optional<int> n = functionOfFinal(final))
            addKey(functionKey(*n, modifier));
        else if (final == 'M' && values.size() == 1 && first < 0)
            addKey({'\r', 0x1C});  // keypad Enter
        return;
    }
    if (values.size() > 2) return;
    if (final == '~') {
        if (std::optional<Keystroke> key =
                tildeKey(first, values.size() > 1 ? modifierOf(values[1]) : Modifier::none))
            addKey(*key);
        return;
    }
    if (final == 'R' && values.size() == 2 && first >= 1 && values[1] >= 1) {
        events_.push_back(Event{Event::Kind::cursorReport, {}, first, values[1]});
        return;
    }
    // Letter finals take no key number: only "1;m" or nothing.
    if (first > 1 || (values.size() == 1 && first == 1)) return;
    Modifier letterModifier = values.size() > 1 ? modifierOf(values[1]) : Modifier::none;
    if (final == 'Z') {
        if (values.size() == 1) addKey({0, 0x0F});  // Shift+Tab
        return;
    }
    if (std::optional<Navigation> key = navigationOfFinal(final))
        addKey(navigationKey(*key, letterModifier));
    else if (std::optional<int> n = functionOfFinal(final))
        addKey(functionKey(*n, letterModifier));
}

}  // namespace vorn
