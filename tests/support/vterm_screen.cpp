/*
 * Turns the bytes a program writes into a queryable PC text screen. Each chunk given to `feed`
 * goes first to libvterm, which keeps the cells, the cursor and the pen, and then to a small
 * parser here that follows only autowrap and the scroll region. libvterm reports cursor visibility
 * and terminal answers through static callbacks, which write them into the object whose address
 * the constructor registered. The readers fetch cells on demand and translate them: glyphs through
 * a reverse code page table built on first use, colours through `pcColour`. Public positions count
 * from 1 and libvterm's from 0, so the conversion happens at each access.
 */
#include "tests/support/vterm_screen.h"

#include <iconv.h>
#include <vterm.h>

#include <array>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace vorn {

namespace {

// The pictures of the control bytes: the one part of the code page the system's converter
// does not give as glyphs, so the reader keeps its own list.
constexpr std::array<uint32_t, 32> kControlPictures = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr uint32_t kHousePicture = 0x2302;

// Decodes one character of one to three bytes, picking the layout by the length of the string
// instead of checking the lead byte. For example C3 A9 gives (3 << 6) | 0x29 = 0xE9, and E2 96 91
// gives 0x2591. Any other length, the empty string included, yields the replacement character
// U+FFFD.
uint32_t decodeUtf8(const std::string& text) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    if (text.size() == 1) return byte(0);
    if (text.size() == 2) return ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    if (text.size() == 3)
        return ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    return 0xFFFD;
}

// Code point -> code page 437 byte. Bytes 32-126 and 128-255 come from the C library's converter,
// an independent account of the code page.
const std::unordered_map<uint32_t, uint8_t>& reverseTable() {
    // Built on the first call and shared by every screen afterwards. If building throws, the
    // static stays uninitialised and the next call tries again.
    static const std::unordered_map<uint32_t, uint8_t> table = [] {
        std::unordered_map<uint32_t, uint8_t> map;
        iconv_t converter = iconv_open("UTF-8", "IBM437");
        // iconv_open signals failure with the value -1 cast to its handle type, not with a null
        // pointer.
        if (converter == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("the C library has no IBM437 converter");
        for (int byte = 32; byte < 256; ++byte) {
            if (byte == 127) continue;
            char in = static_cast<char>(byte);
            char out[8];
            // iconv advances both pointers and reduces both counts, so they are set up anew for
            // every byte; `outPointer` then marks the end of the converted text.
            char* inPointer = &in;
            char* outPointer = out;
            size_t inLeft = 1;
            size_t outLeft = sizeof out;
            if (iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) ==
                static_cast<size_t>(-1))
                continue;
            // `emplace` keeps the first entry for a code point, so the converter's bytes win over
            // a picture added further down should both name the same glyph.
            map.emplace(decodeUtf8(std::string(out, outPointer)), static_cast<uint8_t>(byte));
        }
        iconv_close(converter);
        // Starts at 1: byte 0 has no entry here, because `cp437OfCodePoint` answers blank cells
        // before it looks at the table.
        for (int byte = 1; byte < 32; ++byte)
            map.emplace(kControlPictures[static_cast<size_t>(byte)], static_cast<uint8_t>(byte));
        map.emplace(kHousePicture, 127);
        return map;
    }();
    return table;
}

// ANSI colour index -> PC colour number (red and blue, yellow and cyan trade places).
constexpr std::array<int, 8> kPcOfAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

