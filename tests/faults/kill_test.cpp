// SIGKILL at every instant of a stamp, and at seeded instants of VORNALL sweeps: afterwards
// every archive passes the independent readers, its entries are byte for byte as before, its
// comment is the old or the new one (a ZIP's also empty), and the next run leaves no stray
// temporary file.
//
// The kill tracer names instants by their place among the system calls that can change a file
// or a process, so a seed names the same instants on every machine.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>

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

const std::string kOldComment = "OLD COMMENT\r\nfrom the fixture\r\n";

// ARJ reads a logo as a DOS text file (CR LF becomes LF); its comment is listed that way.
std::string asArjComment(std::string logo) {
    for (size_t at; (at = logo.find("\r\n")) != std::string::npos;) logo.erase(at, 1);
    return logo;
}

std::string zipFixture() {
    fixtures::ZipFixtureOptions options;
    options.comment = kOldComment;
    return fixtures::makeZipArchive({{"ONE.TXT", "first member\r\n"}, {"TWO.TXT", "second"}},
                                    options);
}

std::string arjFixture() {
    fixtures::ArjFixtureOptions options;
    options.comment = asArjComment(kOldComment);
    return fixtures::makeArjArchive({{"ONE.TXT", "first member\r\n"}, {"TWO.TXT", "second"}},
                                    options);
}

// The listing of a directory, dot files included: what the user would find.
struct StandIn {
    const char* name;
    std::string (*fixture)();
    const char* archive;
    std::vector<std::string> (*argv)(const std::string& logo);
    bool logoOnStandardInput;
};

const StandIn kStandIns[] = {
    {"pkzip", zipFixture, "A.ZIP",
     [](const std::string&) {
         return std::vector<std::string>{VORN_LIBEXEC_DIR "/pkzip", "-o", "-z", "-q", "A"};
     },
     true},
    {"arj", arjFixture, "B.ARJ",
     [](const std::string& logo) {
         return std::vector<std::string>{VORN_LIBEXEC_DIR "/arj", "C", "-S", "-z" + logo, "B"};
     },
     false},
    // The same stamps inside the interpreter, which runs the bundled archivers itself; the logo
    // beside the work directory.
    {"command PKZIP", zipFixture, "A.ZIP",
     [](const std::string&) {
         return std::vector<std::string>{VORN_LIBEXEC_DIR "/command",
                                         "/C PKZIP -o -z -q A <..\\LOGO.DOC"};
     },
     false},
    {"command ARJ", arjFixture, "B.ARJ",
     [](const std::string&) {
         return std::vector<std::string>{VORN_LIBEXEC_DIR "/command",
                                         "/C ARJ C -S -z..\\LOGO.DOC B"};
     },
     false},
};

// The barriers each stamp needs, and no more: a ZIP's room and mark and its cleared length are
// on disk before any new comment byte, those bytes before the new length; the length, the cut
// and the -o time share the last sync (an fsync, which covers the time), so nothing changes
// after it. An ARJ's copy is synced before the rename, the directory after.
TEST(KilledStamp, EachStampHasTheBarriersItNeedsAndEndsDurable) {
    const std::map<std::string, std::string> expected = {
        {"pkzip", "pwrite64 pwrite64 fdatasync pwrite64 fdatasync pwrite64 ftruncate fsync"},
        {"arj", "copy_file_range fsync rename fsync"},
    };
    for (const StandIn& standIn : kStandIns) {
        if (!expected.count(standIn.name)) continue;
        SCOPED_TRACE(standIn.name);
        ScratchDirectory scratch;
        const std::string logoPath = scratch / "logo.doc";
        testing::writeFile(logoPath, "A NEW LOGO OF ANOTHER LENGTH\r\n");
        const std::string work = scratch / "work";
        fs::create_directory(work);
        testing::writeFile(work + "/" + standIn.archive, standIn.fixture());
        const std::string report = scratch / "report";
        testing::ProgramRun counted = testing::runProgram(
            faults::underTracer(report, -1, faults::KillScope::one, standIn.argv(logoPath)),
            {.directory = work, .inputFile = standIn.logoOnStandardInput ? logoPath : ""});
        ASSERT_EQ(counted.status, 0) << counted.out;
        std::string order;
        const std::string prefix = std::string(standIn.name) + " ";
        for (const std::string& instant : faults::readTracerReport(report).seen) {
            if (instant.rfind(prefix, 0) != 0 || !instant.ends_with(" before")) continue;
            std::string call = instant.substr(prefix.size(), instant.size() - prefix.size() - 7);
            // The ARJ copy may take more than one call; the header is written with the copy.
            bool arjCopy = standIn.name == std::string("arj") && call == "pwrite64";
            if (arjCopy || !(call == "pwrite64" || call == "ftruncate" || call == "fdatasync" ||
                             call == "fsync" || call == "rename" || call == "copy_file_range"))
                continue;
            if (call == "copy_file_range" && order.ends_with("copy_file_range")) continue;
            order += (order.empty() ? "" : " ") + call;
        }
        EXPECT_EQ(order, expected.at(standIn.name));
    }
}

