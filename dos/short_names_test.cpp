#include "dos/short_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace vorn::dos {
namespace {

bool validShortName(const std::string& name) {
    static const std::regex shape(
        R"([A-Z0-9$%'\-_@~!(){}^#&`]{1,8}(\.[A-Z0-9$%'\-_@~!(){}^#&`]{1,3})?)");
    return std::regex_match(name, shape);
}

std::vector<std::string> shortTexts(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::vector<std::string> texts;
    for (const ShortName& name : shortNamesOf(names)) texts.push_back(name.text());
    return texts;
}

TEST(ShortNames, FollowTheAliasRules) {
    struct Case {
        std::vector<std::string> names;  // in byte order
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"My Long File.txt"}, {"MYLONG~1.TXT"}},
        {{"thisisatest"}, {"THISIS~1"}},
        {{"hot+cold.zip"}, {"HOT_CO~1.ZIP"}},
        {{"alain.knaff"}, {"ALAIN~1.KNA"}},
        {{"a.b.c.d"}, {"ABC~1.D"}},
        {{".hidden"}, {"HIDDEN~1"}},
        {{"Program Files", "Program Stuff"}, {"PROGRA~1", "PROGRA~2"}},
        {{"ab[c]d=e;f.txt"}, {"AB_C_D~1.TXT"}},
        {{"x y.z"}, {"XY~1.Z"}},
        {{"Longfilename1.arj", "Longfilename2.arj", "Longfilename3.arj", "Longfilename4.arj",
          "Longfilename5.arj", "Longfilename6.arj"},
         {"LONGFI~1.ARJ", "LONGFI~2.ARJ", "LONGFI~3.ARJ", "LONGFI~4.ARJ", "LONGFI~5.ARJ",
          "LONGFI~6.ARJ"}},
        {{"Smith, John.zip"}, {"SMITH_~1.ZIP"}},
        {{"readme.txt"}, {"README.TXT"}},
        {{"README.TXT"}, {"README.TXT"}},
        // The exact upper-case name keeps itself, whatever the order.
        {{"FOO.ZIP", "Foo.zip"}, {"FOO.ZIP", "FOO~1.ZIP"}},
        {{"FOO.ZIP", "foo.zip"}, {"FOO.ZIP", "FOO~1.ZIP"}},
        // A real name that looks like an alias is not taken by an alias.
        {{"SMITH_~1.ZIP", "Smith, John.zip"}, {"SMITH_~1.ZIP", "SMITH_~2.ZIP"}},
        // Ten and more tails leave fewer base characters.
        {{"abcdefghij01", "abcdefghij02", "abcdefghij03", "abcdefghij04", "abcdefghij05",
          "abcdefghij06", "abcdefghij07", "abcdefghij08", "abcdefghij09", "abcdefghij10"},
         {"ABCDEF~1", "ABCDEF~2", "ABCDEF~3", "ABCDEF~4", "ABCDEF~5", "ABCDEF~6", "ABCDEF~7",
          "ABCDEF~8", "ABCDEF~9", "ABCDE~10"}},
        // Not ASCII: one "_" per UTF-8 character and per stray byte.
        {{"caf\xC3\xA9.zip"}, {"CAF_~1.ZIP"}},
        {{"\xFF\xFE.arj"}, {"__~1.ARJ"}},
        {{"a."}, {"A~1"}},
        {{" "}, {"_~1"}},
        // The bounds: an extension of four is cut to three, a base of nine to eight.
        {{"index.html"}, {"INDEX~1.HTM"}},
        {{"index.htm"}, {"INDEX.HTM"}},
        {{"abcdefgh.zip", "abcdefghi.zip"}, {"ABCDEFGH.ZIP", "ABCDEF~1.ZIP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.front());
        EXPECT_EQ(shortTexts(c.names), c.expected);
    }
}

TEST(ShortNames, KeepWhatWasGivenAndGiveNoHeldAlias) {
    struct Case {
        const char* name;
        std::vector<std::string> names;  // in byte order
        GivenAliases given;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a given tail stays though a lower one is free",
         {"Long name b.zip"},
         {{{"Long name b.zip", "LONGNA~2.ZIP"}}, {}},
         {"LONGNA~2.ZIP"}},
        {"a real name made later than the alias it spells claims one of its own",
         {"LONGNA~3.ZIP", "Long name c.zip"},
         {{{"Long name c.zip", "LONGNA~3.ZIP"}}, {}},
         {"LONGNA~1.ZIP", "LONGNA~3.ZIP"}},
        {"an exact name held for a name that is gone",
         {"PLAIN.ZIP"},
         {{}, {"PLAIN.ZIP"}},
         {"PLAIN~1.ZIP"}},
        {"a tail held for a name that is gone",
         {"Long name x.zip"},
         {{}, {"LONGNA~1.ZIP"}},
         {"LONGNA~2.ZIP"}},
        {"a name that differs only in case keeps the upper-case name given to it",
         {"PLAIN.ZIP", "plain.zip"},
         {{{"plain.zip", "PLAIN.ZIP"}}, {}},
         {"PLAIN~1.ZIP", "PLAIN.ZIP"}},
        {"a given alias of another basis is no alias of this name",
         {"Long name b.zip"},
         {{{"Long name b.zip", "OTHER~1.ZIP"}}, {}},
         {"LONGNA~1.ZIP"}},
        {"nor one of another extension",
         {"Long name b.zip"},
         {{{"Long name b.zip", "LONGNA~1.ARJ"}}, {}},
         {"LONGNA~1.ZIP"}},
        {"nor one in lower case", {"x y.z"}, {{{"x y.z", "xy~1.z"}}, {}}, {"XY~1.Z"}},
        {"nor a tail with a leading zero",
         {"abcdefghij01"},
         {{{"abcdefghij01", "ABCDE~01"}}, {}},
         {"ABCDEF~1"}},
        {"nor the basis itself for a name that was cut short",
         {"index.html"},
         {{{"index.html", "INDEX.HTM"}}, {}},
         {"INDEX~1.HTM"}},
        {"a tail of two digits leaves five base characters",
         {"abcdefghij10"},
         {{{"abcdefghij10", "ABCDE~10"}}, {}},
         {"ABCDE~10"}},
        {"one alias given twice: the second name claims anew",
         {"Long name a.zip", "Long name b.zip"},
         {{{"Long name a.zip", "LONGNA~1.ZIP"}, {"Long name b.zip", "LONGNA~1.ZIP"}}, {}},
         {"LONGNA~1.ZIP", "LONGNA~2.ZIP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> order(c.names.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::vector<std::string> texts;
        for (const ShortName& name : shortNamesOf(c.names, order, c.given))
            texts.push_back(name.text());
        EXPECT_EQ(texts, c.expected);
    }
}

// Many names of one basis, among names of others whose tails collide with theirs once the base
// is cut for two and three digits, an exact name and a held alias in their way: each name still
// takes the first tail free at its turn, as though every tail from ~1 up were tried again.
TEST(ShortNames, ManyNamesOfOneBasisTakeTheFirstFreeTailsInTurn) {
    std::vector<std::string> names;
    for (int i = 0; i < 1200; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "longname %04d.txt", i);
        names.push_back(name);
        // Basis LONGNAMX: from ~10 its tails are those of LONGNAME cut to five or four.
        if (i % 100 == 0) names.push_back("longnamx " + std::to_string(i) + ".txt");
    }
    names.push_back("LONGNA~3.TXT");
    std::sort(names.begin(), names.end());
    GivenAliases given;
    given.held.insert("LONGN~42.TXT");
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<ShortName> got = shortNamesOf(names, order, given);

    // The same claims made one by one the slow way.
    std::set<std::string> taken = given.held;
    taken.insert("LONGNA~3.TXT");
    std::set<std::string> seen;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        if (names[i] == "LONGNA~3.TXT") {
            EXPECT_EQ(got[i].text(), "LONGNA~3.TXT");
            continue;
        }
        std::string basis = names[i][7] == 'x' ? "LONGNAMX" : "LONGNAME";
        std::string expected;
        for (int n = 1; expected.empty(); ++n) {
            std::string tail = "~" + std::to_string(n);
            std::string candidate = basis.substr(0, 8 - tail.size()) + tail + ".TXT";
            if (taken.insert(candidate).second) expected = candidate;
        }
        EXPECT_EQ(got[i].text(), expected);
        EXPECT_TRUE(seen.insert(got[i].text()).second);
    }
}