// Gives the PC colour number 0-15, or -1 when the colour has no PC equivalent. Callers choose what
// -1 means: `attribute` falls back to the default colour, `unmappedCells` counts the cell.
int pcColour(const ::VTermScreen* screen, VTermColor colour, bool foreground) {
    // Tested before the other forms, because a default colour also carries a concrete value that
    // would otherwise be matched as an ordinary colour.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return foreground ? 7 : 0;
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        int index = colour.indexed.idx;
        if (index >= 16) return -1;
        // The low three bits choose the hue and 8 adds brightness: index 9 becomes kPcOfAnsi[1] +
        // 8 = 12, index 3 becomes 6.
        return kPcOfAnsi[static_cast<size_t>(index % 8)] + (index >= 8 ? 8 : 0);
    }
    // An RGB colour: one of the VGA's sixteen exactly, or the palette entry it came from.
    static constexpr std::array<std::array<int, 3>, 16> vga = {{
        {0x00, 0x00, 0x00},
        {0x00, 0x00, 0xAA},
        {0x00, 0xAA, 0x00},
        {0x00, 0xAA, 0xAA},
        {0xAA, 0x00, 0x00},
        {0xAA, 0x00, 0xAA},
        {0xAA, 0x55, 0x00},
        {0xAA, 0xAA, 0xAA},
        {0x55, 0x55, 0x55},
        {0x55, 0x55, 0xFF},
        {0x55, 0xFF, 0x55},
        {0x55, 0xFF, 0xFF},
        {0xFF, 0x55, 0x55},
        {0xFF, 0x55, 0xFF},
        {0xFF, 0xFF, 0x55},
        {0xFF, 0xFF, 0xFF},
    }};
    for (int pc = 0; pc < 16; ++pc) {
        const auto& rgb = vga[static_cast<size_t>(pc)];
        if (colour.rgb.red == rgb[0] && colour.rgb.green == rgb[1] && colour.rgb.blue == rgb[2])
            return pc;
    }
    // Compares against the screen's own palette, so an indexed colour that has already been
    // resolved to RGB still finds its number even where the palette's shades differ from the
    // VGA's.
    for (int index = 0; index < 16; ++index) {
        VTermColor entry;
        vterm_color_indexed(&entry, static_cast<uint8_t>(index));
        vterm_screen_convert_color_to_rgb(screen, &entry);
        if (entry.rgb.red == colour.rgb.red && entry.rgb.green == colour.rgb.green &&
            entry.rgb.blue == colour.rgb.blue)
            return kPcOfAnsi[static_cast<size_t>(index % 8)] + (index >= 8 ? 8 : 0);
    }
    return -1;
}

// Inside this namespace the plain name `VTermScreen` is the class of this project; libvterm's type
// of the same name needs the leading `::`. `user` must therefore be the project's object, as the
// constructor passes it.
int onTermProp(VTermProp property, VTermValue* value, void* user) {
    if (property == VTERM_PROP_CURSORVISIBLE)
        static_cast<VTermScreen*>(user)->noteCursorVisible(value->boolean != 0);
    return 1;
}

void onOutput(const char* bytes, size_t length, void* user) {
    static_cast<VTermScreen*>(user)->noteAnswer(bytes, length);
}

// Filled by position: `onTermProp` has to stay in the fourth slot, the one for property changes.
// libvterm keeps the pointer, so the table must outlive every screen.
const VTermScreenCallbacks kScreenCallbacks = {nullptr, nullptr, nullptr, onTermProp,
                                               nullptr, nullptr, nullptr, nullptr};

::VTermScreen* screenOf(VTerm* vterm) {
    return vterm_obtain_screen(vterm);
}

}  // namespace

// Registers `this` with libvterm, so the object must stay at its address for as long as the
// terminal lives.
VTermScreen::VTermScreen(int rows, int columns)
    : rows_(rows), columns_(columns), vterm_(vterm_new(rows, columns)) {
    if (vterm_ == nullptr) throw std::runtime_error("libvterm could not make a screen");
    vterm_set_utf8(vterm_, 1);
    vterm_output_set_callback(vterm_, onOutput, this);
    ::VTermScreen* screen = screenOf(vterm_);
    // Installed before the reset, so that property changes raised by the reset already reach this
    // object.
    vterm_screen_set_callbacks(screen, &kScreenCallbacks, this);
    vterm_screen_reset(screen, 1);
}

// The screen and state layers belong to the terminal and are released along with it.
VTermScreen::~VTermScreen() {
    vterm_free(vterm_);
}

// May be called with any split of the stream, even in the middle of an escape sequence: libvterm
// and `trackModes` both keep their parse state between calls.
void VTermScreen::feed(std::string_view bytes) {
    vterm_input_write(vterm_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screenOf(vterm_));
    trackModes(bytes);
}

std::string VTermScreen::takeAnswers() {
    std::string answers;
    // Swapping with an empty string hands over the bytes and clears the store in one step, so no
    // answer is returned twice.
    answers.swap(answers_);
    return answers;
}

void VTermScreen::checkPosition(int row, int column) const {
    if (row < 1 || row > rows_ || column < 1 || column > columns_)
        throw std::out_of_range("no cell at row " + std::to_string(row) + ", column " +
                                std::to_string(column));
}

