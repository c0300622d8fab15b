#include "dos/dos_names.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dos/alias_store.h"
#include "tests/support/environment_setting.h"
#include "tests/support/scratch_directory.h"

namespace vorn::dos {
namespace {

namespace fs = std::filesystem;
using testing::EnvironmentSetting;
using testing::ScratchDirectory;

/// Changes the current directory for the life of the object.
class CurrentDirectory {
public:
    // The old directory is read in the initializer, before the body changes it. If the change
    // throws, the destructor does not run, and there is nothing to put back.
    explicit CurrentDirectory(const std::string& path) : old_(fs::current_path()) {
        fs::current_path(path);
    }
    // Destructors are noexcept by default and this call throws on failure, so the old directory
    // must still exist when the object goes. A local in a test body goes before the members of the
    // fixture do.
    ~CurrentDirectory() { fs::current_path(old_); }

private:
    fs::path old_;
};

// The expected home is read from the password entry of whoever runs the test, so no user name is
// fixed here. HOME missing and HOME empty must lead to the same result.
TEST(DriveRoot, WithoutHomeTheUsersPasswordEntryGivesTheHome) {
    EnvironmentSetting c("VORN_DRIVE_C", nullptr);
    EnvironmentSetting data("XDG_DATA_HOME", nullptr);
    // The cast gives both list elements the type const char*. A braced list of a bare nullptr and
    // "" has no single element type, and the loop would not compile.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(unset ? "empty HOME" : "no HOME");
        EnvironmentSetting home("HOME", unset);
        // getpwuid may return null, and what it returns can be overwritten by a later call. The
        // directory is therefore checked and copied into a string before driveRoot runs.
        const passwd* entry = ::getpwuid(::getuid());
        std::string expected = entry && entry->pw_dir && *entry->pw_dir ? entry->pw_dir : "/";
        EXPECT_EQ(driveRoot('C'), expected + "/.local/share/vorn/drive_c");
    }
}

// C, Z and Q start out unset, so that the defaults are seen whatever the caller's environment
// holds. The explicit mappings come last, since from there on they hide the defaults.
TEST(DriveRoot, FollowsTheEnvironment) {
    EnvironmentSetting c("VORN_DRIVE_C", nullptr);
    EnvironmentSetting z("VORN_DRIVE_Z", nullptr);
    EnvironmentSetting q("VORN_DRIVE_Q", nullptr);
    EnvironmentSetting home("HOME", "/home/someone");
    {
        EnvironmentSetting data("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(driveRoot('C'), "/home/someone/.local/share/vorn/drive_c");
        EXPECT_EQ(driveRoot('c'), "/home/someone/.local/share/vorn/drive_c");
    }
    {
        // The slash at the end must not be doubled in the result.
        EnvironmentSetting data("XDG_DATA_HOME", "/data/");
        EXPECT_EQ(driveRoot('C'), "/data/vorn/drive_c");
    }
    {
        // A relative XDG_DATA_HOME is to be ignored.
        EnvironmentSetting data("XDG_DATA_HOME", "relative");
        EXPECT_EQ(driveRoot('C'), "/home/someone/.local/share/vorn/drive_c");
    }
    // Of the letters tried here without a mapping, C and Z have a default and Q has none. '1' is
    // no drive letter at all and gives nothing either.
    EXPECT_EQ(driveRoot('Z'), "/");
    EXPECT_EQ(driveRoot('Q'), std::nullopt);
    EXPECT_EQ(driveRoot('1'), std::nullopt);
    // A slash at the end of a mapping is dropped: "/srv/c/" is reported as "/srv/c".
    EnvironmentSetting mappedC("VORN_DRIVE_C", "/srv/c/");
    EnvironmentSetting mappedQ("VORN_DRIVE_Q", "/srv/q");
    EnvironmentSetting mappedZ("VORN_DRIVE_Z", "/srv/z");
    EXPECT_EQ(driveRoot('C'), "/srv/c");
    EXPECT_EQ(driveRoot('q'), "/srv/q");
    EXPECT_EQ(driveRoot('Z'), "/srv/z");
}

// Maps C: to a fresh tree with mixed-case names, a blank in a directory name, a hidden file, and
// two files that differ only in case. That pair needs a file system that tells case apart.
class ResolveTest : public ::testing::Test {
protected:
    ResolveTest() : drive_("VORN_DRIVE_C", root_.path().c_str()) {
        fs::create_directories(root_.path() + "/logo/Sub Dir");
        // The sizes matter to the listing test: four bytes here, one byte in the other files.
        root_.file("logo/MyLogo.doc", "logo");
        root_.file("logo/Sub Dir/inner.txt", "x");
        root_.file("Smith, John.zip", "x");
        root_.file("FOO.ZIP", "x");
        root_.file("Foo.zip", "x");
        root_.file(".hidden", "x");
    }
    std::string at(const std::string& name) const { return root_.path() + "/" + name; }

    // Must stay declared before drive_. Members are built in this order whatever the initializer
    // list says, and drive_ is built from this directory's path.
    ScratchDirectory root_;
    EnvironmentSetting drive_;
};

TEST_F(ResolveTest, FindsExistingFilesByAnyCaseAndAlias) {
    struct Case {
        const char* dosName;
        std::string expected;
    };
    // With both FOO.ZIP and Foo.zip there, a name spelled exactly as on disk finds that very file,
    // while "foo.zip", which matches neither spelling, must give FOO.ZIP. Going up stops at the
    // drive's root: from LOGO the first ".." reaches it and the next two stay there. A hidden file
    // can be resolved by name although listings leave it out.
    const Case cases[] = {
        {"C:\\LOGO\\MYLOGO.DOC", at("logo/MyLogo.doc")},
        {"c:/logo/mylogo.doc", at("logo/MyLogo.doc")},
        {"C:\\\\LOGO\\\\MyLogo.doc", at("logo/MyLogo.doc")},
        {"C:\\LOGO\\SUBDIR~1\\INNER.TXT", at("logo/Sub Dir/inner.txt")},
        {"C:\\logo\\sub dir\\INNER.TXT", at("logo/Sub Dir/inner.txt")},
        {"C:\\SMITH_~1.ZIP", at("Smith, John.zip")},
        {"C:\\FOO.ZIP", at("FOO.ZIP")},
        {"C:\\Foo.zip", at("Foo.zip")},
        {"C:\\foo.zip", at("FOO.ZIP")},
        {"C:\\FOO~1.ZIP", at("Foo.zip")},
        {"C:\\.HIDDEN", at(".hidden")},
        {"C:\\LOGO\\..\\..\\..\\FOO.ZIP", at("FOO.ZIP")},
        {"C:\\LOGO\\.\\MYLOGO.DOC", at("logo/MyLogo.doc")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dosName);
        Resolution found = resolve(c.dosName);
        EXPECT_EQ(found.error, ResolveError::none);
        EXPECT_TRUE(found.exists);
        EXPECT_EQ(found.path, c.expected);
    }
}

// Besides the kind of error, this checks the path reported for a missing name: components that
// were found take their spelling on disk, the rest stays as typed. LOGO\NO\SUB\X.DOC gives
// logo/NO/SUB/X.DOC.
TEST_F(ResolveTest, NamesWhatIsMissing) {
    struct Case {
        // A std::string rather than a C string, because one case has a zero byte inside the name.
        std::string dosName;
        ResolveError error;
        // Empty when the case makes no claim about the path; the loop then skips that check.
        std::string path;
        char unsetDrive = 0;
    };
    EnvironmentSetting unsetQ("VORN_DRIVE_Q", nullptr);
    // The length 12 in the last case counts ten characters of C:\FOO.ZIP, the zero byte and the X.
    // Cut at the zero byte, the name would be that of an existing file, so the whole name has to
    // be looked at. "1:" is not a drive letter, so no unset drive is reported for it, unlike "Q:"
    // and "q:", which both report 'Q'.
    const Case cases[] = {
        {"C:\\LOGO\\New File.doc", ResolveError::fileNotFound, at("logo/New File.doc")},
        {"C:\\NOWHERE\\MYLOGO.DOC", ResolveError::pathNotFound, at("NOWHERE/MYLOGO.DOC")},
        {"C:\\LOGO\\NO\\SUB\\X.DOC", ResolveError::pathNotFound, at("logo/NO/SUB/X.DOC")},
        {"C:\\FOO.ZIP\\X", ResolveError::pathNotFound, at("FOO.ZIP/X")},
        {"C:\\FOO.ZIP\\", ResolveError::pathNotFound, ""},
        {"Q:\\X", ResolveError::pathNotFound, "", 'Q'},
        {"q:x", ResolveError::pathNotFound, "", 'Q'},
        {"1:\\X", ResolveError::pathNotFound, ""},
        {"", ResolveError::fileNotFound, ""},
        {std::string("C:\\FOO.ZIP\0X", 12), ResolveError::fileNotFound, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dosName);
        Resolution found = resolve(c.dosName);
        EXPECT_EQ(found.error, c.error);
        EXPECT_EQ(found.unsetDrive, c.unsetDrive);
        EXPECT_FALSE(found.exists);
        if (!c.path.empty()) {
            EXPECT_EQ(found.path, c.path);
        }
    }
}

TEST_F(ResolveTest, WorksFromTheCurrentDirectory) {
    // Puts the process inside the directory that C: maps to, one level below its root.
    CurrentDirectory here(at("logo"));
    // Relative names give relative paths, with no "./" in front. A drive letter with no separator
    // after it, as in the next check, also starts from the current directory.
    EXPECT_EQ(resolve("MYLOGO.DOC").path, "MyLogo.doc");
    EXPECT_EQ(resolve("C:MYLOGO.DOC").path, "MyLogo.doc");
    EXPECT_EQ(resolve("..\\FOO~1.ZIP").path, "../Foo.zip");
    // A leading separator with no drive starts from a root instead. The paths are compared in
    // canonical form since the same file may be reached by another spelling, and canonical throws
    // if the file does not exist.
    Resolution fromRoot = resolve("\\SMITH_~1.ZIP");
    EXPECT_EQ(fs::canonical(fromRoot.path), fs::canonical(at("Smith, John.zip")));
    Resolution fresh = resolve("work.wrk");
    EXPECT_EQ(fresh.error, ResolveError::fileNotFound);
    EXPECT_EQ(fresh.path, "work.wrk");
}

TEST_F(ResolveTest, ListsEntriesUnderShortNamesWithTheDotsBelowTheRoot) {
    std::vector<DirectoryEntry> top = listDirectory(root_.path()).entries;
    std::vector<std::string> names;
    for (const DirectoryEntry& entry : top) names.push_back(entry.name.text());
    EXPECT_EQ(names, (std::vector<std::string>{"FOO.ZIP", "FOO~1.ZIP", "SMITH_~1.ZIP", "LOGO"}));
    EXPECT_TRUE(top.back().directory);
    EXPECT_EQ(top.front().size, 1u);

    std::vector<DirectoryEntry> logo = listDirectory(at("logo")).entries;
    ASSERT_EQ(logo.size(), 4u);
    EXPECT_EQ(logo[0].name.text(), ".");
    EXPECT_EQ(logo[1].name.text(), "..");
    EXPECT_EQ(logo[2].name.text(), "MYLOGO.DOC");
    EXPECT_EQ(logo[2].size, 4u);
    EXPECT_EQ(logo[3].name.text(), "SUBDIR~1");
}

TEST_F(ResolveTest, GivesOneListedNamesShortNameAndNoneForWhatIsNotListed) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {at("Foo.zip"), "FOO~1.ZIP"},        {at("Smith, John.zip"), "SMITH_~1.ZIP"},
        {at("logo/Sub Dir"), "SUBDIR~1"},    {at("logo/Sub Dir/inner.txt"), "INNER.TXT"},
        {at(".hidden"), std::nullopt},       {at("missing.zip"), std::nullopt},
        {at("nowhere/x.zip"), std::nullopt},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        std::optional<ShortName> got = listedShortName(path);
        EXPECT_EQ(got ? std::optional<std::string>(got->text()) : std::nullopt, expected);
    }
    // Relative to the current directory, as the listing of "." shows it.
    CurrentDirectory here(root_.path());
    std::optional<ShortName> relative = listedShortName("Foo.zip");
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->text(), "FOO~1.ZIP");
}

