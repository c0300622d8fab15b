// What the interpreter, the stand-ins and VORNALL meet where a file is meant: a WORK.WRK that is
// a link, a hard link, a FIFO or a device; a logo that is a FIFO or device; closed standard
// descriptors; control bytes in names; an alias when a file is added; a huge file in DIR.
// Nothing outside the directory changes, nothing blocks, nothing reaches the terminal raw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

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

const std::string kCommand = VORN_LIBEXEC_DIR "/command";

std::string zipFixture() {
    fixtures::ZipFixtureOptions options;
    options.comment = "OLD";
    return fixtures::makeZipArchive({{"M.TXT", "member"}}, options);
}

// Runs argv with a guard against a run that blocks: `timeout` ends it after 20 s.
testing::ProgramRun runGuarded(std::vector<std::string> argv, const std::string& directory) {
    argv.insert(argv.begin(), {"timeout", "20"});
    return testing::runCommand(argv, directory);
}

struct WorkFileCase {
    const char* name;
    void (*make)(const std::string& workFile, const std::string& outside);
    bool replaced;  // a fresh listing takes the name; otherwise the run refuses it
};

TEST(WorkFile, IsNeverWrittenThroughALinkIntoAnotherNameOrIntoAFifoOrDevice) {
    const WorkFileCase cases[] = {
        {"symbolic link to a file outside",
         [](const std::string& work, const std::string& outside) {
             fs::create_symlink(outside + "/victim.txt", work);
         },
         true},
        {"dangling symbolic link",
         [](const std::string& work, const std::string& outside) {
             fs::create_symlink(outside + "/created.txt", work);
         },
         true},
        {"hard link to a file outside",
         [](const std::string& work, const std::string& outside) {
             fs::create_hard_link(outside + "/victim.txt", work);
         },
         true},
        {"FIFO", [](const std::string& work, const std::string&) { ::mkfifo(work.c_str(), 0600); },
         false},
        {"character device",
         [](const std::string& work, const std::string&) {
             // The same device as /dev/null, made only where the test may.
             if (::mknod(work.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                 ::mkfifo(work.c_str(), 0600);
         },
         false},
    };
    for (const char* redirection : {" > ", " >> "}) {
        for (const WorkFileCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", \"" + redirection + "\"");
            ScratchDirectory scratch;
            const std::string here = scratch / "here";
            const std::string outside = scratch / "outside";
            fs::create_directory(here);
            fs::create_directory(outside);
            testing::writeFile(outside + "/victim.txt", "must stay as it is\n");
            testing::writeFile(here + "/A.ZIP", zipFixture());
            c.make(here + "/WORK.WRK", outside);
            const faults::TreePrint before =
                faults::fingerprint(outside, {outside + "/victim.txt"});
            struct stat node {};
            ::lstat((here + "/WORK.WRK").c_str(), &node);

            testing::ProgramRun run =
                runGuarded({kCommand, std::string("/C DIR *.*") + redirection + "WORK.WRK"}, here);
            EXPECT_NE(run.status, 124) << "the interpreter blocked";
            EXPECT_EQ(faults::differences(before,
                                          faults::fingerprint(outside, {outside + "/victim.txt"})),
                      "");
            EXPECT_FALSE(fs::exists(outside + "/created.txt"));
            struct stat now {};
            ASSERT_EQ(::lstat((here + "/WORK.WRK").c_str(), &now), 0);
            bool appendToLink = std::string(redirection) == " >> " && S_ISLNK(node.st_mode);
            if (c.replaced && !appendToLink) {
                EXPECT_EQ(run.status, 0) << run.out;
                EXPECT_TRUE(S_ISREG(now.st_mode));
                EXPECT_EQ(now.st_nlink, 1u);
                std::string listing = testing::readFile(here + "/WORK.WRK");
                EXPECT_NE(listing.find("A        ZIP"), std::string::npos) << listing;
            } else {
                EXPECT_EQ(run.status, 1) << run.out;
                EXPECT_NE(run.out, "") << "refused without a word";
                EXPECT_EQ(now.st_mode, node.st_mode) << "the node was replaced";
            }
            // Only the work file and the archive: no stray of the replacement either.
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(here))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"A.ZIP", "WORK.WRK"}));
        }
    }
}