int VTermScreen::cp437OfCodePoint(uint32_t codePoint) {
    // A cell that was never written holds code point 0, which is not in the table and would
    // otherwise come back as -1.
    if (codePoint == 0 || codePoint == ' ') return ' ';
    const auto& table = reverseTable();
    auto found = table.find(codePoint);
    return found == table.end() ? -1 : found->second;
}

uint8_t VTermScreen::character(int row, int column) const {
    checkPosition(row, column);
    VTermScreenCell cell;
    vterm_screen_get_cell(screenOf(vterm_), VTermPos{row - 1, column - 1}, &cell);
    // Only the first code point of the cell counts; combining marks after it are ignored.
    int byte = cp437OfCodePoint(cell.chars[0]);
    return byte < 0 ? ' ' : static_cast<uint8_t>(byte);
}

uint8_t VTermScreen::attribute(int row, int column) const {
    checkPosition(row, column);
    ::VTermScreen* screen = screenOf(vterm_);
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
    int foreground = pcColour(screen, cell.fg, true);
    int background = pcColour(screen, cell.bg, false);
    if (foreground < 0) foreground = 7;
    if (background < 0) background = 0;
    // White (15) on blue (1) packs to 0x1F, and to 0x9F with blink. The background keeps three
    // bits because bit 7 is blink, so a bright background 9 reads as 1; `unmappedCells` counts
    // such a cell.
    return static_cast<uint8_t>((foreground & 0x0F) | ((background & 0x07) << 4) |
                                (cell.attrs.blink ? 0x80 : 0));
}

VTermScreen::Style VTermScreen::style(int row, int column) const {
    checkPosition(row, column);
    VTermScreenCell cell;
    vterm_screen_get_cell(screenOf(vterm_), VTermPos{row - 1, column - 1}, &cell);
    return {cell.attrs.bold != 0, cell.attrs.reverse != 0, cell.attrs.blink != 0};
}

// Reveals what `character` and `attribute` smooth over with their fallbacks. A cell counts once,
// however many of its parts fail to map.
int VTermScreen::unmappedCells() const {
    ::VTermScreen* screen = screenOf(vterm_);
    int count = 0;
    for (int row = 0; row < rows_; ++row) {
        for (int column = 0; column < columns_; ++column) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
            if (cp437OfCodePoint(cell.chars[0]) < 0 || pcColour(screen, cell.fg, true) < 0 ||
                pcColour(screen, cell.bg, false) < 0 || pcColour(screen, cell.bg, false) > 7)
                ++count;
        }
    }
    return count;
}