// Run in steps, because each new drive setting changes which mapped root holds the same directory.
TEST_F(ResolveTest, GivesDosPathsThroughTheDriveThatHoldsThem) {
    EXPECT_EQ(dosPathOf(root_.path()), "C:\\");
    EXPECT_EQ(dosPathOf(at("logo/Sub Dir")), "C:\\LOGO\\SUBDIR~1");
    // Now both C: and D: hold the directory, and D: wins because its root is the longer match. The
    // path starts anew at that root, so LOGO no longer appears in it.
    EnvironmentSetting inner("VORN_DRIVE_D", at("logo").c_str());
    EXPECT_EQ(dosPathOf(at("logo/Sub Dir")), "D:\\SUBDIR~1");
    // With C: moved elsewhere, no drive but Z: holds "/", while the logo directory is still
    // reached through D:.
    EnvironmentSetting unmapped("VORN_DRIVE_C", "/nonexistent-vorn-drive");
    EXPECT_EQ(dosPathOf("/"), "Z:\\");
    EXPECT_EQ(dosPathOf(at("logo")), "D:\\");
}

// Listings give a hidden directory no alias, yet a DOS path through it needs a short name.
// ".secret dir" loses its dot and blank, and SECRETDIR is cut to six characters for the tail:
// SECRET~1.
TEST(DosPath, ShowsHiddenDirectoriesInShortCharacters) {
    ScratchDirectory root;
    fs::create_directories(root.path() + "/.secret dir");
    EnvironmentSetting drive("VORN_DRIVE_C", root.path().c_str());
    EXPECT_EQ(dosPathOf(root.path() + "/.secret dir"), "C:\\SECRET~1");
}

