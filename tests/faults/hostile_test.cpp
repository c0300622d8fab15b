// VORNALL swept over a directory of hostile names: shell and redirection signs, quotes, commas,
// line ends, control bytes, bytes that are not UTF-8, leading dashes, names that are aliases of
// each other, very long names, links out of the directory, a directory named like an archive.
// Every real archive is stamped (through a link: its target), and nothing else in the tree or
// behind its links is created, changed or deleted.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/faults/fault_support.h"
#include "tests/support/archive_readers.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"
#include "tools/fixture_arj.h"
#include "tools/fixture_zip.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

const std::string kLogo = "HOSTILE LOGO\r\n";

enum class Content { zip, arj, text, zipLookalike };

std::string contentOf(Content content, const std::string& name) {
    switch (content) {
        case Content::zip: {
            fixtures::ZipFixtureOptions options;
            options.comment = "old";
            return fixtures::makeZipArchive({{"M.TXT", "member of " + name}}, options);
        }
        case Content::arj: {
            fixtures::ArjFixtureOptions options;
            options.comment = "old";
            return fixtures::makeArjArchive({{"M.TXT", "member of " + name}}, options);
        }
        case Content::text:
            return "not an archive: " + name + "\n";
        case Content::zipLookalike:
            return "PK\x05\x06 and nothing more";
    }
    return {};
}

struct Hostile {
    std::string name;
    Content content;
};

// Real archives under names a shell, a command line or a listing could stumble over.
std::vector<Hostile> hostileNames() {
    std::vector<Hostile> names;
    const std::string signs[] = {";",   "&",  "|",  "<",  ">",    "$(x)",    "`x`",  "'",
                                 "\"",  "\\", "*",  "?",  "!",    "(",       ")",    "[x]",
                                 "{x}", "#",  "~",  "%",  "^",    "=",       ",",    "+",
                                 " ",   "\n", "\r", "\t", "\x01", "\x1b[2J", "\x7f", "\x1a"};
    int at = 0;
    for (const std::string& sign : signs) {
        // Alternate the kinds, and now and then a file that only looks like an archive by name.
        Content content = at % 5 == 4 ? Content::text : at % 2 ? Content::arj : Content::zip;
        std::string extension = content == Content::arj ? ".arj" : ".zip";
        names.push_back({"a" + sign + "b" + std::to_string(at) + extension, content});
        ++at;
    }
    const Hostile more[] = {
        {"-rf.zip", Content::zip},
        {"--help.arj", Content::arj},
        {"-z.ZIP", Content::zip},
        {"-o -z -q x.zip", Content::zip},
        {"\xff\xfe.zip", Content::zip},
        {"caf\xe9.arj", Content::arj},
        {"\xc3\x28 bad utf8.zip", Content::zip},
        {std::string(200, 'l') + ".zip", Content::zip},
        {std::string(250, 'm') + ".arj", Content::arj},
        {"LONGNA~1.ZIP", Content::zip},  // an 8.3 name the next two would alias to
        {"longname one.zip", Content::zip},
        {"longname two.zip", Content::zip},
        {"Mixed.Zip", Content::zip},
        {"MIXED.ZIP.ZIP", Content::zip},
        {"a.b.c.arj", Content::arj},
        {"CON.ZIP", Content::zip},
        {"NUL.ARJ", Content::arj},
        {"WORK.WRK.ZIP", Content::zip},
        {"evil.zip;rm -rf x", Content::text},
        {"fake.zip", Content::zipLookalike},
        {"empty.arj", Content::text},
    };
    names.insert(names.end(), std::begin(more), std::end(more));
    return names;
}

