#include "dos/name_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vorn::dos {
namespace {

// Byte order is what the directory's store and listing are kept in: bytes past 0x7F sort after
// ASCII, and a name sorts before the longer names it begins.
TEST(NameList, SortsInByteOrderAndFindsEveryName) {
    std::vector<std::string> names = {"b.zip", "\xC3\xA9t\xC3\xA9.arj",    "A", "AB", "A\x80", "a",
                                      "Z",     "long name with blanks.zip"};
    // A name's length is held in a byte: around where that stops.
    for (size_t length : {254, 255, 256, 300}) names.push_back(std::string(length, 'm'));
    NameList list(names);
    list.sort();
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
            });
    });
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_EQ(list[i], expected[i]);
        EXPECT_EQ(std::strlen(list.c_str(i)), expected[i].size());
        EXPECT_EQ(list.find(expected[i]), i);
    }
    for (const char* missing : {"", "AA", "A\x81", "b.zi", "zz", "\xFF"}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(list.find(missing), list.size());
    }
}

TEST(NameList, KeepsTheOrderGivenUntilSorted) {
    NameList list = {"c", "a", "b"};
    EXPECT_EQ(std::vector<std::string_view>(list.begin(), list.end()),
              (std::vector<std::string_view>{"c", "a", "b"}));
    list.sort();
    list.shrinkToFit();
    EXPECT_EQ(std::vector<std::string_view>(list.begin(), list.end()),
              (std::vector<std::string_view>{"a", "b", "c"}));
    EXPECT_TRUE(NameList().empty());
    EXPECT_EQ(NameList().find("a"), 0u);
}

}  // namespace
}  // namespace vorn::dos
