// Code page 437 as a terminal shows it: each byte's glyph read back through libvterm, and the
// typed character that stands for each byte.
#include "platform/code_page_437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "tests/support/vterm_screen.h"

namespace vorn {
namespace {

TEST(CodePage437, EveryByteHasOneGlyphThatReadsBack) {
    for (int byte = 1; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        std::string_view glyph = codePage437Glyph(static_cast<uint8_t>(byte));
        ASSERT_FALSE(glyph.empty());
        VTermScreen screen(1, 4);
        screen.feed(glyph);
        EXPECT_EQ(screen.character(1, 1), byte);
        EXPECT_EQ(screen.cursorColumn(), 2);  // one cell wide
    }
    EXPECT_EQ(codePage437Glyph(0), " ");
}

TEST(CodePage437, TypedCharactersMapBackToTheirBytes) {
    for (int byte = 1; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        VTermScreen screen(1, 4);
        screen.feed(codePage437Glyph(static_cast<uint8_t>(byte)));
        // The reader's own table (the C library's converter) names the code point.
        uint32_t point = 0;
        for (uint32_t candidate = 0; candidate < 0x2600 + 0x100 && point == 0; ++candidate)
            if (VTermScreen::cp437OfCodePoint(candidate) == byte) point = candidate;
        ASSERT_NE(point, 0u);
        EXPECT_EQ(codePage437ByteOf(point), std::optional<uint8_t>(static_cast<uint8_t>(byte)));
    }
    EXPECT_EQ(codePage437ByteOf(' '), std::optional<uint8_t>(0x20));
    EXPECT_EQ(codePage437ByteOf(0x20AC), std::nullopt);  // the euro sign: not in the code page
}

}  // namespace
}  // namespace vorn