// A large store is written in pieces, which make up its text whole; a write that fails stops it.
TEST(AliasRecords, AreWrittenInPiecesThatMakeUpTheWholeText) {
    AliasRecords records;
    records.directory = "/srv/many";
    for (int i = 0; i < 5000; ++i) {
        std::string number = std::to_string(i);
        records.aliases.push_back(
            {"long name " + number + ".zip", "L~" + std::to_string(i + 1) + ".ZIP", 0});
    }
    const std::string whole = formatAliasRecords(records);
    std::vector<std::string> pieces;
    EXPECT_TRUE(writeAliasRecords(records, [&pieces](std::string_view piece) {
        pieces.emplace_back(piece);
        return true;
    }));
    EXPECT_GT(pieces.size(), 2u);
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    EXPECT_EQ(joined, whole);
    std::optional<AliasRecords> read = parseAliasRecords(joined);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->aliases, records.aliases);

    size_t calls = 0;
    EXPECT_FALSE(writeAliasRecords(records, [&calls](std::string_view) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2u);
}

// A store is read a piece at a time: records of every length, the longest names among them,
// fall across the pieces' edges and come out as they went in.
TEST(AliasRecords, AreReadAPieceAtATimeAsTheyWereWritten) {
    AliasRecords records;
    records.directory = "/srv/many";
    for (int i = 0; i < 3000; ++i) {
        std::string name = "name " + std::to_string(i);
        if (i % 5 == 0) name += "\nline";
        if (i % 50 == 0) name += std::string(PATH_MAX - name.size(), 'x');  // the longest
        records.aliases.add(name, "N~" + std::to_string(i + 1), i % 7 == 0 ? 1700000000 + i : 0);
    }
    const std::string text = formatAliasRecords(records);
    ASSERT_GT(text.size(), 4u * 64 * 1024);
    std::optional<AliasRecords> read = parseAliasRecords(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->directory, records.directory);
    EXPECT_EQ(read->aliases, records.aliases);

    // A read that fails gives no records, never some of them: even where what was read before
    // it ends with a whole record. A run of equal lines, the first made longer until a line
    // ends where the third piece of a reading begins, puts a record's end there.
    std::string even;
    for (size_t longer = 0; even.empty() || even.compare(2 * 64 * 1024 - 1, 3, "\nN~") != 0;
         ++longer) {
        ASSERT_LT(longer, 100u);
        AliasRecords lines{"/srv/even", {}};
        for (int i = 0; i < 8000; ++i)
            lines.aliases.add(
                "line " + std::string(i == 0 ? longer : 0, '-') + std::to_string(10000 + i),
                "N~" + std::to_string(10000 + i), 0);
        even = formatAliasRecords(lines);
    }
    ASSERT_TRUE(parseAliasRecords(even));
    for (uint64_t failAt : {uint64_t{0}, uint64_t{2 * 64 * 1024}, uint64_t{even.size() - 1}}) {
        SCOPED_TRACE(failAt);
        EXPECT_FALSE(readAliasRecords(
            [&](uint64_t offset, char* into, size_t size) -> std::optional<size_t> {
                // The read that would reach the fault fails, whatever it got before it.
                if (offset + size > failAt) return std::nullopt;
                size_t count = std::min<size_t>(size, even.size() - offset);
                std::memcpy(into, even.data() + offset, count);
                return count;
            }));
    }
    // Nor does a text that is not the same at its second reading.
    int readings = 0;
    const std::string shorter =
        formatAliasRecords(AliasRecords{records.directory, {{"name 0", "N~1", 1700000000}}});
    EXPECT_FALSE(
        readAliasRecords([&](uint64_t offset, char* into, size_t size) -> std::optional<size_t> {
            if (offset == 0) ++readings;
            const std::string& now = readings == 1 ? text : shorter;
            size_t from = std::min<size_t>(offset, now.size());
            size_t count = std::min(size, now.size() - from);
            std::memcpy(into, now.data() + from, count);
            return count;
        }));
    EXPECT_EQ(readings, 2);
}

