/*
 * Tests the command interpreter from two sides: functions such as the line splitter, the program
 * search and the single-line run are called in the test's own process, while whole command lines
 * go to the built interpreter as a separate process. The process runs work in scratch directories
 * and are judged by exit status, by standard output and standard error apart, and by the files
 * left behind. Listings are read back by fixed columns, so the helper that cuts off header and
 * footer underlies the DIR tests. Tests that change the working directory put it back, because
 * that directory belongs to the whole process.
 */
#include "outside/interpreter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "outside/stand_in.h"
#include "tests/support/archive_readers.h"
#include "tests/support/environment_setting.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"
#include "tools/fixture_arj.h"
#include "tools/fixture_zip.h"

namespace vorn::interpreter {
namespace {

namespace fs = std::filesystem;
using testing::linesOf;
using testing::ProgramRun;
using testing::readFile;
using testing::ScratchDirectory;

const std::string kCommand = std::string(VORN_LIBEXEC_DIR) + "/command";

/// Runs the real interpreter with `arguments` in `directory`, with extra environment entries.
ProgramRun runInterpreter(const std::vector<std::string>& arguments, const std::string& directory,
                          const std::map<std::string, std::string>& environment = {}) {
    // Each element becomes one argument of the process, so a whole tail such as "/C DIR *.*" has
    // to be passed as a single string. Passing {"/C", "DIR"} is a different call, and one test
    // relies on its being refused.
    std::vector<std::string> argv{kCommand};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // With standard error kept apart, a test can require that messages appear there and that
    // standard output stays empty.
    return testing::runProgram(
        argv, {.directory = directory, .environment = environment, .errorApart = true});
}

/// Names, contents and modification times of every file below a directory.
std::map<std::string, std::string> snapshot(const std::string& directory) {
    std::map<std::string, std::string> state;
    // The iterator does not yield the top directory itself, so its own modification time is not
    // recorded. Making and then removing WORK.WRK there therefore leaves two snapshots equal.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        // The time is kept to the nanosecond in front of the contents, so a file rewritten with
        // the same bytes still shows as changed. A directory has its time alone.
        std::string value = std::to_string(status.st_mtim.tv_sec) + "." +
                            std::to_string(status.st_mtim.tv_nsec) + ":";
        if (entry.is_regular_file()) value += readFile(entry.path().string());
        state[entry.path().string()] = value;
    }
    return state;
}

TEST(ParseLine, SplitsWordsAndRedirections) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
        std::optional<std::string> input, output;
        OutputMode mode = OutputMode::truncate;
    };
    // The expected values pin down the less obvious rules. Quotes do not join words, so "q r" with
    // its quotes gives two words, each keeping one quote. In "x > a > b < c <d" the later sign of
    // each kind wins, leaving output b and input d. A word after a redirection, as in "<in>out
    // extra", still joins the command's words.
    const Case cases[] = {
        {"DIR *.* > WORK.WRK", {"DIR", "*.*"}, {}, "WORK.WRK"},
        {"DIR *.*>WORK.WRK", {"DIR", "*.*"}, {}, "WORK.WRK"},
        {"PKZIP -o -z -q FOO      <C:\\LOGO\\MYLOGO.DOC",
         {"PKZIP", "-o", "-z", "-q", "FOO"},
         "C:\\LOGO\\MYLOGO.DOC",
         {}},
        {"PKZIP -O -z -q A.ZIP < C:\\X", {"PKZIP", "-O", "-z", "-q", "A.ZIP"}, "C:\\X", {}},
        {"ARJ C -S -zC:\\LOGO\\MYLOGO.DOC FOO     ",
         {"ARJ", "C", "-S", "-zC:\\LOGO\\MYLOGO.DOC", "FOO"},
         {},
         {}},
        {"a|b;c $X \"q r\" 'x' `y` &z", {"a|b;c", "$X", "\"q", "r\"", "'x'", "`y`", "&z"}, {}, {}},
        {"\tcat\t<in>out extra", {"cat", "extra"}, "in", "out"},
        {"x > a > b < c <d", {"x"}, "d", "b"},
        {"x >>log", {"x"}, {}, "log", OutputMode::append},
        {"x<a>b", {"x"}, "a", "b"},
        {"   ", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ParsedLine parsed = parseLine(c.line);
        EXPECT_FALSE(parsed.syntaxError);
        EXPECT_EQ(parsed.words, c.words);
        EXPECT_EQ(parsed.input, c.input);
        EXPECT_EQ(parsed.output, c.output);
        // The mode has a meaning only together with an output name, so it is not compared for the
        // other lines.
        if (c.output) {
            EXPECT_EQ(parsed.outputMode, c.mode);
        }
    }
    // In "x < > y" the ">" is not taken as the name after "<", so the line is an error although
    // ">" itself has its name y.
    for (const char* broken : {"DIR >", "DIR > ", "x <", "x < > y"}) {
        SCOPED_TRACE(broken);
        EXPECT_TRUE(parseLine(broken).syntaxError);
    }
}