TEST(ShortNames, AreValidAndUniqueForHostileNames) {
    std::vector<std::string> names = {"a b",
                                      "a<b",
                                      "a>b",
                                      "a|b",
                                      "a;b",
                                      "$HOME",
                                      "\"q\"",
                                      "'q'",
                                      "a,b,c",
                                      "line\nbreak",
                                      "-rf",
                                      "\xC3\x28",
                                      std::string(200, 'L'),
                                      "a*b?c",
                                      "x:y",
                                      "back\\slash",
                                      "tab\there",
                                      "a..b",
                                      "CON",
                                      "a~1",
                                      "A~1",
                                      "~",
                                      "\x01\x02",
                                      "UPPER",
                                      "upper",
                                      "Upper"};
    std::sort(names.begin(), names.end());
    std::set<std::string> seen;
    std::vector<ShortName> shortNames = shortNamesOf(names);
    ASSERT_EQ(shortNames.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(validShortName(shortNames[i].text())) << shortNames[i].text();
        EXPECT_TRUE(seen.insert(shortNames[i].text()).second) << shortNames[i].text();
    }
}

// What a directory's store carries over, worked out from its records and names alone.
TEST(CarriedOver, KeepsFittingAliasesHoldsGoneOnesForADayAndGivesThemBackToTheSameDosName) {
    const int64_t now = 1'700'000'000;
    // In byte order, as a directory's names are given.
    const std::vector<std::string> names = {"Long name a.zip", "PLAIN.ZIP", "long name z.zip"};
    const KeptAliases records = {
        {"Long name a.zip", "LONGNA~2.ZIP", 0},            // there, and its alias fits: kept
        {"PLAIN.ZIP", "OTHER~1.ZIP", 0},                   // there, of another basis: claims anew
        {"gone recently.arj", "GONERE~1.ARJ", now - 100},  // held from when it went
        {"gone long ago.arj", "GONELO~1.ARJ", now - kHeldSeconds},  // held long enough
        {"gone now.txt", "GONENO~1.TXT", 0},                        // found gone just now
        {"clock back.txt", "CLOCKB~1.TXT", now + 1000},             // gone "later" than now
        {"LONG NAME Z.ZIP", "LONGNA~1.ZIP", now - 5},               // the same DOS name made anew
    };
    GivenFor givenFor;
    std::vector<KeptAlias> held = carriedOver(records, names, now, givenFor);

    ASSERT_EQ(givenFor.size(), names.size());
    EXPECT_EQ(givenFor[0], "LONGNA~2.ZIP");
    EXPECT_EQ(givenFor[1].data(), nullptr);
    EXPECT_EQ(givenFor[2], "LONGNA~1.ZIP");
    const std::vector<KeptAlias> expectedHeld = {
        {"clock back.txt", "CLOCKB~1.TXT", now},
        {"gone now.txt", "GONENO~1.TXT", now},
        {"gone recently.arj", "GONERE~1.ARJ", now - 100},
    };
    EXPECT_EQ(held, expectedHeld);
}

