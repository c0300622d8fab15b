/*
 * Turns the text screen of a terminal session into a PNG picture. cellsOf copies the screen into
 * plain cells, loadPsfFont reduces a console font to one glyph for each code page 437 byte,
 * renderScreen combines the two into an image of palette indices, and encodePng packs that image
 * into PNG bytes. A loaded font can serve many screens; it lists the bytes it has no glyph for, so
 * that a caller can refuse a screen that uses them. Cells count rows and columns from 1, pixels
 * from 0.
 */
#include "tools/screenshots/screen_picture.h"

#include <zlib.h>

#include <map>
#include <stdexcept>

#include "tests/support/vterm_screen.h"

namespace vorn {

// Colours as 0xRRGGBB, indexed by the four-bit colour of a cell. encodePng writes them in this
// order, so the pixel values from renderScreen are positions in this table and reordering it
// recolours every picture.
const std::array<uint32_t, 16> kVgaPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

ScreenCells ScreenCells::blank(int rows, int columns) {
    ScreenCells cells;
    cells.rows = rows;
    cells.columns = columns;
    size_t count = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    cells.characters.assign(count, ' ');
    // Light grey on black, the usual text attribute.
    cells.attributes.assign(count, 0x07);
    return cells;
}

// Maps a position counted from 1 to a row-major index: with 80 columns, row 2, column 3 gives 80 +
// 2 = 82. Positions off the screen throw instead of reaching a neighbouring row.
size_t ScreenCells::index(int row, int column) const {
    if (row < 1 || row > rows || column < 1 || column > columns)
        throw std::out_of_range("cell outside the screen");
    return static_cast<size_t>(row - 1) * static_cast<size_t>(columns) +
           static_cast<size_t>(column - 1);
}

ScreenCells cellsOf(const VTermScreen& screen) {
    ScreenCells cells = ScreenCells::blank(screen.rows(), screen.columns());
    for (int row = 1; row <= cells.rows; ++row) {
        for (int column = 1; column <= cells.columns; ++column) {
            cells.character(row, column) = screen.character(row, column);
            cells.attribute(row, column) = screen.attribute(row, column);
        }
    }
    // The cursor is copied too, because renderScreen draws it; its position counts from 1 like the
    // cells.
    cells.cursorVisible = screen.cursorVisible();
    cells.cursorRow = screen.cursorRow();
    cells.cursorColumn = screen.cursorColumn();
    return cells;
}

namespace {

std::string readWholeFile(const std::string& path) {
    // gzread passes a file that is not compressed through unchanged.
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) throw std::runtime_error(path + ": cannot open the font file");
    std::string bytes;
    char buffer[65536];
    int got;
    // gzread gives 0 at the end and a negative number on failure. Both stop the loop, so the sign
    // has to be looked at afterwards.
    while ((got = gzread(file, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<size_t>(got));
    bool failed = got < 0;
    // Closed before the failure is thrown, so that a read error does not leave the file open.
    gzclose(file);
    if (failed) throw std::runtime_error(path + ": cannot read the font file");
    return bytes;
}

// The caller must make sure that four bytes exist from `at` on. The cast through uint8_t keeps
// bytes from 0x80 up from being sign-extended over the others.
uint32_t little32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return value;
}

// One UTF-8 character of a PSF 2 table; moves `at` behind it. Malformed bytes read as U+FFFD.
uint32_t nextUtf8(const std::string& bytes, size_t& at) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    uint8_t lead = byte(at++);
    // The lead byte tells how many bytes follow and how many of its own bits count. E2 96 B6 has
    // two more: 0x02 grows to 0x96 and then to 0x25B6.
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    uint32_t value = more == 3   ? lead & 0x07u
                     : more == 2 ? lead & 0x0Fu
                     : more == 1 ? lead & 0x1Fu
                                 : lead;
    for (int i = 0; i < more; ++i) {
        // The offending byte is not consumed, so the caller goes on with it and still sees a 0xFF
        // or 0xFE marker that cuts a character short.
        if (at >= bytes.size() || (byte(at) & 0xC0) != 0x80) return 0xFFFD;
        value = (value << 6) | (byte(at++) & 0x3Fu);
    }
    return value;
}

// Describes where glyphs lie in the file's bytes without holding them: glyph g starts at
// glyphStart + g * glyphBytes. The bytes must therefore outlive any use of these positions. The
// width of 8 stands for PSF 1 fonts, whose header has no width field.
struct RawFont {
    int width = 8;
    int height = 16;
    size_t glyphCount = 0;
    size_t glyphBytes = 0;
    size_t glyphStart = 0;
    std::map<uint32_t, size_t> glyphOfCodePoint;
};

// Takes the first glyph a code point is listed for; sequences (after 0xFFFE / 0xFE) are
// combinations the screen never shows.
RawFont parsePsf(const std::string& bytes, const std::string& path) {
    RawFont font;
    auto fail = [&](const std::string& why) { return std::runtime_error(path + ": " + why); };
    auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    size_t tableStart;
    if (bytes.size() >= 4 && at(0) == 0x36 && at(1) == 0x04) {
        uint8_t mode = at(2);
        font.height = at(3);
        font.glyphCount = (mode & 0x01) ? 512 : 256;
        font.glyphBytes = static_cast<size_t>(font.height);
        font.glyphStart = 4;
        tableStart = font.glyphStart + font.glyphCount * font.glyphBytes;
        // Glyphs are looked up by code point only, so a font without the table is of no use here.
        if ((mode & 0x06) == 0) throw fail("the font has no Unicode table");
        if (bytes.size() < tableStart) throw fail("the font file is cut short");
        size_t glyph = 0;
        bool inSequence = false;
        // Little-endian 16-bit values, with 0xFFFF closing the list of each glyph. An odd last
        // byte is ignored, and stopping at glyphCount keeps every recorded glyph inside the glyph
        // data.
        for (size_t i = tableStart; i + 1 < bytes.size() && glyph < font.glyphCount; i += 2) {
            uint32_t code = at(i) | (static_cast<uint32_t>(at(i + 1)) << 8);
            if (code == 0xFFFF) {
                ++glyph;
                inSequence = false;
            } else if (code == 0xFFFE) {
                inSequence = true;
            } else if (!inSequence) {
                font.glyphOfCodePoint.emplace(code, glyph);
            }
        }
    } else if (bytes.size() >= 32 && little32(bytes, 0) == 0x864AB572u) {
        uint32_t headerSize = little32(bytes, 8);
        uint32_t flags = little32(bytes, 12);
        font.glyphCount = little32(bytes, 16);
        font.glyphBytes = little32(bytes, 20);
        font.height = static_cast<int>(little32(bytes, 24));
        font.width = static_cast<int>(little32(bytes, 28));
        font.glyphStart = headerSize;
        if ((flags & 0x01) == 0) throw fail("the font has no Unicode table");
        // Bounding both factors first keeps their product at 65536 * 4096 = 268,435,456 or less
        // before the table position is computed from it. A height that became negative in the cast
        // passes here and is caught by the check after the branches.
        if (font.glyphCount > 65536 || font.glyphBytes > 4096 || font.height > 64)
            throw fail("the font's header is not believable");
        tableStart = font.glyphStart + font.glyphCount * font.glyphBytes;
        if (bytes.size() < tableStart) throw fail("the font file is cut short");
        size_t glyph = 0;
        bool inSequence = false;
        for (size_t i = tableStart; i < bytes.size() && glyph < font.glyphCount;) {
            uint8_t byte = at(i);
            // 0xFF and 0xFE never occur in valid UTF-8, so they can be recognised as markers
            // before any decoding.
            if (byte == 0xFF) {
                ++glyph;
                inSequence = false;
                ++i;
            } else if (byte == 0xFE) {
                inSequence = true;
                ++i;
            } else {
                uint32_t code = nextUtf8(bytes, i);
                if (!inSequence) font.glyphOfCodePoint.emplace(code, glyph);
            }
        }
    } else {
        throw fail("not a PC Screen Font");
    }
    if (font.width < 1 || font.width > 8) throw fail("glyphs wider than 8 pixels are not drawn");
    // Applies to both formats. At least one byte for each row means that copying `height` bytes
    // stays within the glyph, and the length checks above keep the glyph within the file.
    if (font.height < 1 || font.glyphBytes < static_cast<size_t>(font.height))
        throw fail("the font's header is not believable");
    return font;
}

// Every code point the screen reader takes for each code page 437 byte, so that a font which
// has only one of two equivalent characters still serves.
const std::array<std::vector<uint32_t>, 256>& codePointsOfBytes() {
    // Built once, on the first call, and shared by later ones.
    static const std::array<std::vector<uint32_t>, 256> table = [] {
        std::array<std::vector<uint32_t>, 256> map;
        // Rising order puts the lowest code point first in each list, and loadPsfFont takes the
        // first one the font has.
        for (uint32_t codePoint = 1; codePoint < 0x3000; ++codePoint) {
            int byte = VTermScreen::cp437OfCodePoint(codePoint);
            if (byte >= 0) map[static_cast<size_t>(byte)].push_back(codePoint);
        }
        // Console fonts list the two arrows the programs draw under the neighbouring triangles.
        map[0x10].push_back(0x25B6);
        // Both arrows are added last, so they are tried only when the font has none of the byte's
        // earlier code points.
        map[0x11].push_back(0x25C0);
        return map;
    }();
    return table;
}

}  // namespace