TEST(FindProgram, SearchesBundledThenPathIgnoringCase) {
    ScratchDirectory bundled, first, second, here;
    bundled.script("pkzip", "exit 0");
    first.script("pkzip", "exit 0");
    first.script("arj", "exit 0");
    // This name matches "tool" earlier in the path but is not executable, so the search must go on
    // to TOOL in the second directory instead of stopping here.
    first.file("tool", "not executable");
    second.script("TOOL", "exit 0");
    here.script("evil", "exit 0");
    // The doubled colon makes an empty entry, which shells read as the working directory. The
    // search must skip it: the test runs inside `here`, which holds an executable "evil", and
    // still expects nothing to be found.
    std::string path = first.path() + "::" + second.path();
    struct Case {
        const char* name;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"PKZIP", bundled / "pkzip"}, {"pkzip", bundled / "pkzip"}, {"ARJ", first / "arj"},
        {"ARJ.EXE", first / "arj"},   {"tool", second / "TOOL"},    {"evil", std::nullopt},
        {"nosuch", std::nullopt},     {"", std::nullopt},
    };
    fs::path old = fs::current_path();
    fs::current_path(here.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findProgram(c.name, bundled.path(), path), c.found);
    }
    // The working directory is shared by all tests of this process, and `here` lasts no longer
    // than this test, so it must be left before the end.
    fs::current_path(old);
}

TEST(FindProgram, MatchesIgnoringCaseInADirectoryOfManyNames) {
    // More names than one read of the directory returns: the match may come in any of them.
    ScratchDirectory bundled;
    for (int i = 0; i < 300; ++i)
        bundled.file("a-rather-long-name-that-fills-the-buffer-" + std::to_string(i), "");
    bundled.script("ZzTop", "exit 0");
    // The search path is empty, so the match can come from the bundled directory alone. The result
    // carries the name as spelled on disk, ZzTop, not as it was asked for.
    EXPECT_EQ(findProgram("ZZTOP", bundled.path(), ""), bundled / "ZzTop");
}

TEST(BundledDirectory, IsTheDirectoryOfTheRunningProgram) {
    // The running program here is the test itself, so the expected directory is the test's own and
    // not the one the interpreter was built into.
    EXPECT_EQ(bundledDirectory(), fs::read_symlink("/proc/self/exe").parent_path().string());
}

TEST(AbsolutePath, JoinsTheWorkingDirectoryWithoutResolving) {
    ScratchDirectory here;
    fs::path old = fs::current_path();
    fs::current_path(here.path());
    std::string current = fs::current_path().string();
    // The ".." stays in the path: if LOGO were a symbolic link, striking out "LOGO/.." as text
    // could name another directory than the system would reach.
    EXPECT_EQ(standin::absolutePath("LOGO/../X.DOC"), current + "/LOGO/../X.DOC");
    EXPECT_EQ(standin::absolutePath("/etc/x"), "/etc/x");
    EXPECT_EQ(standin::absolutePath(""), "");
    // At the root the working directory already ends in a slash, so a plain join with another one
    // would give "//x".
    fs::current_path("/");
    EXPECT_EQ(standin::absolutePath("x"), "/x");
    fs::current_path(old);
}

/// The lines of a listing that name entries: all but the header and the footer.
std::vector<std::string> entryLines(const std::string& listing) {
    std::vector<std::string> lines = linesOf(listing);
    // Five header lines and two footer lines surround the entries, so a listing of 9 lines yields
    // the two at indexes 5 and 6. With fewer than 7 lines the start would lie beyond the end and
    // the range would be invalid; the six lines of a listing that matched nothing give an empty
    // result here.
    if (lines.size() < 7) return {};
    return std::vector<std::string>(lines.begin() + 5, lines.end() - 2);
}

