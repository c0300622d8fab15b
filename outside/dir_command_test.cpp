#include "outside/dir_command.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/support/environment_setting.h"
#include "tests/support/run_program.h"

namespace vorn::interpreter {
namespace {

using testing::linesOf;

TEST(MatchesPattern, FollowsDosWildcards) {
    struct Case {
        const char* pattern;
        const char* base;
        const char* extension;
        bool matches;
    };
    const Case cases[] = {
        {"*.*", "FOO", "ZIP", true},
        {"*.*", "FOO", "", true},
        {"*", "FOO", "ZIP", true},
        {"*.*", ".", "", true},
        {"*.*", "..", "", true},
        {"*.ZIP", "FOO", "ZIP", true},
        {"*.zip", "FOO", "ZIP", true},
        {"*.ZIP", "FOO", "ARJ", false},
        {"*.ZIP", ".", "", false},
        {"F?O.*", "FOO", "ZIP", true},
        {"F?O.*", "FO", "ZIP", false},
        {"FO?.*", "FO", "ZIP", true},
        {"FOO", "FOO", "ZIP", true},
        {"FOO.", "FOO", "ZIP", false},
        {"FOO.", "FOO", "", true},
        {"F*X.*", "FOO", "Z", true},
        {"*.Z", "FOO", "ZIP", false},
        {"*.Z*", "FOO", "ZIP", true},
        {"LONGERNAME.ZIP", "LONGERNA", "ZIP", true},
        {"?", "AB", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.base + "." + c.extension);
        EXPECT_EQ(matchesPattern(c.pattern, c.base, c.extension), c.matches);
    }
}

TEST(GroupThousands, PutsCommasEveryThreeDigits) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {54645, "54,645"},
        {31457280, "31,457,280"},
        {18446744073709551615u, "18,446,744,073,709,551,615"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(groupThousands(value), text);
}

std::time_t localTime(int year, int month, int day, int hour, int minute) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_isdst = -1;
    return std::mktime(&when);
}

dos::DirectoryEntry entry(const char* base, const char* extension, uint64_t size, std::time_t when,
                          bool directory = false) {
    dos::DirectoryEntry made;
    made.name.setBase(base);
    made.name.setExtension(extension);
    made.size = size;
    made.modified = when;
    made.directory = directory;
    return made;
}

TEST(FormatListing, WritesTheColumnsOfTheListing) {
    // A fixed time zone, so that no daylight-saving gap meets a test time.
    testing::EnvironmentSetting utc("TZ", "UTC0");
    Listing listing;
    listing.drive = 'C';
    listing.directory = "C:\\BBS\\FILES";
    listing.serial = 0x1A2B3C4D;
    listing.bytesFree = 10432512;
    listing.entries = {entry("COMMAND", "COM", 54645, localTime(1994, 5, 31, 6, 22)),
                       entry("LOGO", "TXT", 1204, localTime(1996, 8, 30, 11, 4)),
                       entry("BIGARC", "ZIP", 31457280, localTime(1996, 12, 24, 22, 10)),
                       entry("DOS", "", 0, localTime(1995, 12, 15, 17, 7), true),
                       entry(".", "", 0, localTime(1996, 8, 26, 8, 25), true),
                       entry("NOON", "", 7, localTime(2000, 1, 2, 12, 0)),
                       entry("MIDNIGHT", "", 0, localTime(2009, 10, 11, 0, 59))};
    std::vector<std::string> expected = {
        "",
        " Volume in drive C has no label",
        " Volume Serial Number is 1A2B-3C4D",
        " Directory of C:\\BBS\\FILES",
        "",
        "COMMAND  COM        54,645 05-31-94   6:22a",
        "LOGO     TXT         1,204 08-30-96  11:04a",
        "BIGARC   ZIP    31,457,280 12-24-96  10:10p",
        "DOS          <DIR>         12-15-95   5:07p",
        ".            <DIR>         08-26-96   8:25a",
        "NOON                     7 01-02-00  12:00p",
        "MIDNIGHT                 0 10-11-09  12:59a",
        "        7 file(s)     31,513,136 bytes",
        "                      10,432,512 bytes free",
    };
    EXPECT_EQ(linesOf(formatListing(listing)), expected);

    listing.entries.clear();
    std::vector<std::string> empty(expected.begin(), expected.begin() + 5);
    empty.push_back("File not found");
    EXPECT_EQ(linesOf(formatListing(listing)), empty);
}

TEST(FormatListing, KeepsTheBlankBeforeTheFootersTotal) {
    testing::EnvironmentSetting utc("TZ", "UTC0");
    struct Case {
        std::vector<uint64_t> sizes;
        const char* footer;
    };
    const Case cases[] = {
        {{1, 2, 3}, "        3 file(s)              6 bytes"},
        {{99999999999ull}, "        1 file(s) 99,999,999,999 bytes"},
        {{100000000000ull}, "        1 file(s)   100000000000 bytes"},
        {{393705335466ull, 393705335467ull, 393705335467ull},
         "        3 file(s)  1181116006400 bytes"},
        {{99999999999999ull}, "        1 file(s) 99999999999999 bytes"},
        {{100000000000000ull}, "        1 file(s)   97656250000K bytes"},
        {{18446744073709551615ull}, "        1 file(s)   17179869183G bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.footer);
        Listing listing;
        for (uint64_t size : c.sizes) listing.entries.push_back(entry("BIG", "ZIP", size, 0));
        std::vector<std::string> lines = linesOf(formatListing(listing));
        ASSERT_GE(lines.size(), 2u);
        const std::string& footer = lines[lines.size() - 2];
        EXPECT_EQ(footer, c.footer);
        ASSERT_GE(footer.size(), 18u);
        EXPECT_EQ(footer.substr(9, 9), " file(s) ");
    }
}
// A large directory's listing goes out in pieces, which make up the text whole; a write that
// fails stops it.
TEST(WriteListing, HandsOnTheWholeTextInPiecesAndStopsAtAFailedWrite) {
    testing::EnvironmentSetting utc("TZ", "UTC0");
    Listing listing;
    listing.directory = "C:\\LOGO";
    for (int i = 0; i < 5000; ++i)
        listing.entries.push_back(entry("A", "ZIP", static_cast<uint64_t>(i), 0));
    const std::string whole = formatListing(listing);
    ASSERT_EQ(linesOf(whole).size(), 5u + 5000u + 2u);

    std::vector<std::string> pieces;
    EXPECT_TRUE(writeListing(listing, [&pieces](std::string_view piece) {
        pieces.emplace_back(piece);
        return true;
    }));
    EXPECT_GT(pieces.size(), 2u);
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    EXPECT_EQ(joined, whole);

    size_t calls = 0;
    EXPECT_FALSE(writeListing(listing, [&calls](std::string_view) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2u);
}

}  // namespace
}  // namespace vorn::interpreter
