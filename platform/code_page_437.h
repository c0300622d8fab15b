// Code page 437, the PC's character set, in both directions: the glyph each byte shows on a
// terminal (as UTF-8) and the byte a typed Unicode character stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn {

/// The UTF-8 form of the glyph a code page 437 byte shows (byte 0 as a blank, 1-31 and 127 as
/// their pictures). Never empty; at most three bytes.
std::string_view codePage437Glyph(uint8_t byte);

/// The code page 437 byte whose glyph is `codePoint`; nothing when the code page has none.
/// U+0020 gives 20h (not the blank that byte 0 shows as).
std::optional<uint8_t> codePage437ByteOf(uint32_t codePoint);

}  // namespace vorn