TEST(CommandDir, ListsHostileNamesSafelyAndEveryAliasReachesItsFile) {
    ScratchDirectory root;
    // These names strain the aliases in different ways: three differ only in case, some hold
    // redirection signs, blanks, a line break or wildcards, one is not valid UTF-8, and one is 254
    // bytes long, just under the usual limit of 255 for a file name.
    std::vector<std::string> names = {"PLAIN.ZIP",
                                      "lower.arj",
                                      "A long name.zip",
                                      "Dup.zip",
                                      "DUP.ZIP",
                                      "dup.ZIP",
                                      "with blank",
                                      "a<b",
                                      "a>b.zip",
                                      "a|b",
                                      "a;b",
                                      "$HOME",
                                      "\"quoted\".zip",
                                      "'single'",
                                      "comma,in,name.zip",
                                      "new\nline.zip",
                                      "-rf",
                                      "\xC3\x28\xFF.arj",
                                      "caf\xC3\xA9.zip",
                                      std::string(250, 'n') + ".zip",
                                      "x*y?.zip",
                                      "tab\tname",
                                      "back\\slash.zip"};
    // Each file's contents hold its index, so what an alias delivers shows which file it reached,
    // and two aliases leading to one file would show up as a missing entry in `reached`.
    for (size_t i = 0; i < names.size(); ++i) root.file(names[i], "content " + std::to_string(i));
    fs::create_directory(root / "Sub Dir.zip");
    root.file(".dotfile", "hidden");
    std::map<std::string, std::string> before = snapshot(root.path());

    std::map<std::string, std::string> drive{{"VORN_DRIVE_C", root.path()}};
    ProgramRun listed = runInterpreter({"/C DIR *.* > WORK.WRK"}, root.path(), drive);
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "");
    std::string listing = readFile(root / "WORK.WRK");
    std::vector<std::string> lines = linesOf(listing);
    ASSERT_GT(lines.size(), 7u);
    EXPECT_EQ(lines[3], " Directory of C:\\");
    // Every name, the directory and WORK.WRK; a drive's root has no "." and "..".
    std::string count = std::to_string(names.size() + 2);
    // The footer's count is right-aligned in nine columns and followed by the eight characters of
    // " file(s)", 17 in all. With 23 names the count is 25, written after seven blanks.
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 17),
              std::string(9 - count.size(), ' ') + count + " file(s)");

    std::set<std::string> shortNames;
    std::set<std::string> reached;
    for (const std::string& line : entryLines(listing)) {
        SCOPED_TRACE(line);
        ASSERT_GE(line.size(), 43u);
        // An entry line has the base name in columns 0 to 7, a blank, the extension in 9 to 11 and
        // the size, right-aligned, in 12 to 25. A directory shows <DIR> from column 13 instead of
        // a size.
        std::string base = line.substr(0, 8), extension = line.substr(9, 3);
        EXPECT_EQ(line[8], ' ');
        // Blanks are allowed because both fields are padded with them. The redirection signs and
        // control characters are not in the set, since an alias holding one could not be typed
        // back as a file name in a command line.
        for (char c : line.substr(0, 12)) {
            EXPECT_TRUE(std::isupper(static_cast<unsigned char>(c)) ||
                        std::isdigit(static_cast<unsigned char>(c)) ||
                        std::string_view(" $%'-_@~!(){}^#&`").find(c) != std::string_view::npos)
                << "byte " << static_cast<int>(static_cast<unsigned char>(c));
        }
        base.erase(base.find_last_not_of(' ') + 1);
        // For an extension of blanks alone, find_last_not_of gives npos, and npos + 1 wraps to 0,
        // so the whole field is erased and the name is built without a dot.
        extension.erase(extension.find_last_not_of(' ') + 1);
        std::string shortName = extension.empty() ? base : base + "." + extension;
        EXPECT_TRUE(shortNames.insert(shortName).second) << "twice: " << shortName;
        if (line.substr(13, 5) == "<DIR>") continue;
        std::string size = line.substr(12, 14);
        size.erase(std::remove(size.begin(), size.end(), ','), size.end());
        size.erase(std::remove(size.begin(), size.end(), ' '), size.end());
        // The redirection creates or empties this file before DIR looks at it, hence size 0. Its
        // contents are the listing itself, so it is left out of the read-back below.
        if (shortName == "WORK.WRK") {
            EXPECT_EQ(size, "0");
            continue;
        }
        // The alias reaches the file, through redirection and through a drive path alike.
        ProgramRun shown = runInterpreter({"/C cat <" + shortName}, root.path());
        // This run starts in "/", so the file can be reached only through the directory set for
        // drive C:, whereas the run before it depends on the working directory.
        ProgramRun throughDrive = runInterpreter({"/C cat < C:\\" + shortName}, "/", drive);
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_EQ(shown.out, throughDrive.out);
        EXPECT_EQ(std::to_string(shown.out.size()), size);
        reached.insert(shown.out);
    }
    // The two extra names are the directory and WORK.WRK. Neither is read back, so `reached` must
    // match the plain files alone.
    EXPECT_EQ(shortNames.size(), names.size() + 2);
    EXPECT_EQ(reached.size(), names.size());
    EXPECT_TRUE(shortNames.count("PLAIN.ZIP"));
    EXPECT_TRUE(shortNames.count("LOWER.ARJ"));
    EXPECT_TRUE(shortNames.count("DUP.ZIP"));
    EXPECT_FALSE(listing.find("hidden") != std::string::npos ||
                 listing.find("DOTFILE") != std::string::npos);

    // WORK.WRK did not exist when the first snapshot was taken. With it gone, the comparison shows
    // that listing and reading changed no other file's contents or time.
    fs::remove(root / "WORK.WRK");
    EXPECT_EQ(snapshot(root.path()), before);
}

