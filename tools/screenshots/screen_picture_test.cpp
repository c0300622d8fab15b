/*
 * Builds small fonts, terminal screens and images in memory, passes them through loadPsfFont,
 * cellsOf, renderScreen and encodePng, and compares the results with values worked out by hand.
 * The font bytes come from one four-glyph description that psf1 and psf2 lay out in the two file
 * formats, so both loads are held to the same expectations. Font and PNG tests go through files in
 * a ScratchDirectory, while the cell and drawing tests stay in memory.
 */
#include "tools/screenshots/screen_picture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/vterm_screen.h"

namespace vorn {
namespace {

using testing::ScratchDirectory;

// A font of four 16-row glyphs: glyph 0 is the horizontal rule, 1 'A', 2 is listed for 'B'
// only inside a sequence, 3 the smiling face (code page 437 byte 1).
struct TinyFont {
    // One glyph can serve several characters: 'A' and the Greek capital alpha share glyph 1. That
    // alpha has no byte in code page 437, so it adds nothing to the count of characters found.
    std::vector<std::vector<uint32_t>> singles = {{0x2500}, {'A', 0x0391}, {}, {0x263A}};
    std::vector<std::vector<uint32_t>> sequences = {{}, {}, {'B', 0x0301}, {}};
    // Gives each glyph its own rows, so a mixed-up glyph or row shows: glyph 1, row 2 is 37 + 22 +
    // 1 = 60. No row of the four glyphs comes to 0, which keeps them all distinct from a blank
    // one.
    static uint8_t pattern(size_t glyph, int row) {
        return static_cast<uint8_t>((glyph * 37 + static_cast<size_t>(row) * 11 + 1) & 0xFF);
    }
};

// Glyph after glyph, top row first, one byte a row: 4 * 16 = 64 bytes.
std::string glyphBits() {
    std::string bits;
    for (size_t glyph = 0; glyph < 4; ++glyph)
        for (int row = 0; row < 16; ++row)
            bits.push_back(static_cast<char>(TinyFont::pattern(glyph, row)));
    return bits;
}

// Shifts rather than copies memory, so the low byte comes first on any machine: 0x2500 goes out as
// 00 25.
void little16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
// Low half first, each half low byte first: 0x864AB572 becomes 72 B5 4A 86.
void little32(std::string& out, uint32_t value) {
    little16(out, value & 0xFFFF);
    little16(out, value >> 16);
}
// Covers codes up to 0xFFFF, which is enough for TinyFont. One, two or three bytes result: 'A'
// stays 41, 0x0391 becomes CE 91 and 0x2500 becomes E2 94 80.
std::string utf8(uint32_t code) {
    std::string out;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    return out;
}

// PSF 1 holds 256 glyphs; the four of TinyFont come first, the rest stay blank and unlisted.
std::string psf1(const TinyFont& font) {
    // The last byte, 0x10, is the glyph height of 16. The third holds the Unicode table flag,
    // which RefusesWhatItCannotDraw clears.
    std::string out("\x36\x04\x02\x10", 4);
    std::string glyphs = glyphBits();
    glyphs.resize(256 * 16, '\0');
    out += glyphs;
    for (size_t glyph = 0; glyph < 256; ++glyph) {
        if (glyph < 4) {
            for (uint32_t code : font.singles[glyph]) little16(out, code);
            if (!font.sequences[glyph].empty()) {
                // Marks that the codes up to the terminator form one combined character, so 'B'
                // here must not be taken as a character of glyph 2.
                little16(out, 0xFFFE);
                for (uint32_t code : font.sequences[glyph]) little16(out, code);
            }
        }
        // Unlisted glyphs need their terminator too: the table holds no glyph numbers, and an
        // entry belongs to a glyph by its position alone.
        little16(out, 0xFFFF);
    }
    return out;
}

// The same font as psf1 gives, but the header states the glyph count, so no padding to 256 is
// needed, and the table is in UTF-8.
std::string psf2(const TinyFont& font) {
    std::string out;
    little32(out, 0x864AB572u);
    little32(out, 0);   // version
    little32(out, 32);  // header size
    little32(out, 1);   // has a Unicode table
    little32(out, 4);   // glyphs
    little32(out, 16);  // bytes a glyph
    little32(out, 16);  // height
    little32(out, 8);   // width
    out += glyphBits();
    for (size_t glyph = 0; glyph < 4; ++glyph) {
        for (uint32_t code : font.singles[glyph]) out += utf8(code);
        if (!font.sequences[glyph].empty()) {
            // FE and FF never occur in UTF-8 text, so they can stand between the codes as sequence
            // mark and terminator.
            out.push_back('\xFE');
            for (uint32_t code : font.sequences[glyph]) out += utf8(code);
        }
        out.push_back('\xFF');
    }
    return out;
}

// Returns the path it was given so that the call can stand directly in a table of cases.
std::string gzipped(const std::string& bytes, const std::string& path) {
    gzFile file = gzopen(path.c_str(), "wb");
    gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(file);
    return path;
}

TEST(LoadPsfFont, PicksTheGlyphOfEachCodePageCharacter) {
    ScratchDirectory scratch;
    TinyFont tiny;
    testing::writeFile(scratch / "one.psf", psf1(tiny));
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"PSF 1, plain", scratch / "one.psf"},
        {"PSF 2, gzip", gzipped(psf2(tiny), scratch / "two.psf.gz")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapFont font = loadPsfFont(c.path);
        ASSERT_EQ(font.width, 8);
        ASSERT_EQ(font.height, 16);
        for (int row = 0; row < 16; ++row) {
            EXPECT_EQ(font.glyph(0xC4)[row], TinyFont::pattern(0, row)) << "rule, row " << row;
            EXPECT_EQ(font.glyph('A')[row], TinyFont::pattern(1, row)) << "A, row " << row;
            EXPECT_EQ(font.glyph(0x01)[row], TinyFont::pattern(3, row)) << "face, row " << row;
            EXPECT_EQ(font.glyph('B')[row], 0) << "a sequence is no glyph of its own";
        }
        // Looks a byte up in the list of characters the font had no glyph for.
        auto missing = [&](uint8_t byte) {
            return std::find(font.missing.begin(), font.missing.end(), byte) != font.missing.end();
        };
        EXPECT_TRUE(missing('B'));
        EXPECT_TRUE(missing(0xDA));
        EXPECT_FALSE(missing('A'));
        EXPECT_FALSE(missing(0xC4));
        EXPECT_FALSE(missing(' '));
        EXPECT_FALSE(missing(0));
        EXPECT_FALSE(missing(255));
        // Three bytes have a glyph (0xC4, 'A' and 0x01) and three blanks never count (0, 32 and
        // 255), which leaves 250.
        EXPECT_EQ(font.missing.size(), 256u - 3u - 3u);
    }
}

TEST(LoadPsfFont, RefusesWhatItCannotDraw) {
    ScratchDirectory scratch;
    std::string noTable = psf1(TinyFont{});
    noTable[2] = '\x00';
    std::string wide = psf2(TinyFont{});
    // The width is the eighth 32-bit header field, so its low byte sits at offset 7 * 4 = 28.
    wide[28] = 9;
    testing::writeFile(scratch / "text.psf", "just some text, no font at all");
    testing::writeFile(scratch / "notable.psf", noTable);
    testing::writeFile(scratch / "wide.psf", wide);
    // 100 bytes hold the 4-byte header and 96 of the 4096 glyph bytes, so the file ends inside the
    // glyphs.
    testing::writeFile(scratch / "short.psf", psf1(TinyFont{}).substr(0, 100));
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"text.psf", "not a PC Screen Font"}, {"notable.psf", "no Unicode table"},
        {"wide.psf", "wider than 8"},         {"short.psf", "cut short"},
        {"absent.psf", "cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            loadPsfFont(scratch / c.file);
            // Records the failure without leaving the loop, so the remaining files are still
            // tried.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            std::string message = error.what();
            EXPECT_NE(message.find(scratch / c.file), std::string::npos) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}

TEST(CellsOf, TakesCodePageCellsAttributesAndCursorFromTheTerminal) {
    VTermScreen screen(3, 10);
    // Blinking light yellow on blue, then a box rule; bright backgrounds do not exist on the PC.
    screen.feed("\x1b[2;3H\x1b[5;93;44mA\xE2\x94\x80\x1b[0m\x1b[3;10Hz");
    ScreenCells cells = cellsOf(screen);
    ASSERT_EQ(cells.rows, 3);
    ASSERT_EQ(cells.columns, 10);
    EXPECT_EQ(cells.character(2, 3), 'A');
    EXPECT_EQ(cells.character(2, 4), 0xC4);
    // Terminal and PC number colours differently: blue is 4 in the escape code but 1 on the PC,
    // and light yellow is 14. With the blink bit that makes 0x80 + 0x10 + 0x0E = 0x9E.
    EXPECT_EQ(cells.attribute(2, 4), 0x9E);
    EXPECT_EQ(cells.character(3, 10), 'z');
    EXPECT_EQ(cells.attribute(3, 10), 0x07);
    EXPECT_EQ(cells.character(1, 1), ' ');
    EXPECT_TRUE(cells.cursorVisible);
    // 'z' fills the bottom right cell; the cursor must still be on row 3, and the screen must not
    // have scrolled.
    EXPECT_EQ(cells.cursorRow, 3);

    screen.feed("\x1b[?25l");
    EXPECT_FALSE(cellsOf(screen).cursorVisible);
}

TEST(RenderScreen, DrawsGlyphsInTheCellColoursWithBlinkingShownAndTheCursor) {
    BitmapFont font;
    font.glyphs.assign(256 * 16, 0);
    // A glyph starts at its character times 16. Even rows get their four leftmost pixels set and
    // odd rows stay empty, so both colours can be checked across and down a cell.
    for (int row = 0; row < 16; row += 2) font.glyphs[static_cast<size_t>('A' * 16 + row)] = 0xF0;

    ScreenCells cells = ScreenCells::blank(1, 3);
    cells.character(1, 1) = 'A';
    cells.attribute(1, 1) = 0x9E;  // blinking light yellow on blue
    cells.attribute(1, 2) = 0xCF;  // white on red (the blink bit set, nothing to blink)
    cells.character(1, 3) = 'A';
    cells.attribute(1, 3) = 0x70;  // black on light grey
    cells.cursorVisible = true;
    cells.cursorRow = 1;
    cells.cursorColumn = 2;

    // Cells are 8 by 16 pixels, so the three of them start at x = 0, 8 and 16.
    IndexedImage image = renderScreen(cells, font);
    ASSERT_EQ(image.width, 24);
    ASSERT_EQ(image.height, 16);
    EXPECT_EQ(image.at(0, 0), 14) << "glyph pixel in the foreground";
    EXPECT_EQ(image.at(3, 0), 14);
    EXPECT_EQ(image.at(4, 0), 1) << "background";
    EXPECT_EQ(image.at(0, 1), 1) << "an empty glyph row";
    for (int line : {0, 12, 15}) EXPECT_EQ(image.at(8 + 5, line), 4) << "blank cell, line " << line;
    for (int line : {13, 14})
        for (int dot = 0; dot < 8; ++dot)
            EXPECT_EQ(image.at(8 + dot, line), 15) << "cursor line " << line;
    // Row 2 is even, so x = 16 is a glyph pixel in black and x = 20, the fifth pixel of the cell,
    // is background.
    EXPECT_EQ(image.at(16, 2), 0);
    EXPECT_EQ(image.at(20, 2), 7);
    EXPECT_EQ(image.at(16, 13), 7) << "no cursor where it is not";

    cells.cursorVisible = false;
    EXPECT_EQ(renderScreen(cells, font).at(8, 13), 4);
}

// Python's own zlib and a few lines of chunk parsing: an independent reader of our PNG, which
// checks every chunk's CRC and gives each pixel's colour.
const char* kPngReader = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
at, chunks = 8, []
while at < len(data):
    length, = struct.unpack('>I', data[at:at + 4])
    kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
    crc, = struct.unpack('>I', data[at + 8 + length:at + 12 + length])
    assert zlib.crc32(kind + body) == crc, 'crc of ' + kind.decode()
    chunks.append((kind, body))
    at += 12 + length
kinds = [k for k, _ in chunks]
assert kinds[0] == b'IHDR' and kinds[-1] == b'IEND', kinds
width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', chunks[0][1])
assert (depth, colour, interlace) == (4, 3, 0), (depth, colour, interlace)
palette = dict(chunks)[b'PLTE']
raw = zlib.decompress(b''.join(b for k, b in chunks if k == b'IDAT'))
stride = (width + 1) // 2
out = ['%d %d' % (width, height)]
for y in range(height):
    row = raw[y * (stride + 1):(y + 1) * (stride + 1)]
    assert row[0] == 0, 'filter'
    for x in range(width):
        index = (row[1 + x // 2] >> (4 if x % 2 == 0 else 0)) & 15
        out.append('%02X%02X%02X' % tuple(palette[3 * index:3 * index + 3]))
print(' '.join(out))
)";

TEST(EncodePng, GivesEveryPixelItsVgaColourToAnIndependentReader) {
    IndexedImage image;
    image.width = 5;  // odd: the last byte of a row holds one pixel
    image.height = 4;
    // 7 and 16 share no factor, so the first 16 of the 20 pixels use every palette index once: 0,
    // 7, 14, 5 and so on.
    for (int i = 0; i < image.width * image.height; ++i)
        image.pixels.push_back(static_cast<uint8_t>((i * 7) % 16));

    ScratchDirectory scratch;
    testing::writeFile(scratch / "reader.py", kPngReader);
    testing::writeFile(scratch / "picture.png", encodePng(image));
    testing::ProgramRun read =
        testing::runCommand({"python3", scratch / "reader.py", scratch / "picture.png"});
    // A failed assert in the script ends Python with a non-zero status, so a bad signature, CRC or
    // header stops the test here.
    ASSERT_EQ(read.status, 0) << read.out;

    std::ostringstream expected;
    expected << "5 4";
    for (uint8_t index : image.pixels) {
        // Six hex digits and the terminating NUL need 7 bytes.
        char colour[8];
        snprintf(colour, sizeof colour, "%06X", kVgaPalette[index]);
        expected << ' ' << colour;
    }
    EXPECT_EQ(read.out, expected.str() + "\n");
    EXPECT_EQ(kVgaPalette[6], 0xAA5500u) << "brown, not dark yellow";
}

}  // namespace
}  // namespace vorn