// -o's time is set after the last change to the file, which sets the time to now, and before
// the last barrier, an fsync, which covers times as fdatasync does not: a crash after the stamp
// cannot keep the comment and lose the time. Without -o the cheaper fdatasync ends it.
TEST(KilledStamp, TheZipTimeIsSetBeforeTheLastBarrierWhichCoversIt) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        const char* order;
    };
    const Case cases[] = {
        {"-o",
         {"-o", "-z", "-q", "A"},
         "pwrite64 pwrite64 fdatasync pwrite64 fdatasync pwrite64 ftruncate utimensat fsync"},
        {"no -o",
         {"-z", "-q", "A"},
         "pwrite64 pwrite64 fdatasync pwrite64 fdatasync pwrite64 ftruncate fdatasync"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch;
        const std::string logoPath = scratch / "logo.doc";
        testing::writeFile(logoPath, "A NEW LOGO\r\n");
        testing::writeFile(scratch / "A.ZIP", zipFixture());
        std::vector<std::string> argv = {VORN_LIBEXEC_DIR "/pkzip"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        const std::string report = scratch / "report";
        testing::ProgramRun traced =
            testing::runProgram(faults::underTracer(report, -1, faults::KillScope::one, argv),
                                {.directory = scratch.path(), .inputFile = logoPath});
        ASSERT_EQ(traced.status, 0) << traced.out;
        std::string order;
        for (const std::string& instant : faults::readTracerReport(report).seen) {
            for (const char* call : {"pwrite64", "ftruncate", "fdatasync", "fsync", "utimensat"})
                if (instant == std::string("pkzip ") + call + " before")
                    order += (order.empty() ? "" : " ") + std::string(call);
        }
        EXPECT_EQ(order, c.order);
    }
}

TEST(KilledStamp, TheInterpreterStartsNoProcessForABundledArchiver) {
    for (const StandIn& standIn : kStandIns) {
        if (std::string(standIn.name).rfind("command", 0) != 0) continue;
        SCOPED_TRACE(standIn.name);
        ScratchDirectory scratch;
        testing::writeFile(scratch / "LOGO.DOC", "NEW LOGO\r\n");
        const std::string work = scratch / "work";
        fs::create_directory(work);
        testing::writeFile(work + "/" + standIn.archive, standIn.fixture());
        const std::string report = scratch / "report";
        testing::ProgramRun counted = testing::runProgram(
            faults::underTracer(report, -1, faults::KillScope::one, standIn.argv("")),
            {.directory = work});
        ASSERT_EQ(counted.status, 0) << counted.out;
        faults::TracerReport what = faults::readTracerReport(report);
        // The first instants are the tracer starting the interpreter itself.
        ASSERT_GE(what.seen.size(), 2u);
        EXPECT_EQ(what.seen[0], "kill_tracer execve before");
        EXPECT_EQ(what.seen[1], "command execve after");
        int starts = 0;
        for (const std::string& instant :
             std::vector<std::string>(what.seen.begin() + 2, what.seen.end())) {
            EXPECT_EQ(instant.rfind("command ", 0), 0u) << instant;
            if (instant.find(" execve ") != std::string::npos ||
                instant.find(" clone ") != std::string::npos ||
                instant.find(" vfork ") != std::string::npos)
                ++starts;
        }
        EXPECT_EQ(starts, 0);
        EXPECT_GT(what.instants, 10);
    }
}

// Is the archive in a state a stamp may leave, with `oldBytes` before it and `logo` the new
// comment? Empty when it is.
std::string archiveProblem(const std::string& path, const std::string& oldBytes,
                           const std::string& oldComment, const std::string& logo) {
    std::string now = testing::readFile(path);
    if (path.ends_with(".ZIP")) {
        std::string problem = faults::zipStateProblem(oldBytes, logo, now);
        if (!problem.empty()) return problem;
        if (testing::unzipTestStatus(path) != 0) return "unzip -tq fails";
        return {};
    }
    std::string problem = faults::arjEntriesProblem(oldBytes, now);
    if (!problem.empty()) return problem;
    if (!testing::arjTests(path)) return "arj t fails";
    std::string listed = testing::arjListedComment(path);
    if (listed != asArjComment(oldComment) && listed != asArjComment(logo))
        return "comment is neither old nor new: \"" + listed + "\"";
    return {};
}

// One stand-in's stamp, set up to be run again and again: the logo in both the places the
// stand-ins read it from, and the archive as the fixture makes it, in a work directory.
struct TracedStamp {
    TracedStamp(const StandIn& standIn, const std::string& logo) : standIn(standIn) {
        testing::writeFile(logoPath, logo);
        testing::writeFile(scratch / "LOGO.DOC", logo);
        fs::create_directory(work);
        testing::writeFile(archive, original);
    }
    /// Runs `argv` in the work directory, the logo on standard input where the stand-in reads
    /// it there.
    testing::ProgramRun run(const std::vector<std::string>& argv) const {
        return testing::runProgram(argv, {.directory = work, .inputFile = input});
    }

    const StandIn& standIn;
    ScratchDirectory scratch;
    const std::string logoPath = scratch / "logo.doc";
    const std::string work = scratch / "work";
    const std::string archive = work + "/" + standIn.archive;
    const std::string original = standIn.fixture();
    const std::string input = standIn.logoOnStandardInput ? logoPath : "";
    const std::string report = scratch / "report";
};

// Every instant of one stand-in's stamp, each on a fresh copy of the archive; after each kill
// an ordinary run must still stamp it and leave nothing else behind.
TEST(KilledStamp, EveryInstantLeavesTheArchiveWholeAndTheNextRunClean) {
    const std::string logo = "NEW LOGO\r\nof the kill test\r\n";
    for (const StandIn& standIn : kStandIns) {
        SCOPED_TRACE(standIn.name);
        TracedStamp stamp(standIn, logo);
        testing::ProgramRun counted = stamp.run(faults::underTracer(
            stamp.report, -1, faults::KillScope::one, standIn.argv(stamp.logoPath)));
        ASSERT_EQ(counted.status, 0) << counted.out;
        long instants = faults::readTracerReport(stamp.report).instants;
        ASSERT_GT(instants, 10) << "the tracer saw too little of the stamp";

        int killedWhileChanging = 0;
        for (long index = 0; index < instants; ++index) {
            SCOPED_TRACE("instant " + std::to_string(index));
            testing::writeFile(stamp.archive, stamp.original);
            testing::ProgramRun killed = stamp.run(faults::underTracer(
                stamp.report, index, faults::KillScope::one, standIn.argv(stamp.logoPath)));
            faults::TracerReport what = faults::readTracerReport(stamp.report);
            ASSERT_EQ(killed.status, 128 + SIGKILL) << what.killed << "\n" << killed.out;
            SCOPED_TRACE(what.killed);
            EXPECT_EQ(archiveProblem(stamp.archive, stamp.original, kOldComment, logo), "");
            if (testing::readFile(stamp.archive) != stamp.original) ++killedWhileChanging;

            testing::ProgramRun next = stamp.run(standIn.argv(stamp.logoPath));
            EXPECT_EQ(next.status, 0) << next.out;
            EXPECT_EQ(testing::namesIn(stamp.work), std::vector<std::string>{standIn.archive})
                << "a stray file survived the next run";
        }
        // Some kills must have come while the archive was being changed, or the test saw none
        // of what it is here for.
        EXPECT_GT(killedWhileChanging, 0);
        RecordProperty(std::string(standIn.name) + "_kills", static_cast<int>(instants));
    }
}

// Each signal that ends a process, sent at every instant of a ZIP stamp (before, during and
// after the cleared length): the stamp holds it back while it works, so the signal ends the run
// with the old comment or the new one, never the empty one or the mark left behind.
TEST(SignalledStamp, AZipStampEndsWithTheOldOrTheNewComment) {
    const std::string logo = "NEW LOGO\r\nof the signal test\r\n";
    const std::vector<int> signals = {SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGALRM, SIGQUIT};
    for (const StandIn& standIn : kStandIns) {
        if (!std::string_view(standIn.archive).ends_with(".ZIP")) continue;
        SCOPED_TRACE(standIn.name);
        TracedStamp stamp(standIn, logo);
        testing::ProgramRun counted = stamp.run(faults::underTracer(
            stamp.report, -1, faults::KillScope::one, standIn.argv(stamp.logoPath)));
        ASSERT_EQ(counted.status, 0) << counted.out;
        const std::string stamped = testing::readFile(stamp.archive);
        ASSERT_EQ(testing::zipComment(stamp.archive), logo);
        const faults::TracerReport instants = faults::readTracerReport(stamp.report);
        // The instants of the stamp proper: from the first write to the end.
        const std::string_view name = standIn.name;
        long first = instants.indexOf(std::string(name.starts_with("command") ? "command" : name) +
                                      " pwrite64 before");
        ASSERT_GE(first, 0) << "the tracer saw no write";

        int oldOnes = 0, newOnes = 0;
        for (long index = first > 0 ? first - 1 : 0; index < instants.instants; ++index) {
            for (int signal : signals) {
                SCOPED_TRACE("instant " + std::to_string(index) + ", " + strsignal(signal));
                testing::writeFile(stamp.archive, stamp.original);
                testing::ProgramRun run = stamp.run(faults::underTracerRunning(
                    stamp.report, index, "kill -" + std::to_string(signal) + " $TRACED_PROGRAM",
                    standIn.argv(stamp.logoPath)));
                EXPECT_EQ(run.status, 128 + signal) << run.out;
                const std::string now = testing::readFile(stamp.archive);
                EXPECT_TRUE(now == stamp.original || now == stamped)
                    << "neither the old archive nor the stamped one; comment now \""
                    << faults::zipCommentOf(now) << "\", " << now.size() << " bytes";
                oldOnes += now == stamp.original;
                newOnes += now == stamped;
            }
        }
        // The instants reach into the stamp: some signals came before it began, some while it
        // worked, so both ends were seen.
        EXPECT_GT(oldOnes, 0);
        EXPECT_GT(newOnes, 0);
    }
}

// VORNALL sweeps in a terminal, killed at seeded instants: the whole tree at once, or only the
// process that is at the instant (the sweep then goes on). Four shards run side by side.
class KilledSweep : public ::testing::TestWithParam<int> {};

constexpr int kKillsPerShard = 50;

TEST_P(KilledSweep, SeededKillsLeaveEveryArchiveWhole) {
    const int shard = GetParam();
    std::mt19937 random(20240 + static_cast<unsigned>(shard));
    ScratchDirectory scratch;
    fs::create_directories(scratch / "drive_c/LOGO");
    const std::string files = scratch / "files";
    fs::create_directory(files);
    const std::string logoPath = scratch / "drive_c/LOGO/MYLOGO.DOC";
    const std::string zip = files + "/A.ZIP";
    const std::string arj = files + "/B.ARJ";
    testing::writeFile(zip, zipFixture());
    testing::writeFile(arj, arjFixture());
    std::string zipComment = kOldComment;
    std::string arjComment = kOldComment;
    const std::string report = scratch / "report";

    auto sweep = [&](std::vector<std::string> argv) {
        PtyOptions options;
        options.argv = std::move(argv);
        options.environment = testing::programEnvironment(scratch / "drive_c");
        options.workingDirectory = files;
        PtySession session(options);
        // A sweep that lost its work file ends in the fatal report, which waits for a key. Only
        // then is a key typed: one typed into a sweep that is merely slow (a loaded machine,
        // every system call traced) would stop it before its last archive.
        bool report = session.waitUntil(
            [](const VTermScreen& screen) {
                return screen.contains("Hit any key to return to system");
            },
            std::chrono::minutes(2));
        if (report && session.running()) session.typeUntilExit("\r");
        return session.waitExit(std::chrono::minutes(2));
    };

    testing::writeFile(logoPath, "FIRST LOGO\r\n");
    sweep(faults::underTracer(report, -1, faults::KillScope::all, {VORN_BIN_DIR "/vornall"}));
    const long instants = faults::readTracerReport(report).instants;
    ASSERT_GT(instants, 20);
    zipComment = faults::zipCommentOf(testing::readFile(zip));
    arjComment = "FIRST LOGO\r\n";
    ASSERT_EQ(zipComment, "FIRST LOGO\r\n") << "the uninterrupted sweep did not stamp";

    int kills = 0;
    for (int round = 0; kills < kKillsPerShard && round < 3 * kKillsPerShard; ++round) {
        const long index = static_cast<long>(random() % static_cast<unsigned>(instants));
        const faults::KillScope scope =
            random() % 2 ? faults::KillScope::all : faults::KillScope::one;
        // A new logo of a new length each time, so that a mix of two comments would show.
        const std::string logo = "LOGO " + std::to_string(shard) + "." + std::to_string(round) +
                                 "\r\n" + std::string(random() % 200, 'x') + "\r\n";
        testing::writeFile(logoPath, logo);
        const std::string zipBefore = testing::readFile(zip);
        const std::string arjBefore = testing::readFile(arj);

        sweep(faults::underTracer(report, index, scope, {VORN_BIN_DIR "/vornall"}));
        faults::TracerReport what = faults::readTracerReport(report);
        SCOPED_TRACE("seed shard " + std::to_string(shard) + " round " + std::to_string(round) +
                     ", index " + std::to_string(index) + ": " + what.killed);
        ASSERT_EQ(archiveProblem(zip, zipBefore, zipComment, logo), "");
        ASSERT_EQ(archiveProblem(arj, arjBefore, arjComment, logo), "");
        zipComment = faults::zipCommentOf(testing::readFile(zip));
        if (asArjComment(logo) == testing::arjListedComment(arj)) arjComment = logo;
        // An index past the last instant kills nothing: the sweep ran to its end.
        if (what.killed == "none") {
            EXPECT_EQ(zipComment, logo);
            EXPECT_EQ(arjComment, logo);
        } else {
            ++kills;
        }
    }
    EXPECT_EQ(kills, kKillsPerShard);

    // The next, ordinary run stamps both and leaves nothing of the killed ones behind.
    const std::string last = "LAST LOGO\r\n";
    testing::writeFile(logoPath, last);
    ExitStatus status = sweep({VORN_BIN_DIR "/vornall"});
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(testing::zipComment(zip), last);
    EXPECT_EQ(testing::arjListedComment(arj), asArjComment(last));
    EXPECT_EQ(testing::unzipTestStatus(zip), 0);
    EXPECT_TRUE(testing::arjTests(arj));
    EXPECT_EQ(testing::namesIn(files), (std::vector<std::string>{"A.ZIP", "B.ARJ"}));
    RecordProperty("kills", kills);
}

INSTANTIATE_TEST_SUITE_P(Shards, KilledSweep, ::testing::Range(0, 4));

}  // namespace
}  // namespace vorn