// A listing far longer than one piece of its text: the file it goes to is shown as it was when
// the listing began, not with what was written of the listing before its line.
TEST(CommandDir, ShowsTheFileItWritesAsItWasWhenTheListingBegan) {
    testing::ScratchDirectory root;
    for (int i = 0; i < 2000; ++i) root.file("A" + std::to_string(100000 + i) + ".ZIP", "z");
    // This file is listed after WORK.WRK, so its line shows that the listing carries on correctly
    // past the file it is being written to. Its contents are 14 bytes long, the size looked for
    // below.
    root.file("ZZ.ARJ", "after WORK.WRK");
    auto workLine = [&]() {
        for (const std::string& line : entryLines(readFile(root / "WORK.WRK")))
            if (line.substr(0, 12) == "WORK     WRK") return line;
        // This text has 16 characters, fewer than the 26 the caller requires, so a missing line
        // fails that assertion with these words as the message.
        return std::string("no WORK.WRK line");
    };
    struct Case {
        std::string line;
        std::string before;  // WORK.WRK before the run; empty: none
        std::string size;    // its size as listed
    };
    // Truncation happens before the listing begins, so old contents do not count and the size is
    // 0. Appending keeps the four bytes of "kept". As those have no line end, they merely precede
    // the text of the first header line, and the entries are still found at the same line indexes.
    const Case cases[] = {{"/C DIR > WORK.WRK", "", "0"},
                          {"/C DIR > WORK.WRK", "an old listing", "0"},
                          {"/C DIR >> WORK.WRK", "kept", "4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + " over \"" + c.before + "\"");
        fs::remove(root / "WORK.WRK");
        if (!c.before.empty()) root.file("WORK.WRK", c.before);
        ProgramRun listed = runInterpreter({c.line}, root.path());
        ASSERT_EQ(listed.status, 0) << listed.err;
        std::string listing = readFile(root / "WORK.WRK");
        ASSERT_GT(listing.size(), 2000u * 40);
        std::string line = workLine();
        ASSERT_GE(line.size(), 26u) << line;
        std::string size = line.substr(12, 14);
        size.erase(0, size.find_first_not_of(' '));
        EXPECT_EQ(size, c.size);
        EXPECT_NE(listing.find("ZZ       ARJ            14 "), std::string::npos);
        // The count is made up of the 2000 numbered files, ZZ.ARJ, WORK.WRK and the "." and ".."
        // entries, which appear because this directory is not the root of a drive.
        EXPECT_NE(listing.find("     2004 file(s)"), std::string::npos);
    }
}

/// An archive of the format `extension` names with the comment "OLD", `weight` bytes of
/// member making its size its own.
std::string archiveOf(std::string_view extension, size_t weight) {
    std::vector<fixtures::FixtureEntry> members = {{"M.TXT", std::string(weight, 'm')}};
    // Every extension but "ZIP" gives an ARJ archive, so callers must pass the extension in
    // capitals, as extensionOf returns it.
    if (extension == "ZIP") {
        fixtures::ZipFixtureOptions options;
        options.comment = "OLD";
        return fixtures::makeZipArchive(members, options);
    }
    fixtures::ArjFixtureOptions options;
    options.comment = "OLD";
    return fixtures::makeArjArchive(members, options);
}

std::string extensionOf(const std::string& name) {
    // For "Long name d.arj" this gives "ARJ". Without a dot, rfind returns npos, npos + 1 is 0,
    // and the whole name comes back in capitals.
    std::string extension = name.substr(name.rfind('.') + 1);
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return extension;
}

std::string commentOf(const std::string& path) {
    // Any file not ending in ZIP is read as an ARJ archive, so other files must be skipped before
    // calling this.
    return extensionOf(path) == "ZIP" ? testing::zipComment(path) : testing::arjListedComment(path);
}

