#include "outside/durable_replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/posix_io.h"
#include "tests/support/scratch_directory.h"

namespace vorn::standin {
namespace {

namespace fs = std::filesystem;
using testing::exists;
using testing::namesIn;
using testing::readFile;
using testing::ScratchDirectory;
using testing::writeFile;

// A file of a head, a part to change and a tail, long enough that the copy takes several steps.
const std::string head = "HEAD:";
const std::string oldMiddle = "old middle";
const std::string tail = std::string(3 << 20, 't') + ":TAIL";
const std::string original = head + oldMiddle + tail;
const std::string newMiddle = "the NEW middle, longer";
const std::string replaced = head + newMiddle + tail;

ReplaceOptions startingAs(TemporaryKind kind) {
    ReplaceOptions options;
    options.temporary = kind;
    return options;
}

// The middle of the file as it is now, old or new, becomes the new one.
ReplaceProblem replace(const std::string& path, const ReplaceOptions& options = {}) {
    const uint64_t size = fs::file_size(path);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    const Splice splice{head.size(), newMiddle, size - tail.size(), size};
    return replaceFile(path, fd.get(), splice, options);
}

TEST(TemporaryPath, IsOneHiddenNameBesideTheFileWithinTheLengthOfANameAndApartForLongNames) {
    EXPECT_EQ(temporaryPathFor("/d/A.ARJ"), "/d/.A.ARJ.vorn-tmp");
    EXPECT_EQ(temporaryPathFor("A.ARJ"), ".A.ARJ.vorn-tmp");
    // 245 bytes still fit with the dot and the suffix; one more does not.
    const std::string fits(245, 'f');
    EXPECT_EQ(temporaryPathFor("/d/" + fits), "/d/." + fits + ".vorn-tmp");
    const std::string longer = std::string(246, 'l');
    const std::string otherLonger = std::string(245, 'l') + "m";
    const std::string cut = temporaryPathFor("/d/" + longer).substr(3);
    EXPECT_LE(cut.size(), size_t{NAME_MAX});
    EXPECT_EQ(cut.rfind("." + std::string(200, 'l') + "~", 0), 0u) << cut;
    EXPECT_TRUE(cut.ends_with(".vorn-tmp")) << cut;
    EXPECT_NE(temporaryPathFor("/d/" + longer), temporaryPathFor("/d/" + otherLonger));
    EXPECT_EQ(temporaryPathFor("/d/" + longer), temporaryPathFor("/d/" + longer));
}

// A stop before each step leaves what a kill there leaves: the original or the new file, whole,
// and a copy under the temporary name only where one is named; the next run removes it.
TEST(ReplaceFile, AStopAtAnyStepLeavesAWholeFileAndTheNextRunCleansUp) {
    struct Case {
        ReplaceStep stopBefore;
        const char* name;
        bool replaced;     // the file holds the new bytes
        bool leftUnnamed;  // a temporary is left when the copy starts unnamed
        bool leftNamed;    // ... and when it is named from the start
    };
    for (TemporaryKind kind : {TemporaryKind::unnamedWhereSupported, TemporaryKind::named}) {
        const bool named = kind == TemporaryKind::named;
        for (Case c : {Case{ReplaceStep::removeStray, "remove stray", false, true, true},
                       Case{ReplaceStep::createTemporary, "create temporary", false, false, false},
                       Case{ReplaceStep::writeHead, "write head", false, false, true},
                       Case{ReplaceStep::copyRest, "copy rest", false, false, true},
                       Case{ReplaceStep::finishTemporary, "finish temporary", false, false, true},
                       Case{ReplaceStep::syncTemporary, "sync temporary", false, false, true},
                       Case{ReplaceStep::nameTemporary, "name temporary", false, false, true},
                       Case{ReplaceStep::rename, "rename", false, true, true},
                       Case{ReplaceStep::syncDirectory, "sync directory", true, false, false},
                       Case{ReplaceStep::done, "done", true, false, false}}) {
            SCOPED_TRACE(std::string(named ? "named, " : "unnamed, ") + c.name);
            ScratchDirectory dir;
            const std::string path = dir / "A.ARJ";
            writeFile(path, original);
            // What a run killed earlier left behind.
            writeFile(temporaryPathFor(path), "partial copy of an earlier run");

            ReplaceOptions options = startingAs(kind);
            options.stopBefore = c.stopBefore;
            ReplaceProblem problem = replace(path, options);
            ASSERT_FALSE(problem) << problem.message;
            EXPECT_TRUE(readFile(path) == (c.replaced ? replaced : original))
                << "neither old nor new";
            EXPECT_EQ(exists(temporaryPathFor(path)), named ? c.leftNamed : c.leftUnnamed);

            ASSERT_FALSE(replace(path, startingAs(kind)));
            EXPECT_TRUE(readFile(path) == replaced);
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"A.ARJ"});
        }
    }
}

TEST(ReplaceFile, KeepsTheModeAndSetsTheTimeGiven) {
    for (TemporaryKind kind : {TemporaryKind::unnamedWhereSupported, TemporaryKind::named}) {
        ScratchDirectory dir;
        const std::string path = dir / "A.ARJ";
        writeFile(path, original);
        fs::permissions(path, fs::perms(0640));
        ReplaceOptions options = startingAs(kind);
        options.modificationTime = 1600000000;
        ASSERT_FALSE(replace(path, options));
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mtime, 1600000000);
    }
}

// A temporary that a live run holds locked is not a stray: it stays, and so does the file.
// One that is a link is removed, and what it points to is left alone.
TEST(ReplaceFile, RemovesOnlyWhatNoLiveRunHolds) {
    for (TemporaryKind kind : {TemporaryKind::unnamedWhereSupported, TemporaryKind::named}) {
        ScratchDirectory dir;
        const std::string path = dir / "A.ARJ";
        const std::string temporary = temporaryPathFor(path);
        writeFile(path, original);
        writeFile(temporary, "a live run's copy");
        {
            FileDescriptor live(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
            ReplaceProblem problem = replace(path, startingAs(kind));
            EXPECT_EQ(problem.failure, ReplaceFailure::cannotCreate);
            EXPECT_NE(problem.message.find("held by another run"), std::string::npos)
                << problem.message;
            EXPECT_EQ(readFile(temporary), "a live run's copy");
            EXPECT_TRUE(readFile(path) == original);
        }
        fs::remove(temporary);
        writeFile(dir / "target", "not ours");
        fs::create_symlink("target", temporary);
        ASSERT_FALSE(replace(path, startingAs(kind)));
        EXPECT_TRUE(readFile(path) == replaced);
        EXPECT_EQ(readFile(dir / "target"), "not ours");
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"A.ARJ", "target"}));
    }
}

TEST(ReplaceFile, RefusesAFileThatChangedSinceItWasReadAndLeavesIt) {
    ScratchDirectory dir;
    const std::string path = dir / "A.ARJ";
    writeFile(path, original);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const Splice splice{head.size(), newMiddle, head.size() + oldMiddle.size(), original.size()};
    writeFile(path, original + "more");
    ReplaceProblem problem = replaceFile(path, fd.get(), splice);
    EXPECT_EQ(problem.failure, ReplaceFailure::readError);
    EXPECT_TRUE(readFile(path) == original + "more");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"A.ARJ"});
}

}  // namespace
}  // namespace vorn::standin