BitmapFont loadPsfFont(const std::string& path) {
    std::string bytes = readWholeFile(path);
    RawFont raw = parsePsf(bytes, path);
    BitmapFont font;
    font.width = raw.width;
    font.height = raw.height;
    // Starts out all zero, so a byte that finds no glyph is drawn blank.
    font.glyphs.assign(256 * static_cast<size_t>(font.height), 0);
    const auto& candidates = codePointsOfBytes();
    for (int byte = 0; byte < 256; ++byte) {
        bool found = false;
        for (uint32_t codePoint : candidates[static_cast<size_t>(byte)]) {
            auto glyph = raw.glyphOfCodePoint.find(codePoint);
            if (glyph == raw.glyphOfCodePoint.end()) continue;
            // Glyph rows of fonts up to 8 wide are one byte each.
            const char* source = bytes.data() + raw.glyphStart + glyph->second * raw.glyphBytes;
            // Glyphs are stored back to back: in a 16-row font, byte 65 begins at 65 * 16 = 1040.
            for (int row = 0; row < font.height; ++row)
                font.glyphs[static_cast<size_t>(byte * font.height + row)] =
                    static_cast<uint8_t>(source[row]);
            found = true;
            break;
        }
        // Bytes 0, 32 and 255 look blank on the screen, which the zeroed glyph already gives, so
        // their absence is not reported.
        if (!found && byte != 0 && byte != ' ' && byte != 255)
            font.missing.push_back(static_cast<uint8_t>(byte));
    }
    return font;
}