// VORNALL itself over a FIFO or a link named WORK.WRK: it ends without blocking, paints its
// end, gives the terminal back, and changes nothing outside.
TEST(WorkFile, VornallNeitherBlocksOnAFifoNorFollowsALink) {
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "symbolic link");
        ScratchDirectory scratch;
        fs::create_directories(scratch / "drive_c/LOGO");
        testing::writeFile(scratch / "drive_c/LOGO/MYLOGO.DOC", "LOGO\r\n");
        const std::string here = scratch / "here";
        fs::create_directory(here);
        testing::writeFile(here + "/A.ZIP", zipFixture());
        testing::writeFile(scratch / "victim.txt", "must stay\n");
        if (fifo)
            ASSERT_EQ(::mkfifo((here + "/WORK.WRK").c_str(), 0600), 0);
        else
            fs::create_symlink(scratch / "victim.txt", here + "/WORK.WRK");

        PtyOptions options;
        options.argv = {VORN_BIN_DIR "/vornall"};
        options.environment = testing::programEnvironment(scratch / "drive_c");
        options.workingDirectory = here;
        PtySession session(options);
        session.waitUntil([](const VTermScreen& screen) {
            return screen.contains("Hit any key to return to system") || screen.contains("DONE!");
        });
        ExitStatus status = session.running() ? session.typeUntilExit("\r") : session.waitExit();
        EXPECT_TRUE(status.exited) << session.screen().dump();
        EXPECT_FALSE(status.timedOut);
        EXPECT_TRUE(sameTermios(session.startTermios(), session.endTermios()));
        EXPECT_EQ(testing::readFile(scratch / "victim.txt"), "must stay\n");
        struct stat node {};
        if (fifo) {
            ASSERT_EQ(::lstat((here + "/WORK.WRK").c_str(), &node), 0);
            EXPECT_TRUE(S_ISFIFO(node.st_mode)) << "the user's FIFO was removed";
        } else {
            // The link was replaced by the listing, which the sweep read and deleted.
            EXPECT_TRUE(session.screen().contains("DONE!")) << session.screen().dump();
            EXPECT_EQ(testing::zipComment(here + "/A.ZIP"), "LOGO\r\n");
        }
    }
}