// VORNALL's own sequence: one interpreter lists the directory into its work file, then one
// interpreter per archive stamps it by the 8.3 base name that listing showed, padded to eight.
// Whatever is removed or added between the two, a listed name stamps the very file it was listed
// for, or, when that file is gone, nothing.
TEST(KeptAliases, AStampByAListedNameReachesTheFileListedOrNothing) {
    const std::vector<std::string> listedFiles = {"Long name a.zip", "Long name b.zip",
                                                  "Long name c.zip", "Long name d.arj",
                                                  "Long name e.arj", "plain.zip"};
    struct Change {
        const char* name;
        std::vector<std::string> removed, added;
    };
    // Each change aims at a different wrong match. With LONGNA~3.ZIP added, the listed alias of a
    // long name also exists as a real file, yet the stamp must go to the long name. With "Long
    // name b.zip" gone and LONGNA~2.ZIP added, the stamp must fail instead of reaching the
    // newcomer. Files made anew under their listed names count as the files listed.
    const Change changes[] = {
        {"long names removed", {"Long name a.zip", "Long name d.arj"}, {}},
        {"long names removed, others added",
         {"Long name a.zip", "Long name d.arj"},
         {"Long name 0.zip", "Long name 0.arj"}},
        {"files really named as listed aliases added", {}, {"LONGNA~3.ZIP", "LONGNA~1.ARJ"}},
        {"a file really named as a listed plain name added", {}, {"PLAIN.ZIP"}},
        {"a listed file removed, one named as its alias added",
         {"Long name b.zip"},
         {"LONGNA~2.ZIP"}},
        {"every file removed, the same names made anew", listedFiles, listedFiles},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // The listing and the stamps are separate processes, so both are given the same state
        // directory. A fresh one for each change keeps the aliases of one case out of the next.
        ScratchDirectory root, state;
        const std::map<std::string, std::string> environment{{"XDG_STATE_HOME", state.path()}};
        size_t weight = 10;
        std::map<uint64_t, std::string> nameOfSize;
        for (const std::string& name : listedFiles) {
            // The weight grows before it is used, giving members of 17, 24, 31 bytes and so on.
            // The archives' sizes have to differ, because a size in the listing is what leads back
            // to the real name.
            root.file(name, archiveOf(extensionOf(name), weight += 7));
            nameOfSize[fs::file_size(root / name)] = name;
        }
        root.file("LOGO.DOC", "STAMPED\r\n");
        ProgramRun listed = runInterpreter({"/C DIR *.* > WORK.WRK"}, root.path(), environment);
        ASSERT_EQ(listed.status, 0) << listed.err;

        for (const std::string& name : change.removed) fs::remove(root / name);
        for (const std::string& name : change.added)
            root.file(name, archiveOf(extensionOf(name), weight += 7));

        std::set<std::string> stamped;
        for (const std::string& line : entryLines(readFile(root / "WORK.WRK"))) {
            std::string base = line.substr(0, 8), extension = line.substr(9, 3);
            if (extension != "ZIP" && extension != "ARJ") continue;
            std::string size = line.substr(12, 14);
            size.erase(std::remove_if(size.begin(), size.end(),
                                      [](char c) { return c == ',' || c == ' '; }),
                       size.end());
            // An unknown size makes at() throw, which fails the test rather than checking the
            // wrong file.
            const std::string& file = nameOfSize.at(std::stoull(size));
            SCOPED_TRACE(base + " " + extension + " listed for " + file);
            // The base name is passed with its padding, so "PLAIN" goes in with three blanks after
            // it, and without an extension, which the archiver supplies. PKZIP gets the comment on
            // standard input, ARJ as a file named in its switch.
            ProgramRun stamp =
                runInterpreter({extension == "ZIP" ? "/C PKZIP -o -z -q " + base + " <LOGO.DOC"
                                                   : "/C ARJ C -S -zLOGO.DOC " + base},
                               root.path(), environment);
            if (fs::exists(root / file)) {
                EXPECT_EQ(stamp.status, 0) << stamp.err;
            } else {
                EXPECT_NE(stamp.status, 0);
                EXPECT_NE(stamp.err.find(": not found"), std::string::npos) << stamp.err;
            }
            if (stamp.status == 0) stamped.insert(file);
        }
        // What should be stamped is the listed files, less those removed, plus those made again
        // under a listed name. Other added files are left out on purpose.
        std::set<std::string> there(listedFiles.begin(), listedFiles.end());
        for (const std::string& name : change.removed) there.erase(name);
        for (const std::string& name : change.added)
            if (std::count(listedFiles.begin(), listedFiles.end(), name)) there.insert(name);
        EXPECT_EQ(stamped, there);
        for (const std::string& name : testing::namesIn(root.path())) {
            if (name == "LOGO.DOC" || name == "WORK.WRK") continue;
            SCOPED_TRACE(name);
            // This looks at the archives themselves and not at exit statuses: a file that was
            // added but not listed must still carry "OLD", even where its name equals a listed
            // alias.
            EXPECT_NE(commentOf(root / name).find(stamped.count(name) ? "STAMPED" : "OLD"),
                      std::string::npos);
        }
    }
}