IndexedImage renderScreen(const ScreenCells& cells, const BitmapFont& font) {
    IndexedImage image;
    image.width = cells.columns * font.width;
    image.height = cells.rows * font.height;
    image.pixels.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height), 0);
    for (int row = 1; row <= cells.rows; ++row) {
        for (int column = 1; column <= cells.columns; ++column) {
            uint8_t attribute = cells.attribute(row, column);
            // Attribute 0x1E means colour 14 on colour 1. The top bit is masked off, so 0x9E looks
            // the same and backgrounds stay within 0 to 7.
            uint8_t foreground = attribute & 0x0F;
            uint8_t background = (attribute >> 4) & 0x07;
            const uint8_t* glyph = font.glyph(cells.character(row, column));
            bool cursorHere =
                cells.cursorVisible && cells.cursorRow == row && cells.cursorColumn == column;
            for (int line = 0; line < font.height; ++line) {
                uint8_t bits = glyph[line];
                if (cursorHere && line >= font.height - 3 && line < font.height - 1) bits = 0xFF;
                int y = (row - 1) * font.height + line;
                for (int dot = 0; dot < font.width; ++dot) {
                    int x = (column - 1) * font.width + dot;
                    // The highest bit is the leftmost dot.
                    bool set = (bits & (0x80 >> dot)) != 0;
                    image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                                 static_cast<size_t>(x)] = set ? foreground : background;
                }
            }
        }
    }
    return image;
}

namespace {

void appendBig32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A PNG chunk's length counts the data alone, while its CRC covers the type and the data; hence
// the two are joined before the checksum is taken. `type` must have at least four characters.
void appendChunk(std::string& out, const char* type, const std::string& data) {
    appendBig32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    appendBig32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                 static_cast<uInt>(body.size()))));
}

}  // namespace

std::string encodePng(const IndexedImage& image) {
    std::string header;
    appendBig32(header, static_cast<uint32_t>(image.width));
    appendBig32(header, static_cast<uint32_t>(image.height));
    // The explicit length is needed because the literal contains zero bytes and would otherwise
    // end at the first one.
    header += std::string("\x04\x03\x00\x00\x00",
                          5);  // 4 bits, palette, deflate, no filter, no interlace

    std::string palette;
    for (uint32_t colour : kVgaPalette) {
        palette.push_back(static_cast<char>((colour >> 16) & 0xFF));
        palette.push_back(static_cast<char>((colour >> 8) & 0xFF));
        palette.push_back(static_cast<char>(colour & 0xFF));
    }

    // Each row: filter type 0, then two pixels a byte, the left one in the high nibble.
    size_t rowBytes = (static_cast<size_t>(image.width) + 1) / 2;
    std::string raw;
    raw.reserve((rowBytes + 1) * static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        raw.push_back('\0');
        for (int x = 0; x < image.width; x += 2) {
            uint8_t high = image.at(x, y) & 0x0F;
            uint8_t low = x + 1 < image.width ? image.at(x + 1, y) & 0x0F : 0;
            // Colours 14 and 1 side by side become 0xE1; past the right edge the low nibble is 0.
            raw.push_back(static_cast<char>((high << 4) | low));
        }
    }
    // Starts as the worst-case size for the buffer; compress2 replaces it with the length really
    // used, to which the string is then cut.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("the picture could not be compressed");
    packed.resize(packedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    // The order matters: the header chunk has to come first, the palette before the image data,
    // and the empty end chunk last.
    appendChunk(png, "IHDR", header);
    appendChunk(png, "PLTE", palette);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", "");
    return png;
}

}  // namespace vorn
