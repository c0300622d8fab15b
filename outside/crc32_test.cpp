#include "outside/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace vorn {
namespace {

uint32_t bitwiseCrc32(const std::string& data) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        c ^= byte;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

TEST(Crc32, MatchesTheStandardCheckValues) {
    struct Case {
        const char* text;
        uint32_t crc;
    };
    for (Case c : {Case{"", 0}, Case{"a", 0xE8B7BE43}, Case{"abc", 0x352441C2},
                   Case{"123456789", 0xCBF43926},
                   Case{"The quick brown fox jumps over the lazy dog", 0x414FA339}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(crc32(c.text, std::strlen(c.text)), c.crc);
    }
}

TEST(Crc32, AgreesWithABitwiseCrcAtEveryLengthAndAlignmentAndWhenContinued) {
    std::mt19937 random(7);
    std::string data(300, '\0');
    for (char& byte : data) byte = static_cast<char>(random());
    for (size_t start = 0; start < 8; ++start) {
        for (size_t length = 0; start + length <= data.size(); length += 13) {
            std::string piece = data.substr(start, length);
            uint32_t whole = crc32(piece.data(), piece.size());
            ASSERT_EQ(whole, bitwiseCrc32(piece)) << start << "+" << length;
            size_t cut = length / 3;
            uint32_t first = crc32(piece.data(), cut);
            ASSERT_EQ(crc32(piece.data() + cut, length - cut, first), whole);
        }
    }
}

}  // namespace
}  // namespace vorn