// Only a gone name has a time, and the records keep those times apart from the rest: each
// stays with its record when others are set, cleared or set anew, and through the text.
TEST(AliasRecords, KeepEachGoneTimeWithItsRecord) {
    AliasRecords records;
    records.directory = "/srv";
    for (int i = 0; i < 6; ++i)
        records.aliases.add("name " + std::to_string(i), "NAME~" + std::to_string(i + 1),
                            i % 2 == 0 ? 0 : 1700000000 + i);
    records.aliases.setGoneSince(0, 5);   // a time where there was none
    records.aliases.setGoneSince(1, 0);   // none where there was one
    records.aliases.setGoneSince(3, 42);  // another time
    records.aliases.setGoneSince(4, 0);   // none where there was none
    const int64_t expected[] = {5, 0, 0, 42, 0, 1700000005};
    for (const AliasRecords& seen : {records, *parseAliasRecords(formatAliasRecords(records))}) {
        ASSERT_EQ(seen.aliases.size(), 6u);
        for (size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(seen.aliases[i].name, "name " + std::to_string(i));
            EXPECT_EQ(seen.aliases[i].goneSince, expected[i]);
        }
    }
}

TEST(AliasRecords, KeepEveryByteOfANameAndRefuseWhatIsMalformed) {
    AliasRecords records;
    records.directory = "/srv/odd dir\nwith a line end";
    records.aliases = {{"A B.ZIP", "AB~1.ZIP", 0},
                       {"line\nbreak 12:3", "LINEBR~1", 1700000000},
                       {"caf\xC3\xA9 \t.zip", "CAF_~1.ZIP", 0},
                       {std::string(255, 'n') + ".nnn", "NNNNNN~1.NNN", 1}};
    std::optional<AliasRecords> read = parseAliasRecords(formatAliasRecords(records));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->directory, records.directory);
    EXPECT_EQ(read->aliases, records.aliases);

    const std::string header = "vorn-aliases 1 4:/srv\n";
    const std::pair<const char*, std::string> malformed[] = {
        {"another header", "vorn-aliases 2 4:/srv\n"},
        {"a name cut short", header + "AB~1.ZIP 0 9:A B.ZIP\n"},
        {"no line end", header + "AB~1.ZIP 0 7:A B.ZIP"},
        {"an alias in lower case", header + "ab~1.zip 0 7:A B.ZIP\n"},
        {"an alias that is no 8.3 name", header + "ABCDEFGHI.ZIP 0 7:A B.ZIP\n"},
        {"a hidden name", header + "HIDDEN~1 0 7:.hidden\n"},
        {"a name with a slash", header + "A_B 0 3:a/b\n"},
        {"a name twice", header + "AB~1.ZIP 0 7:A B.ZIP\nAB~2.ZIP 0 7:A B.ZIP\n"},
        {"an alias twice", header + "AB~1.ZIP 0 7:A B.ZIP\nAB~1.ZIP 0 7:A_B.ZIP\n"},
        {"a name twice, apart",
         header + "AB~1.ZIP 0 7:A B.ZIP\nAB~2.ZIP 0 7:A C.ZIP\nAB~3.ZIP 0 7:A B.ZIP\n"},
        {"an alias twice, apart",
         header + "AB~1.ZIP 0 7:A B.ZIP\nAB~2.ZIP 0 7:A C.ZIP\nAB~1.ZIP 0 7:A D.ZIP\n"},
        {"a time that is no number", header + "AB~1.ZIP x 7:A B.ZIP\n"},
    };
    for (const auto& [name, text] : malformed) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(parseAliasRecords(text));
    }
}