// A directory that cannot be read or searched is said to be so, never taken for a name that is
// not there: by the interpreter in its DOS words, by the archivers in theirs.
TEST(Command, SaysWhenADirectoryOnTheWayCannotBeRead) {
    // As root every permission passes, so the interpreter then runs as an unprivileged user.
    const bool asNobody = ::geteuid() == 0;
    ScratchDirectory dir(ScratchDirectory::Reach::everyone);
    // That user may not reach the build tree: it runs copies, which find each other.
    const std::string command = testing::reachableCopy(kCommand, dir);
    for (const char* archiver : {"/pkzip", "/arj"})
        testing::reachableCopy(VORN_LIBEXEC_DIR + std::string(archiver), dir);
    const std::string work = dir / "work";
    fs::create_directories(work + "/SECRET");
    fs::create_directories(work + "/LISTLESS");
    // The files are open to everyone, so the refusals expected below come from the modes of the
    // directories. The files must also be made before those modes are set, since afterwards SECRET
    // could not be entered by an ordinary owner.
    const auto everyone = fs::perms(0666);
    dir.file("work/LOGO.DOC", "logo\r\n", everyone);
    dir.file("work/B.ARJ", archiveOf("ARJ", 10), everyone);
    dir.file("work/SECRET/LOGO.DOC", "secret\r\n", everyone);
    dir.file("work/SECRET/A.ZIP", archiveOf("ZIP", 10), everyone);
    dir.file("work/LISTLESS/LOGO.DOC", "listless\r\n", everyone);
    dir.file("work/LISTLESS/A.ZIP", archiveOf("ZIP", 10), everyone);
    // The mode is set outright because the one given at creation depends on the umask, and the
    // unprivileged user must be able to pass through.
    fs::permissions(work, fs::perms(0755));
    // No one but root gets past these modes, the directory's owner included.
    fs::permissions(work + "/SECRET", fs::perms(0000));    // neither read nor searched
    fs::permissions(work + "/LISTLESS", fs::perms(0111));  // searched, not read

    struct Case {
        std::string line;
        int status;
        std::string err;  // what standard error holds
        std::string out = "";
    };
    // LISTLESS shows the difference between searching and reading a directory. LOGO.DOC, spelled
    // as on disk, opens directly, but logo.doc needs a look through the names, which is refused;
    // the answer must then be "Access denied", because nobody can tell that the file is missing.
    // The archivers report the same cause with their own statuses, 12 and 6.
    const Case cases[] = {
        {"cat <SECRET\\LOGO.DOC", 1,
         "SECRET\\LOGO.DOC (" + work + "/SECRET/LOGO.DOC): Access denied\r\n"},
        {"cat <LISTLESS\\logo.doc", 1,
         "LISTLESS\\logo.doc (" + work + "/LISTLESS/logo.doc): Access denied\r\n"},
        {"cat <LISTLESS\\LOGO.DOC", 0, "", "listless\r\n"},
        {"cat >SECRET\\OUT.TXT", 1, "Access denied\r\n"},
        {"DIR SECRET", 1, "Access denied\r\n"},
        {"DIR LISTLESS", 1, "Access denied\r\n"},
        {"DIR SECRET\\*.ZIP", 1, "Access denied\r\n"},
        {"PKZIP -z SECRET\\A <LOGO.DOC", 12, "pkzip: SECRET\\A.ZIP: permission denied\n"},
        {"PKZIP -z LISTLESS\\a <LOGO.DOC", 12, "pkzip: LISTLESS\\a.ZIP: permission denied\n"},
        {"ARJ C -zLOGO.DOC SECRET\\B", 6, "arj: SECRET\\B.ARJ: permission denied\n"},
        {"ARJ C -zSECRET\\LOGO.DOC B", 6,
         "arj: cannot open the logo file SECRET\\LOGO.DOC (" + work +
             "/SECRET/LOGO.DOC): permission denied; B.ARJ left as it was\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ProgramRun run =
            testing::runProgram({command, "/C " + c.line},
                                {.directory = work, .errorApart = true, .asNobody = asNobody});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, c.out);
    }
    // Nothing may be added to the directory by the failed runs, neither an output file nor a
    // leftover of an archiver.
    EXPECT_EQ(testing::namesIn(work),
              (std::vector<std::string>{"B.ARJ", "LISTLESS", "LOGO.DOC", "SECRET"}));
    // Open again, so that the scratch directory can be removed by its owner.
    fs::permissions(work + "/SECRET", fs::perms(0755));
    fs::permissions(work + "/LISTLESS", fs::perms(0755));
}