std::string VTermScreen::rowText(int row) const {
    checkPosition(row, 1);
    std::string text;
    for (int column = 1; column <= columns_; ++column)
        text.push_back(static_cast<char>(character(row, column)));
    // On a blank row the search returns npos, and npos + 1 wraps to 0, so the whole string is
    // erased and the result is empty.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Searches rows one at a time and untrimmed: text ending in blanks can match, text that runs over
// from one row to the next cannot.
bool VTermScreen::contains(std::string_view text) const {
    for (int row = 1; row <= rows_; ++row) {
        std::string line;
        for (int column = 1; column <= columns_; ++column)
            line.push_back(static_cast<char>(character(row, column)));
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

std::string VTermScreen::cellsAndCursor() const {
    std::string cells;
    for (int row = 1; row <= rows(); ++row)
        for (int column = 1; column <= columns(); ++column) {
            // Two bytes per cell in row order, so an 80x25 screen gives 4000 bytes ahead of the
            // cursor text. Cursor visibility is not part of the result.
            cells.push_back(static_cast<char>(character(row, column)));
            cells.push_back(static_cast<char>(attribute(row, column)));
        }
    return cells + "cursor " + std::to_string(cursorRow()) + "," + std::to_string(cursorColumn());
}

std::string VTermScreen::dump() const {
    std::string out;
    ::VTermScreen* screen = screenOf(vterm_);
    for (int row = 0; row < rows_; ++row) {
        std::string line;
        for (int column = 0; column < columns_; ++column) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
            // Uses the raw code point instead of the code page byte, so a glyph that `character`
            // shows as a blank remains visible in the message.
            uint32_t c = cell.chars[0] == 0 ? ' ' : cell.chars[0];
            if (c < 0x80) {
                line.push_back(static_cast<char>(c));
            } else if (c < 0x800) {
                line.push_back(static_cast<char>(0xC0 | (c >> 6)));
                line.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else {
                line.push_back(static_cast<char>(0xE0 | (c >> 12)));
                line.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                line.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out += std::to_string(row + 1) + "|" + line + "\n";
    }
    out += "cursor " + std::to_string(cursorRow()) + "," + std::to_string(cursorColumn()) +
           (cursorVisible_ ? " shown" : " hidden") + "\n";
    return out;
}

int VTermScreen::cursorRow() const {
    VTermPos position;
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
    return position.row + 1;
}

int VTermScreen::cursorColumn() const {
    VTermPos position;
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
    return position.col + 1;
}

// Tests whether the colours are the defaults, not how they look: an explicitly chosen white on
// black still counts as coloured. Blink counts as well, bold and reverse do not.
bool VTermScreen::penColoured() const {
    VTermState* state = vterm_obtain_state(vterm_);
    VTermValue foreground;
    VTermValue background;
    VTermValue blink;
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &foreground);
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &background);
    vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &blink);
    return !VTERM_COLOR_IS_DEFAULT_FG(&foreground.color) ||
           !VTERM_COLOR_IS_DEFAULT_BG(&background.color) || blink.boolean;
}

// Follows DECAWM, DECSTBM and the resets, with the same rules libvterm applies.
void VTermScreen::trackModes(std::string_view bytes) {
    for (char ch : bytes) {
        auto byte = static_cast<uint8_t>(ch);
        switch (parse_) {
            case Parse::ground:
                if (byte == 0x1B) parse_ = Parse::escape;
                break;
            case Parse::escape:
                if (byte == '[') {
                    parse_ = Parse::csi;
                    csi_.clear();
                } else {
                    if (byte == 'c') {  // full reset
                        autowrap_ = true;
                        scrollTop_ = scrollBottom_ = 0;
                    }
                    // A second ESC starts a new sequence; any other byte ends this one, and the
                    // parser ignores what follows until the next ESC.
                    parse_ = byte == 0x1B ? Parse::escape : Parse::ground;
                }
                break;
            case Parse::csi:
                // A CSI sequence ends at a byte from 0x40 to 0x7E. Until then its bytes gather in
                // `csi_`, while an ESC abandons it and begins another.
                if (byte < 0x40 || byte > 0x7E) {
                    if (byte == 0x1B) {
                        parse_ = Parse::escape;
                    } else {
                        csi_.push_back(ch);
                    }
                    break;
                }
                parse_ = Parse::ground;
                bool privateMode = !csi_.empty() && csi_[0] == '?';
                std::string parameters = privateMode ? csi_.substr(1) : csi_;
                if (parameters == "!" && byte == 'p') {  // soft reset
                    autowrap_ = true;
                    scrollTop_ = scrollBottom_ = 0;
                    break;
                }
                std::vector<int> values;
                {
                    // -1 stands for a parameter left out, -2 for a sequence to skip. "5;20" gives
                    // {5, 20}, ";10" gives {-1, 10}, and no parameters at all give {-1}.
                    int value = -1;
                    for (char p : parameters) {
                        if (p >= '0' && p <= '9') {
                            value = (value < 0 ? 0 : value * 10) + (p - '0');
                        } else if (p == ';') {
                            values.push_back(value);
                            value = -1;
                        } else {
                            values.clear();
                            value = -2;  // intermediates: not a sequence tracked here
                            break;
                        }
                    }
                    if (value == -2) break;
                    values.push_back(value);
                }
                if (privateMode && (byte == 'h' || byte == 'l')) {
                    // One sequence may set several modes: "?7;25l" turns autowrap off here, while
                    // cursor visibility arrives through libvterm's callback.
                    for (int value : values)
                        if (value == 7) autowrap_ = byte == 'h';
                } else if (!privateMode && byte == 'r') {
                    // Missing or zero parameters mean the first and the last row. On 25 rows
                    // "5;99" becomes 5 to 25, while "5;5" leaves the earlier region in place.
                    int top = values.empty() || values[0] <= 0 ? 1 : values[0];
                    int bottom = values.size() < 2 || values[1] <= 0 ? rows_ : values[1];
                    if (bottom > rows_) bottom = rows_;
                    if (top >= bottom) break;  // ignored, as terminals do
                    // The full screen is stored as 0 and 0, the same as no region, so
                    // `scrollRegionSet` is false however the program restored it.
                    if (top == 1 && bottom == rows_) {
                        scrollTop_ = scrollBottom_ = 0;
                    } else {
                        scrollTop_ = top;
                        scrollBottom_ = bottom;
                    }
                }
                break;
        }
    }
}

}  // namespace vorn