/// Whether `records` hold `expected`, record for record, told field by field.
void expectRecords(const KeptAliases& records, const std::vector<KeptAlias>& expected) {
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].name, expected[i].name);
        EXPECT_EQ(records[i].alias, expected[i].alias);
        EXPECT_EQ(records[i].goneSince, expected[i].goneSince);
    }
}

// Records read from a text hold what it says: a name of any byte but '/' and NUL, an alias as
// far before its name as the numbers allow, the longest names, names that begin with their
// alias, and records added after those read.
TEST(AliasRecords, ReadFromTextGiveEachRecordItsOwnBytes) {
    std::string everyByte;
    for (int c = 1; c < 256; ++c)
        if (c != '/') everyByte += static_cast<char>(c);
    const std::string longest(PATH_MAX, 'x');
    std::string text = "vorn-aliases 1 4:/srv\n";
    text += "A 0 " + std::to_string(everyByte.size()) + ":" + everyByte + "\n";
    // The widest numbers there are: 18 digits each, the alias 51 bytes before its name.
    text += "ABCDEFGH.ZIP 999999999999999999 000000000000000007:a b.zip\n";
    text += "LONG 1 " + std::to_string(longest.size()) + ":" + longest + "\n";
    text += "B 2 1:A\n";
    // Names that are their own alias, or begin with it, or with a part of it.
    text += "SELF.ZIP 0 8:SELF.ZIP\nSELF 3 12:SELFISH NAME\nSELF.Z 4 3:SEL\n";
    std::vector<KeptAlias> expected = {
        {everyByte, "A", 0},         {"a b.zip", "ABCDEFGH.ZIP", 999999999999999999},
        {longest, "LONG", 1},        {"A", "B", 2},
        {"SELF.ZIP", "SELF.ZIP", 0}, {"SELFISH NAME", "SELF", 3},
        {"SEL", "SELF.Z", 4}};
    std::optional<AliasRecords> read = parseAliasRecords(std::string_view(text));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->directory, "/srv");
    expectRecords(read->aliases, expected);
    std::optional<AliasRecords> moved = parseAliasRecords(std::string(text));
    ASSERT_TRUE(moved);
    expectRecords(moved->aliases, expected);

    // Records added later go after those read, in a buffer that may move.
    const std::string longestInCode(65535, 'y');
    for (int i = 0; i < 200; ++i) {
        std::string name = "more " + std::to_string(i);
        moved->aliases.add(name, "M", i);
        expected.push_back({name, "M", i});
    }
    moved->aliases.add(longestInCode, "LONGEST", 3);
    expected.push_back({longestInCode, "LONGEST", 3});
    expectRecords(moved->aliases, expected);

    // Made in code, the first alias starts the buffer.
    const std::vector<KeptAlias> inCode = {
        {longestInCode, "Y", 0},         {"", "", 5},          {"z", "Z.Z", 6},
        {"SELF.ZIP", "SELF.ZIP", 7},     {"SEL", "SELF.Z", 8}, {"SELFISH", "SELF", 9},
        {"SELF.ZIP.ZIP", "SELF.ZIP", 10}};
    KeptAliases made;
    for (const KeptAlias& record : inCode) made.add(record.name, record.alias, record.goneSince);
    expectRecords(made, inCode);

    const std::string header = "vorn-aliases 1 4:/srv\n";
    const std::pair<const char*, std::string> refused[] = {
        {"a name longer than a path can be", header + "LONG 1 " + std::to_string(PATH_MAX + 1) +
                                                 ":" + std::string(PATH_MAX + 1, 'x') + "\n"},
        {"a name with NUL", header + "A 0 3:a" + std::string(1, '\0') + "b\n"},
        {"a number of 19 digits", header + "A 0 0000000000000000001:a\n"},
    };
    for (const auto& [name, bad] : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(parseAliasRecords(bad));
    }
}