TEST(LogoFile, AFifoOrDeviceIsRefusedClearlyByBothStandInsAndTheInterpreter) {
    ScratchDirectory scratch;
    testing::writeFile(scratch / "A.ZIP", zipFixture());
    fixtures::ArjFixtureOptions arjOptions;
    arjOptions.comment = "OLD";
    const std::string arjBytes = fixtures::makeArjArchive({{"M.TXT", "member"}}, arjOptions);
    testing::writeFile(scratch / "A.ARJ", arjBytes);
    ASSERT_EQ(::mkfifo((scratch / "LOGO.FIF").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        const char* says;
    };
    const Case cases[] = {
        {"arj, FIFO", {VORN_LIBEXEC_DIR "/arj", "C", "-zLOGO.FIF", "A"}, "is a FIFO, device"},
        {"arj, device", {VORN_LIBEXEC_DIR "/arj", "C", "-z/dev/zero", "A"}, "is a FIFO, device"},
        {"interpreter <, FIFO", {kCommand, "/C pkzip -o -z -q A < LOGO.FIF"}, "Not a file - "},
        {"interpreter <, device", {kCommand, "/C pkzip -o -z -q A <Z:\\DEV\\ZERO"}, "Not a file"},
        // Standard input from /dev/null (a device): no comment, not an empty one.
        {"pkzip, device", {VORN_LIBEXEC_DIR "/pkzip", "-z", "A"}, "not from a device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ProgramRun run = runGuarded(c.argv, scratch.path());
        EXPECT_NE(run.status, 124) << "blocked on the logo";
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        EXPECT_EQ(testing::readFile(scratch / "A.ZIP"), zipFixture());
        EXPECT_EQ(testing::readFile(scratch / "A.ARJ"), arjBytes);
    }
}

// Runs argv with the descriptors in `closed` closed, in `directory`; output of what is left
// open goes to `log`.
int runWithClosed(const std::vector<std::string>& argv, const std::vector<int>& closed,
                  const std::string& directory, const std::string& input, const std::string& log) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open(input.c_str(), O_RDONLY);
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || ::chdir(directory.c_str()) != 0) _exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::close(in);
        ::close(out);
        for (int fd : closed) ::close(fd);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ClosedDescriptors, AreNeverTakenForTheArchiveTheLogoOrTheWorkFile) {
    ScratchDirectory scratch;
    const std::string original = zipFixture();
    testing::writeFile(scratch / "A.ZIP", original);
    testing::writeFile(scratch / "LOGO.DOC", "CLOSED LOGO\r\n");
    const std::string log = scratch / "log";

    // pkzip without standard input: the archive would be fd 0 and its own comment.
    int status = runWithClosed({VORN_LIBEXEC_DIR "/pkzip", "-o", "-z", "-q", "A"}, {0},
                               scratch.path(), "/dev/null", log);
    EXPECT_NE(status, 0);
    EXPECT_EQ(testing::readFile(scratch / "A.ZIP"), original);
    EXPECT_NE(testing::readFile(log).find("not from a device"), std::string::npos);

    // arj without any standard descriptor: the archive, logo and copy get descriptors of their
    // own, and no message lands in one of them.
    fixtures::ArjFixtureOptions arjOptions;
    arjOptions.comment = "OLD";
    testing::writeFile(scratch / "A.ARJ", fixtures::makeArjArchive({{"M.TXT", "m"}}, arjOptions));
    status = runWithClosed({VORN_LIBEXEC_DIR "/arj", "C", "-zLOGO.DOC", "A"}, {0, 1, 2},
                           scratch.path(), "/dev/null", log);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testing::arjListedComment(scratch / "A.ARJ"), "CLOSED LOGO\n");
    EXPECT_TRUE(testing::arjTests(scratch / "A.ARJ"));

    // The interpreter without standard error: its message must not go into the output file.
    status =
        runWithClosed({kCommand, "/C DIR A B > OUT.TXT"}, {2}, scratch.path(), "/dev/null", log);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(testing::readFile(scratch / "OUT.TXT"), "");
}

// Control bytes of names and words come out as visible glyphs, never as raw bytes.
TEST(PrintableMessages, NamesWithEscapeBytesNeverReachTheTerminalRaw) {
    ScratchDirectory scratch;
    fixtures::ArjFixtureOptions arjOptions;
    arjOptions.comment = "OLD";
    testing::writeFile(scratch / "A.ARJ", fixtures::makeArjArchive({{"M.TXT", "m"}}, arjOptions));
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        const char* shows;  // what the control byte became
    };
    const Case cases[] = {
        {"pkzip archive name retitling the terminal",
         {VORN_LIBEXEC_DIR "/pkzip", "-z", "\x1b]0;PWNED\x07.zip"},
         "\xe2\x86\x90]0;PWNED\xe2\x80\xa2.zip"},
        {"arj logo name clearing the screen",
         {VORN_LIBEXEC_DIR "/arj", "C", "-z\x1b[2J", "A"},
         "\xe2\x86\x90[2J"},
        {"arj archive name with a C1 control and a bad byte",
         {VORN_LIBEXEC_DIR "/arj", "C", "-zX",
          "A\xc2\x9b"
          "2J\xff"},
         "A\xe2\x94\xac\xc2\xa2"
         "2J\xc2\xa0"},
        {"interpreter switch", {kCommand, "/C DIR /\x1b[2J"}, "Invalid switch - /\xe2\x86\x90[2J"},
        {"interpreter extra word", {kCommand, "/C DIR a b\x1b[31m"}, "\xe2\x86\x90[31m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ProgramRun run = testing::runCommand(c.argv, scratch.path());
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.out.find(c.shows), std::string::npos) << run.out;
        for (char byte : run.out) {
            auto value = static_cast<unsigned char>(byte);
            EXPECT_TRUE(value >= 0x20 || byte == '\n' || byte == '\r')
                << "raw control byte " << static_cast<int>(value) << " in: " << run.out;
            EXPECT_NE(value, 0x7F);
        }
        EXPECT_EQ(run.out.find("\xc2\x9b"), std::string::npos) << "raw C1 control";
    }
}

