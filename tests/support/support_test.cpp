// The support the other tests stand on: if it hid a failure, every test built on it would pass.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/archive_readers.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace vorn::testing {
namespace {

namespace fs = std::filesystem;

// A reader that fails has to fail the calling test and also return something no test could take
// for a real comment.
TEST(ArchiveReaders, AReaderThatCannotReadFailsTheTestAndMatchesNoComment) {
    ScratchDirectory scratch;
    const std::string notAnArchive = scratch.file("NOT.ZIP", "no archive here\r\n");
    struct Case {
        const char* reader;
        std::function<std::string(const std::string&)> read;
    };
    for (const Case& c : {Case{"zipfile", zipComment}, Case{"arj l", arjListedComment},
                          Case{"7z l", sevenZipComment}}) {
        SCOPED_TRACE(c.reader);
        std::string comment;
        // The macro expects exactly one non-fatal failure whose message contains "cannot read",
        // and absorbs it so that this test itself can pass.
        EXPECT_NONFATAL_FAILURE(comment = c.read(notAnArchive), "cannot read");
        // An empty result would look like an archive without a comment, and a test expecting none
        // would pass.
        EXPECT_NE(comment, "");
    }
    EXPECT_NE(unzipTestStatus(notAnArchive), 0);
    EXPECT_FALSE(arjTests(notAnArchive));
    EXPECT_FALSE(sevenZipTests(notAnArchive));
}

TEST(RunProgram, CollectsWhatItWroteAndHowItEnded) {
    struct Case {
        const char* name;
        std::string script;
        RunOptions options;
        int status;
        std::string out;
        std::string err;
    };
    // Both streams share one pipe unless errorApart is set, which is why "out" and "err" keep
    // their order in the second case. In the last case the shell exits at once, but its background
    // job holds the pipe open, so "late" is still collected.
    const Case cases[] = {
        {"exit status",
         "echo out; echo err >&2; exit 3",
         {.errorApart = true},
         3,
         "out\n",
         "err\n"},
        {"error with output", "echo out; echo err >&2", {}, 0, "out\nerr\n", ""},
        {"signal", "kill -TERM $$", {}, 128 + 15, "", ""},
        {"input from a regular file",
         "test -f /dev/stdin && cat",
         {.input = "a\r\nb"},
         0,
         "a\r\nb",
         ""},
        {"no input", "cat", {}, 0, "", ""},
        {"environment",
         "echo \"${ZIPOPT-unset}$VORN_X\"",
         {.environment = {{"VORN_X", "set"}}},
         0,
         "unsetset\n",
         ""},
        {"directory", "pwd", {.directory = "/"}, 0, "/\n", ""},
        {"what it started", "(sleep 0.2; echo late) & echo early", {}, 0, "early\nlate\n", ""},
    };
    ::setenv("ZIPOPT", "-x", 1);
    // ZIPOPT is -x in this process by now, so the environment case passes only if the child has it
    // cleared: "unset" followed by "set" reads "unsetset".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = runProgram({"/bin/sh", "-c", c.script}, c.options);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    ::unsetenv("ZIPOPT");
    // A failed exec shows up as a status, not as an exception.
    EXPECT_EQ(runProgram({"/nonexistent/vorn-program"}).status, 127);
}

// A million bytes is far beyond the usual 64 KiB pipe. The shell writes standard error first, so a
// reader that finished standard output first would wait forever while the shell blocked.
TEST(RunProgram, ReadsBothStreamsAtOnceSoThatNeitherFillsUp) {
    ProgramRun run =
        runProgram({"/bin/sh", "-c", "head -c 1000000 /dev/zero >&2; head -c 1000000 /dev/zero"},
                   {.errorApart = true});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.size(), 1000000u);
    EXPECT_EQ(run.out.size(), 1000000u);
}

TEST(ShellQuoted, KeepsEveryWordWholeThroughARealShell) {
    const std::string words[] = {"",          "plain",       "it's a dir",     "'", "''", "a\"b",
                                 "$HOME `x`", "back\\slash", "tab\tand\nline", "*", "-n"};
    for (const std::string& word : words) {
        SCOPED_TRACE(word);
        // printf repeats its format for each argument, so a word split in two would print two
        // bars. The bar also makes an empty word visible.
        ProgramRun run = runProgram({"/bin/sh", "-c", "printf '%s|' " + shellQuoted(word)});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, word + "|");
    }
}

mode_t modeOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so an unexpected
    // one fails a comparison. If stat fails, the zeroed struct gives 0.
    return status.st_mode & 07777;
}

TEST(ScratchDirectory, IsFreshPrivateAndGoesWithReadOnlyContents) {
    std::string gone;
    {
        ScratchDirectory one, two;
        EXPECT_NE(one.path(), two.path());
        // A path through a symbolic link would differ from what pwd prints in a program run there.
        EXPECT_EQ(fs::canonical(one.path()).string(), one.path());
        EXPECT_EQ(modeOf(one.path()), 0700u);
        fs::create_directories(one / "ro/inner");
        one.file("ro/inner/file", "x");
        // Mode 0500 on both levels forbids an ordinary user to remove entries, so deletion works
        // only after the destructor has restored write permission from the top down.
        fs::permissions(one / "ro/inner", fs::perms(0500));
        fs::permissions(one / "ro", fs::perms(0500));
        // Copied out, because the object and its path end with this block.
        gone = one.path();
    }
    EXPECT_FALSE(exists(gone));
}

TEST(ScratchDirectory, OneForEveryoneIsReachedByEveryUser) {
    ScratchDirectory shared(ScratchDirectory::Reach::everyone);
    EXPECT_EQ(modeOf(shared.path()), 0755u);
    // Checks each directory from the new one up to, but not including, the root; one without the
    // search bit for others would block every user below it.
    for (fs::path at = shared.path(); at != at.root_path(); at = at.parent_path())
        EXPECT_TRUE(modeOf(at) & S_IXOTH) << at;
    const std::string copy = reachableCopy("/bin/true", shared);
    EXPECT_EQ(modeOf(copy), 0755u);
    // Running the copy shows that it is still a working executable, not just a file with the right
    // mode.
    EXPECT_EQ(runProgram({copy}).status, 0);
}

}  // namespace
}  // namespace vorn::testing