TEST(CarriedOver, HoldsOnlyTheNewestGoneAliases) {
    const int64_t now = 1'700'000'000;
    KeptAliases records;
    for (size_t i = 0; i < kMostHeld + 5; ++i) {
        char name[32], alias[16];
        std::snprintf(name, sizeof name, "gone %05zu.txt", i);
        std::snprintf(alias, sizeof alias, "GONE~%zu.TXT", i + 1);
        records.push_back({name, alias, now - static_cast<int64_t>(i)});
    }
    GivenFor givenFor;
    std::vector<KeptAlias> held = carriedOver(records, {}, now, givenFor);
    ASSERT_EQ(held.size(), kMostHeld);
    EXPECT_EQ(held.front().name, "gone 00000.txt");
    EXPECT_EQ(held.back().name, "gone 01023.txt");
}

// From a store's records to the names shown, with no directory anywhere: what was kept stays,
// what is held is given to no one, and the rest claim in the order given.
TEST(ShortNames, AreWorkedOutFromTheNamesAndRecordsAlone) {
    const int64_t now = 1'700'000'000;
    const std::vector<std::string> names = {"Long name a.zip", "Long name b.zip",
                                            "Long name c.zip"};
    const KeptAliases records = {{"Long name a.zip", "LONGNA~2.ZIP", 0},
                                 {"Long name x.zip", "LONGNA~1.ZIP", now - 10}};
    GivenFor givenFor;
    std::vector<KeptAlias> stillHeld = carriedOver(records, names, now, givenFor);
    std::set<std::string> held;
    for (const KeptAlias& kept : stillHeld) held.insert(kept.alias);
    EXPECT_EQ(held, std::set<std::string>{"LONGNA~1.ZIP"});

    std::vector<std::string> texts;
    for (const ShortName& name : claimShortNames(names, {2, 1}, givenFor, held))
        texts.push_back(name.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"LONGNA~2.ZIP", "LONGNA~4.ZIP", "LONGNA~3.ZIP"}));
}
}  // namespace
}  // namespace vorn::dos