/// A directory of archives whose aliases are kept in a state directory of the test's own.
class KeptAliasTest : public ::testing::Test {
protected:
    // The variable is set from state.path(), which works because state is declared before state_.
    // With a new directory for each test, no alias from an earlier run can affect the tails
    // expected.
    KeptAliasTest() : state_("XDG_STATE_HOME", state.path().c_str()) {}

    /// The 8.3 names a listing of `directory` shows, by name on disk.
    static std::map<std::string, std::string> listed(const std::string& directory) {
        std::map<std::string, std::string> shown;
        std::vector<DirectoryEntry> entries = listDirectory(directory).entries;
        for (const fs::directory_entry& file : fs::directory_iterator(directory)) {
            std::string name = file.path().filename().string();
            if (name[0] == '.') continue;
            std::optional<ShortName> alias = listedShortName(file.path().string());
            EXPECT_TRUE(alias) << name;
            if (!alias) continue;
            // The look-up of one name gives what the listing shows.
            EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                    [&](const DirectoryEntry& entry) {
                                        return entry.name.text() == alias->text();
                                    }),
                      1)
                << name;
            shown[name] = alias->text();
        }
        return shown;
    }
    /// The one store file the state directory holds; its path.
    std::string storeFile() const {
        std::vector<std::string> names = testing::namesIn(aliasStoreDirectory());
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? "" : aliasStoreDirectory() + "/" + names.front();
    }

    ScratchDirectory state;
    ScratchDirectory root;

private:
    EnvironmentSetting state_;
};

TEST_F(KeptAliasTest, AnAliasOfANameThatIsGoneIsHeldForADay) {
    root.file("Long name a.zip", "a");
    root.file("Long name b.zip", "b");
    // Two names made in the same moment may take their tails in either order.
    std::map<std::string, std::string> first = listed(root.path());
    const std::string aliasOfA = first["Long name a.zip"];
    EXPECT_EQ(std::set<std::string>({aliasOfA, first["Long name b.zip"]}),
              (std::set<std::string>{"LONGNA~1.ZIP", "LONGNA~2.ZIP"}));
    fs::remove(root / "Long name a.zip");
    root.file("Long name c.zip", "c");
    std::map<std::string, std::string> later = listed(root.path());
    EXPECT_EQ(later["Long name b.zip"], first["Long name b.zip"]);
    EXPECT_EQ(later["Long name c.zip"], "LONGNA~3.ZIP");
    Resolution gone = resolve(root / aliasOfA);
    EXPECT_FALSE(gone.exists);
    EXPECT_EQ(gone.error, ResolveError::fileNotFound);

    // A day and more after the name was found gone, its alias is free again.
    std::optional<AliasRecords> records = parseAliasRecords(testing::readFile(storeFile()));
    ASSERT_TRUE(records);
    for (size_t i = 0; i < records->aliases.size(); ++i)
        if (int64_t since = records->aliases[i].goneSince; since != 0)
            records->aliases.setGoneSince(i, since - 25 * 60 * 60);
    testing::writeFile(storeFile(), formatAliasRecords(*records));
    root.file("Long name d.zip", "d");
    std::map<std::string, std::string> dayAfter = listed(root.path());
    EXPECT_EQ(dayAfter["Long name d.zip"], aliasOfA);
    EXPECT_EQ(dayAfter["Long name c.zip"], "LONGNA~3.ZIP");
}

TEST_F(KeptAliasTest, TheSameDosNameMadeAnewTakesItsAliasBack) {
    root.file("Long name a.zip", "a");
    root.file("Long name b.zip", "b");
    root.file("plain.zip", "p");
    // Two names made in the same moment may take their tails in either order.
    std::map<std::string, std::string> first = listed(root.path());
    fs::remove(root / "Long name a.zip");
    fs::remove(root / "plain.zip");
    // Listed for its effect, not its result: the two names are found gone here, before files with
    // the same DOS names are made.
    listed(root.path());
    // Made before the upper-case name so that it claims earlier by age. It must still go to ~3,
    // since the alias of the removed file is kept for a name equal to it but for case.
    root.file("Long name z.zip", "z");
    root.file("LONG NAME A.ZIP", "A");
    root.file("PLAIN.ZIP", "P");
    std::map<std::string, std::string> again = listed(root.path());
    EXPECT_EQ(again["LONG NAME A.ZIP"], first["Long name a.zip"]);
    EXPECT_EQ(again["PLAIN.ZIP"], "PLAIN.ZIP");
    EXPECT_EQ(again["Long name z.zip"], "LONGNA~3.ZIP");
}