TEST(Command, NamesTheVariableThatWouldSetADrive) {
    ScratchDirectory root;
    root.file("LOGO.DOC", "logo\r\n");
    const std::string note = "(drive E: is not set; VORN_DRIVE_E would set it)";
    struct Case {
        std::string line;
        int status;
        std::string err;
    };
    // The note gives the drive letter in capitals even for "e:logo.doc", while the name before it
    // stays as typed. The interpreter names a failed input but not a failed output, and ends its
    // message with "\r\n", where the archivers end theirs with "\n".
    const Case cases[] = {
        {"cat <E:\\LOGO.DOC", 1, "E:\\LOGO.DOC: Path not found " + note + "\r\n"},
        {"cat <e:logo.doc", 1, "e:logo.doc: Path not found " + note + "\r\n"},
        {"cat >E:\\OUT.TXT", 1, "Path not found " + note + "\r\n"},
        {"DIR E:\\", 1, "Path not found " + note + "\r\n"},
        {"DIR E:*.ZIP", 1, "Path not found " + note + "\r\n"},
        {"ARJ C -zLOGO.DOC E:\\B", 6, "arj: E:\\B.ARJ: path not found " + note + "\n"},
        {"PKZIP -z E:\\A <LOGO.DOC", 12, "pkzip: E:\\A.ZIP: path not found " + note + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Empty is not set.
        ProgramRun run = runInterpreter({"/C " + c.line}, root.path(), {{"VORN_DRIVE_E", ""}});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
    }
}

// The interpreter's run will also be called inside a program of its own: every line, whether it
// works or fails, leaves that process's descriptors and its SIGPIPE disposition as they were.
TEST(RunCommandLine, LeavesTheProcessAsItFoundIt) {
    ScratchDirectory root;
    root.file("ONE.TXT", "one");
    // ONE.TXT can now be reached under three names. The lines below that redirect into TWO.TXT and
    // LINK.TXT must not change its contents, which the last check of this test confirms.
    fs::create_hard_link(root / "ONE.TXT", root / "TWO.TXT");
    fs::create_symlink(root / "ONE.TXT", root / "LINK.TXT");
    fs::create_directory(root / "SUB");
    // Reading /proc/self/fd takes a descriptor of its own, which is counted too. That happens in
    // each call alike, so the totals can still be compared.
    auto openDescriptors = [] { return testing::namesIn("/proc/self/fd").size(); };
    struct sigaction before {};
    ::sigaction(SIGPIPE, nullptr, &before);
    const size_t descriptors = openDescriptors();
    fs::path old = fs::current_path();
    fs::current_path(root.path());
    // The lines end at different stages: a listing that succeeds, an output that is a directory, a
    // missing input, an unknown program, a started program, a syntax error and a bad switch. Their
    // statuses are not checked, since only what they leave behind in the process matters here.
    for (const char* line : {"DIR > LIST.TXT", "DIR >> LIST.TXT", "DIR *.XYZ > NONE.TXT",
                             "DIR > TWO.TXT", "DIR >> TWO.TXT", "DIR > LINK.TXT", "DIR >> LINK.TXT",
                             "DIR > SUB", "DIR < MISSING.DOC > X.TXT", "NOSUCH < ONE.TXT > Y.TXT",
                             "true < ONE.TXT > Z.TXT", "DIR >", "DIR /W > W.TXT"}) {
        SCOPED_TRACE(line);
        runCommandLine(line);
        EXPECT_EQ(openDescriptors(), descriptors);
        struct sigaction after {};
        ::sigaction(SIGPIPE, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
    }
    fs::current_path(old);
    EXPECT_EQ(readFile(root / "ONE.TXT"), "one");
}

TEST(CommandDir, ListsPatternsAndSaysWhenNothingMatches) {
    ScratchDirectory root;
    fs::create_directories(root / "logo");
    root.file("logo/one.zip", "1");
    root.file("logo/two.arj", "22");
    root.file("logo/three.txt", "333");
    std::map<std::string, std::string> drive{{"VORN_DRIVE_C", root.path()}};
    struct Case {
        const char* line;
        std::vector<std::string> names;
    };
    // The working directory lies below the directory set for C:, so DIR without a path shows
    // C:\LOGO as well. The "." and ".." entries come with a bare DIR, "*" or a directory name, but
    // not with the narrower patterns.
    const Case cases[] = {
        {"DIR", {".", "..", "ONE.ZIP", "THREE.TXT", "TWO.ARJ"}},
        {"dir *", {".", "..", "ONE.ZIP", "THREE.TXT", "TWO.ARJ"}},
        {"DIR *.ZIP", {"ONE.ZIP"}},
        {"DIR T*.*", {"THREE.TXT", "TWO.ARJ"}},
        {"DIR C:\\LOGO\\*.ARJ", {"TWO.ARJ"}},
        {"DIR C:\\LOGO", {".", "..", "ONE.ZIP", "THREE.TXT", "TWO.ARJ"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ProgramRun outcome = runInterpreter({std::string("/C ") + c.line}, root / "logo", drive);
        EXPECT_EQ(outcome.status, 0);
        std::vector<std::string> names;
        for (const std::string& line : entryLines(outcome.out)) {
            std::string name = line.substr(0, 8);
            name.erase(name.find_last_not_of(' ') + 1);
            // The dot is added only for a filled extension, so the columns of "THREE    TXT"
            // become "THREE.TXT" while "." and ".." stay as they are.
            if (line.substr(9, 3) != "   ") name += "." + line.substr(9, 3);
            names.push_back(name);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(linesOf(outcome.out)[3], " Directory of C:\\LOGO");
    }

    ProgramRun none = runInterpreter({"/C DIR *.XYZ"}, root / "logo", drive);
    EXPECT_EQ(none.status, 1);
    std::vector<std::string> lines = linesOf(none.out);
    // The five header lines are still written, and the message follows them on standard output,
    // not on standard error. The status of 1 is what marks the failure.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[5], "File not found");

    // Outside every mapped drive the directory is seen through Z:.
    ProgramRun outside =
        runInterpreter({"/C DIR"}, root / "logo", {{"VORN_DRIVE_C", "/nonexistent-vorn"}});
    ASSERT_GT(linesOf(outside.out).size(), 3u);
    EXPECT_EQ(linesOf(outside.out)[1], " Volume in drive Z has no label");
    // Only the first 17 characters are compared, up to and including "Z:\", because the rest
    // depends on where the scratch directory lies.
    EXPECT_EQ(linesOf(outside.out)[3].substr(0, 17), " Directory of Z:\\");
}

TEST(Command, RedirectsThroughTheDosView) {
    ScratchDirectory root;
    fs::create_directories(root / "logo");
    root.file("logo/MyLogo.doc", "THE LOGO\r\n");
    root.file("old.txt", "old contents that are longer");
    std::map<std::string, std::string> drive{{"VORN_DRIVE_C", root.path()}};
    struct Case {
        const char* line;
        const char* file;  // the file written, below the drive root
        const char* contents;
    };
    // The order matters, as the cases share one directory. The third replaces 28 old bytes with
    // 10, so a missing truncation would leave a tail, and the fourth then appends a second copy to
    // that result. A new file keeps the spelling typed, as Out.Txt does, but an existing one keeps
    // its own.
    const Case cases[] = {
        {"cat < C:\\LOGO\\MYLOGO.DOC > WORK.WRK", "WORK.WRK", "THE LOGO\r\n"},
        {"cat <C:\\logo\\mylogo.doc >Out.Txt", "Out.Txt", "THE LOGO\r\n"},
        {"cat <LOGO\\MYLOGO.DOC > OLD.TXT", "old.txt", "THE LOGO\r\n"},
        {"cat <LOGO/MYLOGO.DOC >>old.txt", "old.txt", "THE LOGO\r\nTHE LOGO\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ProgramRun outcome = runInterpreter({std::string("/C ") + c.line}, root.path(), drive);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(readFile(root / c.file), c.contents);
    }
    // OLD.TXT must have been matched to old.txt, not created beside it.
    EXPECT_FALSE(fs::exists(root / "OLD.TXT"));
}

TEST(Command, ReportsFailuresAndPassesTheExitStatusThrough) {
    ScratchDirectory root, programs;
    programs.script("seven", "exit 7");
    programs.script("killed", "kill -TERM $$");
    // This program leaves a file in the working directory when it runs. The check for an empty
    // directory thus shows that a failed redirection kept it from starting, and that `touch MARK`
    // in the echo line was passed on as plain words.
    programs.script("mark", "echo ran > MARK");
    std::map<std::string, std::string> path{{"PATH", programs.path() + ":/usr/bin:/bin"}};
    // The messages name the real place of a missing input, so the expected path has symbolic links
    // resolved.
    const std::string here = fs::canonical(root.path()).string();
    struct Case {
        const char* arguments;
        int status;
        std::string err;
        const char* out;
    };
    const Case cases[] = {
        {"/C SEVEN", 7, "", ""},
        {"/c seven", 7, "", ""},
        {"/C KILLED", 128 + SIGTERM, "", ""},
        {"/C true", 0, "", ""},
        {"/C NOSUCH arg", 127, "Bad command or file name\r\n", ""},
        // A missing input is named with the real place it was looked for.
        {"/C MARK < NOSUCH.DOC", 1, "NOSUCH.DOC (" + here + "/NOSUCH.DOC): File not found\r\n", ""},
        {"/C MARK < NODIR\\X.DOC", 1, "NODIR\\X.DOC (" + here + "/NODIR/X.DOC): Path not found\r\n",
         ""},
        {"/C MARK > NODIR\\X.DOC", 1, "Path not found\r\n", ""},
        {"/C MARK >", 1, "Syntax error\r\n", ""},
        {"/C DIR /W", 1, "Invalid switch - /W\r\n", ""},
        {"/C echo a;b $HOME `touch MARK` |c \"d\" $(touch MARK)", 0, "",
         "a;b $HOME `touch MARK` |c \"d\" $(touch MARK)\n"},
        {"/C", 0, "", ""},
        {"/C ", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProgramRun outcome = runInterpreter({c.arguments}, root.path(), path);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_TRUE(fs::is_empty(root.path()));
    }

    // With no tail the interpreter explains its use on standard error and still succeeds. The two
    // calls after it are refused with status 1: one splits "/C" from its line, the other uses a
    // different switch.
    ProgramRun bare = runInterpreter({}, root.path());
    EXPECT_EQ(bare.status, 0);
    EXPECT_NE(bare.err, "");
    ProgramRun split = runInterpreter({"/C", "DIR"}, root.path());
    EXPECT_EQ(split.status, 1);
    EXPECT_EQ(split.out, "");
    ProgramRun wrong = runInterpreter({"-c DIR"}, root.path());
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "");
}

}  // namespace
}  // namespace vorn::interpreter