// An alias never moves to another file when a file is added: "Long name B.zip" keeps LONGNA~1
// although "Long name A.zip" sorts before it, so a stamp by that alias reaches B.
TEST(StableAliases, AnAliasStaysWithItsFileWhenAFileIsAdded) {
    ScratchDirectory scratch;
    testing::writeFile(scratch / "Long name B.zip", zipFixture());
    testing::writeFile(scratch / "LOGO.DOC", "FOR B\r\n");
    testing::ProgramRun listed =
        testing::runCommand({kCommand, "/C DIR *.ZIP > WORK.WRK"}, scratch.path());
    ASSERT_EQ(listed.status, 0) << listed.out;
    EXPECT_NE(testing::readFile(scratch / "WORK.WRK").find("LONGNA~1 ZIP"), std::string::npos);

    testing::writeFile(scratch / "Long name A.zip", zipFixture());
    testing::ProgramRun run =
        testing::runCommand({kCommand, "/C PKZIP -o -z -q LONGNA~1 <LOGO.DOC"}, scratch.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(testing::zipComment(scratch / "Long name B.zip"), "FOR B\r\n");
    EXPECT_EQ(testing::zipComment(scratch / "Long name A.zip"), "OLD");

    testing::runCommand({kCommand, "/C DIR *.ZIP > WORK.WRK"}, scratch.path());
    std::string listing = testing::readFile(scratch / "WORK.WRK");
    EXPECT_NE(listing.find("LONGNA~1 ZIP"), std::string::npos) << listing;
    EXPECT_NE(listing.find("LONGNA~2 ZIP"), std::string::npos) << listing;
}

// Columns 1 to 12 hold the name and column 13 stays blank whatever the size.
TEST(DirListing, HugeSizesKeepTheNameColumnsAndTheBlank) {
    ScratchDirectory scratch;
    struct Size {
        const char* name;
        uint64_t size;
        const char* shown;
    };
    const Size sizes[] = {{"A.ZIP", 9999999999ull, "9,999,999,999"},
                          {"B.ZIP", 10000000000ull, "10000000000"},
                          {"C.ZIP", 12345678901234ull, "12056327051K"}};
    for (const Size& each : sizes) {
        int fd = ::open((scratch / each.name).c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        if (::ftruncate(fd, static_cast<off_t>(each.size)) != 0) {
            ::close(fd);
            GTEST_SKIP() << "this file system holds no sparse file of " << each.size << " bytes";
        }
        ::close(fd);
    }
    testing::ProgramRun run =
        testing::runCommand({kCommand, "/C DIR *.ZIP > WORK.WRK"}, scratch.path());
    ASSERT_EQ(run.status, 0) << run.out;
    std::string listing = testing::readFile(scratch / "WORK.WRK");
    for (const Size& each : sizes) {
        SCOPED_TRACE(each.name);
        std::string start = std::string(1, each.name[0]) + "        ZIP ";
        size_t at = listing.find("\r\n" + start);
        ASSERT_NE(at, std::string::npos) << listing;
        std::string line = listing.substr(at + 2, listing.find("\r\n", at + 2) - at - 2);
        EXPECT_EQ(line.substr(0, 13), start);
        EXPECT_EQ(line.substr(13, 13), std::string(13 - strlen(each.shown), ' ') + each.shown)
            << line;
    }
}

}  // namespace
}  // namespace vorn