TEST_F(KeptAliasTest, TheListedDirectoryIsLeftAloneAndAGoneDirectorysStoreGoesWithTheNextNewOne) {
    fs::create_directory(root / "gone");
    fs::create_directory(root / "kept");
    fs::create_directory(root / "new");
    for (const char* directory : {"gone", "kept", "new"})
        root.file(std::string(directory) + "/Long name.zip", "a");
    listed(root / "gone");
    EXPECT_EQ(testing::namesIn(root / "gone"), (std::vector<std::string>{"Long name.zip"}));
    const std::vector<std::string> goneStore = testing::namesIn(aliasStoreDirectory());
    ASSERT_EQ(goneStore.size(), 1u);
    listed(root / "kept");
    fs::remove_all(root / "gone");
    listed(root / "new");
    std::vector<std::string> left = testing::namesIn(aliasStoreDirectory());
    EXPECT_EQ(left.size(), 2u);
    EXPECT_EQ(std::count(left.begin(), left.end(), goneStore[0]), 0);
    EXPECT_EQ(listed(root / "kept")["Long name.zip"], "LONGNA~1.ZIP");
}

// The store's directory a link to a directory of the user's own files: of all it holds, only
// the stores of directories that are gone, and a copy a killed writer left, are removed.
TEST_F(KeptAliasTest, TheCleanUpRemovesOnlyStoresOfGoneDirectories) {
    ScratchDirectory elsewhere;
    fs::create_directories(state / "vorn");
    fs::create_directory_symlink(elsewhere.path(), state / "vorn/aliases");
    ASSERT_EQ(aliasStoreDirectory(), state / "vorn/aliases");

    fs::create_directory(root / "gone");
    root.file("gone/Long name.zip", "a");
    listed(root / "gone");
    const std::vector<std::string> stores = testing::namesIn(elsewhere.path());
    ASSERT_EQ(stores.size(), 1u);
    const std::string goneStore = stores[0];
    const std::string storeText = testing::readFile(elsewhere / goneStore);
    fs::remove_all(root / "gone");

    // Each of these is the user's, however much it looks like a store.
    const std::map<std::string, std::string> others{
        {"notes.txt", "mine"},
        {".hidden", "mine"},
        {".profile", ""},
        {"0.0-1", "no store"},                     // a store's name, not its text
        {"1.2-3", "vorn-aliases 1 8:no/where\n"},  // a path that is not absolute
        {"." + goneStore + ".AbC123", "mine, not a copy"},
    };
    for (const auto& [name, text] : others) testing::writeFile(elsewhere / name, text);
    fs::create_directory(elsewhere / "2.3-4");
    fs::create_symlink(elsewhere / goneStore, elsewhere / "3.4-5");
    // The stores of gone directories, and a copy cut short.
    testing::writeFile(elsewhere / "a.b-c", "vorn-aliases 1 11:/no/where/x\n");
    testing::writeFile(elsewhere / "1.2-3-4.5", "vorn-aliases 1 9:/no/where\nA.ZIP 0 5:a.zip\n");
    testing::writeFile(elsewhere / ("." + goneStore + ".Xy9zQ0"), "vorn-al");

    fs::create_directory(root / "new");
    root.file("new/Long name.zip", "a");
    listed(root / "new");

    for (const auto& [name, text] : others) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(elsewhere / name));
        EXPECT_EQ(testing::readFile(elsewhere / name), text);
    }
    EXPECT_FALSE(fs::exists(elsewhere / "1.2-3-4.5"));
    EXPECT_TRUE(fs::is_directory(elsewhere / "2.3-4"));
    EXPECT_TRUE(fs::is_symlink(elsewhere / "3.4-5"));
    EXPECT_FALSE(fs::exists(elsewhere / goneStore));
    EXPECT_FALSE(fs::exists(elsewhere / "a.b-c"));
    EXPECT_FALSE(fs::exists(elsewhere / ("." + goneStore + ".Xy9zQ0")));
    EXPECT_TRUE(fs::is_symlink(state / "vorn/aliases"));
    EXPECT_EQ(listed(root / "new")["Long name.zip"], "LONGNA~1.ZIP");
}