TEST(HostileDirectory, OnlyTheRealArchivesChange) {
    ScratchDirectory scratch;
    fs::create_directories(scratch / "drive_c/LOGO");
    testing::writeFile(scratch / "drive_c/LOGO/MYLOGO.DOC", kLogo);
    const std::string files = scratch / "files";
    const std::string outside = scratch / "outside";
    fs::create_directory(files);
    fs::create_directory(outside);

    struct Archive {
        std::string path;
        bool zip;
    };
    std::vector<Archive> archives;  // real archives that must end up stamped
    int tried = 0;
    for (const Hostile& hostile : hostileNames()) {
        std::string path = files + "/" + hostile.name;
        testing::writeFile(path, contentOf(hostile.content, hostile.name));
        ASSERT_TRUE(fs::exists(path)) << hostile.name;
        if (hostile.content == Content::zip || hostile.content == Content::arj)
            archives.push_back({path, hostile.content == Content::zip});
        ++tried;
    }
    // Links out of the directory: to an archive (its target is stamped), to a file that is no
    // archive, to a directory, and to nothing.
    testing::writeFile(outside + "/target.zip", contentOf(Content::zip, "target"));
    testing::writeFile(outside + "/target.arj", contentOf(Content::arj, "target"));
    testing::writeFile(outside + "/secret.txt", "must stay as it is\n");
    fs::create_directory(outside + "/somedir");
    fs::create_symlink(outside + "/target.zip", files + "/link.zip");
    fs::create_symlink("../outside/target.arj", files + "/relative link.arj");
    fs::create_symlink(outside + "/secret.txt", files + "/trap.zip");
    fs::create_symlink(outside + "/somedir", files + "/dirlink.arj");
    fs::create_symlink(outside + "/missing.zip", files + "/dangling.zip");
    archives.push_back({outside + "/target.zip", true});
    archives.push_back({outside + "/target.arj", false});
    // A directory named like an archive, with a file in it.
    fs::create_directory(files + "/X.ZIP");
    testing::writeFile(files + "/X.ZIP/inner.zip", contentOf(Content::zip, "inner"));
    tried += 6;
    ASSERT_GE(tried, 50);

    const faults::TreePrint before = faults::fingerprint(scratch / ".");

    PtyOptions options;
    options.argv = {VORN_BIN_DIR "/vornall"};
    options.environment = testing::programEnvironment(scratch / "drive_c");
    options.workingDirectory = files;
    // The lines that name each file that is no archive go apart, so that DONE! stays in view.
    ScratchDirectory errorPlace;
    options.standardErrorFile = errorPlace / "error";
    PtySession session(options);
    session.waitUntil([](const VTermScreen& screen) {
        return screen.contains("Hit any key to return to system") || screen.contains("DONE!");
    });
    ExitStatus status = session.running() ? session.typeUntilExit("\r") : session.waitExit();
    EXPECT_TRUE(status.exited);
    EXPECT_TRUE(session.screen().contains("DONE!")) << session.screen().dump();

    const faults::TreePrint after = faults::fingerprint(scratch / ".");
    faults::TreePrint expected = before;
    int stamped = 0;
    for (const auto& [archive, zip] : archives) {
        SCOPED_TRACE(archive);
        std::string key = fs::relative(archive, scratch.path()).string();
        std::string comment =
            zip ? testing::zipComment(archive) : testing::arjListedComment(archive);
        EXPECT_EQ(comment, zip ? kLogo : "HOSTILE LOGO\n");
        EXPECT_TRUE(zip ? testing::unzipTestStatus(archive) == 0 : testing::arjTests(archive));
        if (comment == (zip ? kLogo : "HOSTILE LOGO\n")) ++stamped;
        // A stamped archive may differ; nothing else may.
        if (after.count(key)) expected[key] = after.at(key);
    }
    // The directories' own times change with the work file; their entries are what counts.
    expected["."] = after.at(".");
    expected["files"] = after.at("files");
    expected["outside"] = after.at("outside");
    // The aliases the listing gave are kept in the run's own state directory (XDG_STATE_HOME).
    for (const auto& [name, state] : after)
        if (name == "state" || name.rfind("state/", 0) == 0) expected[name] = state;
    EXPECT_EQ(faults::differences(expected, after), "");
    EXPECT_EQ(stamped, static_cast<int>(archives.size()));
    RecordProperty("hostile_names", tried);
}

}  // namespace
}  // namespace vorn
