// Pictures of the PC text screen: a grid of code page 437 cells and PC attributes drawn with a
// bitmap console font in the sixteen VGA colours, and written as a PNG file.
//
//   BitmapFont font = loadPsfFont("/usr/share/consolefonts/Uni2-VGA16.psf.gz");
//   ScreenCells cells = cellsOf(session.screen());
//   writeFile("screen.png", encodePng(renderScreen(cells, font)));
//
// Failures (a font that cannot be read, a file that cannot be written) throw
// std::runtime_error with a message that names the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

class VTermScreen;

/// One screen as the PC holds it: row after row, a character byte and an attribute byte per
/// cell (bits 0-3 foreground, 4-6 background, 7 blink).
struct ScreenCells {
    int rows = 25;
    int columns = 80;
    std::vector<uint8_t> characters;  // rows * columns
    std::vector<uint8_t> attributes;  // rows * columns
    bool cursorVisible = false;
    int cursorRow = 1;  // 1-based, as the Console counts
    int cursorColumn = 1;

    /// A blank screen: every cell ' ' in attribute 07h, cursor hidden.
    static ScreenCells blank(int rows, int columns);
    uint8_t& character(int row, int column) { return characters[index(row, column)]; }
    uint8_t& attribute(int row, int column) { return attributes[index(row, column)]; }
    uint8_t character(int row, int column) const { return characters[index(row, column)]; }
    uint8_t attribute(int row, int column) const { return attributes[index(row, column)]; }

private:
    size_t index(int row, int column) const;
};

/// The cells, attributes and cursor of a terminal screen read back through libvterm.
ScreenCells cellsOf(const VTermScreen& screen);

/// A console font of 256 glyphs in code page 437 order, each `height` rows of `width` (at most
/// 8) pixels, one byte a row, leftmost pixel in the top bit.
struct BitmapFont {
    int width = 8;
    int height = 16;
    std::vector<uint8_t> glyphs;  // 256 * height bytes
    /// The code page 437 bytes whose character the font file has no glyph for (blank here).
    /// The blanks 0, 32 and 255 never count.
    std::vector<uint8_t> missing;

    const uint8_t* glyph(uint8_t character) const {
        return glyphs.data() + static_cast<size_t>(character) * static_cast<size_t>(height);
    }
};

/// Reads a PC Screen Font (PSF 1 or 2, gzip-compressed or not) that carries a Unicode table, and
/// picks for each code page 437 byte the glyph of its character. Throws std::runtime_error when
/// the file cannot be read, is no PSF font, has no Unicode table or is wider than 8 pixels.
BitmapFont loadPsfFont(const std::string& path);

/// An image of palette indices, row after row from the top.
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height, each 0-15

    uint8_t at(int x, int y) const {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
};

/// The sixteen colours of the VGA text palette, as 0xRRGGBB, in PC colour order.
extern const std::array<uint32_t, 16> kVgaPalette;

/// Draws every cell as the VGA text mode shows it: glyph pixels in the foreground colour, the
/// rest in the background colour. Blinking cells are drawn in their visible phase. A visible
/// cursor is the underline of the two scan lines above the cell's last one, in the cell's
/// foreground colour.
IndexedImage renderScreen(const ScreenCells& cells, const BitmapFont& font);

/// The image as a PNG file (4-bit palette with the VGA colours).
std::string encodePng(const IndexedImage& image);

}  // namespace vorn