// However many stores of gone directories there are, one new store looks at only a few of
// them; enough new ones take them all away.
TEST_F(KeptAliasTest, EachNewStoreDoesABoundedShareOfTheCleanUp) {
    fs::create_directories(aliasStoreDirectory());
    constexpr size_t kGone = 100;
    for (size_t i = 0; i < kGone; ++i)
        testing::writeFile(aliasStoreDirectory() + "/0.0-" + std::to_string(i + 1),
                           "vorn-aliases 1 7:/no/dir\nA.ZIP 0 5:a.zip\n");
    fs::create_directory(root / "first");
    root.file("first/Long name.zip", "a");
    listed(root / "first");
    size_t left = testing::namesIn(aliasStoreDirectory()).size() - 1;
    EXPECT_GE(left, kGone - kStoresExaminedPerNewStore);
    EXPECT_LT(left, kGone);
    for (int i = 0; i < 200 && left > 0; ++i) {
        std::string directory = "d" + std::to_string(i);
        fs::create_directory(root / directory);
        root.file(directory + "/Long name.zip", "a");
        listed(root / directory);
        left = 0;
        for (const std::string& name : testing::namesIn(aliasStoreDirectory()))
            left += name.rfind("0.0-", 0) == 0;
    }
    EXPECT_EQ(left, 0u);
}

// A relative HOME or XDG_STATE_HOME would put the store inside the directory being listed.
TEST_F(KeptAliasTest, ARelativeHomeOrStateHomeIsIgnored) {
    CurrentDirectory here(root.path());
    {
        EnvironmentSetting relativeState("XDG_STATE_HOME", ".");
        EXPECT_EQ(aliasStoreDirectory(), userHome() + "/.local/state/vorn/aliases");
    }
    EnvironmentSetting relativeHome("HOME", ".");
    EXPECT_EQ(userHome().front(), '/');
    EnvironmentSetting absoluteHome("HOME", state.path().c_str());
    EXPECT_EQ(userHome(), state.path());
}

TEST_F(KeptAliasTest, ADamagedStoreIsTakenForNoneAndMadeAgain) {
    root.file("Long name a.zip", "a");
    ::usleep(20 * 1000);  // older by more than the file system's clock tick
    root.file("Long name b.zip", "b");
    listed(root.path());
    // Broken twice over: the count 3 takes in the line end after "/x", so none is left to close
    // the header, and the last line has no end. Had any of it been believed, ~7 could turn up as
    // an alias.
    testing::writeFile(storeFile(), "vorn-aliases 1 3:/x\nLONGNA~7.ZIP 0 7:garbage");
    std::map<std::string, std::string> shown = listed(root.path());
    // The tails are given again by age, as in a first listing, which is why the two files were
    // made some time apart.
    EXPECT_EQ(shown["Long name a.zip"], "LONGNA~1.ZIP");
    EXPECT_EQ(shown["Long name b.zip"], "LONGNA~2.ZIP");
    EXPECT_TRUE(parseAliasRecords(testing::readFile(storeFile())));
}

// The quick look at a store for an alias, where the records are read: one that gives the alias
// to another name says so, whether it is well formed or holds a name twice.
TEST_F(KeptAliasTest, AStoreThatGivesAnAliasToAnotherSaysSoWhetherWellFormedOrNot) {
    root.file("Long name a.zip", "a");
    listed(root.path());
    const std::string header = "vorn-aliases 1 2:/x\n";
    const std::pair<const char*, std::string> stores[] = {
        {"well formed", header + "OTHER.ZIP 0 7:A B.ZIP\nSELF.ZIP 0 8:SELF.ZIP\n"},
        {"a name twice",
         header + "OTHER.ZIP 0 7:A B.ZIP\nSELF.ZIP 0 8:SELF.ZIP\nAB~1.ZIP 0 7:A B.ZIP\n"},
    };
    for (const auto& [name, text] : stores) {
        SCOPED_TRACE(name);
        testing::writeFile(storeFile(), text);
        EXPECT_TRUE(mayHoldForAnother(root.path(), "OTHER.ZIP", "OTHER.ZIP"));
        EXPECT_FALSE(mayHoldForAnother(root.path(), "SELF.ZIP", "SELF.ZIP"));
        EXPECT_FALSE(mayHoldForAnother(root.path(), "NONE.ZIP", "NONE.ZIP"));
    }
}

TEST_F(KeptAliasTest, WhereNothingCanBeKeptTheAliasesAreStillGivenByAge) {
    // The state directory's place is taken by a file: no store can be made.
    std::string blocked = state.file("not a directory", "");
    // Overrides the fixture's setting of the same variable for the rest of this test.
    EnvironmentSetting nowhere("XDG_STATE_HOME", blocked.c_str());
    // The file named later in the alphabet is made first, so ~1 for it shows that age decides and
    // not the name.
    root.file("Long name b.zip", "b");
    ::usleep(20 * 1000);
    root.file("Long name a.zip", "a");
    std::map<std::string, std::string> shown = listed(root.path());
    EXPECT_EQ(shown["Long name b.zip"], "LONGNA~1.ZIP");
    EXPECT_EQ(shown["Long name a.zip"], "LONGNA~2.ZIP");
    // With no store to read, resolving has to work the aliases out for itself, and must come to
    // the same ones the listing showed.
    EXPECT_EQ(resolve(root / "LONGNA~2.ZIP").path, root / "Long name a.zip");
}

}  // namespace
}  // namespace vorn::dos
