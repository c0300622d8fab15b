// Two stamps of one archive at once, and disks that cannot reserve room: the second stamp waits
// for the first (frozen part way, then finishing while the second is frozen itself) and then
// stamps, or refuses clearly after its bounded wait; every race ends in a sound archive with
// one of the two logos and no temporary file. A temporary that a live run holds is never taken
// for a stray, and a stamp finds strays without reading the directory. On ext2, which has no
// fallocate, a comment that does not fit changes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/faults/fault_support.h"
#include "tests/support/archive_readers.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"
#include "tools/fixture_arj.h"
#include "tools/fixture_zip.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;
using testing::ScratchDirectory;
using testing::shellQuoted;

testing::ProgramRun runWithInput(const std::vector<std::string>& argv, const std::string& input,
                                 const std::string& directory) {
    return testing::runProgram(argv, {.directory = directory, .inputFile = input});
}

bool unzipTests(const std::string& path) {
    return testing::unzipTestStatus(path) == 0;
}

const std::vector<fixtures::FixtureEntry> kEntries = {{"ONE.TXT", "first member\r\n"},
                                                      {"TWO.TXT", std::string(300000, 't')}};

std::string zipFixture() {
    fixtures::ZipFixtureOptions options;
    options.comment = "OLD";
    return fixtures::makeZipArchive(kEntries, options);
}

std::string arjFixture() {
    fixtures::ArjFixtureOptions options;
    options.comment = "OLD";
    return fixtures::makeArjArchive(kEntries, options);
}

struct Racer {
    const char* name;
    const char* archive;
    std::string (*fixture)();
    // The instant at which the first run is frozen: it holds the archive, part way through.
    const char* freezeAt;
    int occurrence;
    // The stand-in's command line for `logo`, as words, and whether the logo is standard input.
    std::vector<std::string> (*argv)(const std::string& logo);
    bool logoOnStandardInput;
};

const Racer kRacers[] = {
    // Between the comment bytes and the length that makes them count.
    {"pkzip", "A.ZIP", zipFixture, "pkzip pwrite64 after", 2,
     [](const std::string&) {
         return std::vector<std::string>{VORN_LIBEXEC_DIR "/pkzip", "-o", "-z", "-q", "A"};
     },
     true},
    // The copy is complete and about to replace the archive the second run has open.
    {"arj", "A.ARJ", arjFixture, "arj rename before", 0,
     [](const std::string& logo) {
         return std::vector<std::string>{VORN_LIBEXEC_DIR "/arj", "C", "-S", "-z" + logo, "A"};
     },
     false},
};

std::string shellWords(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) line += " " + shellQuoted(word);
    return line;
}

std::string comment(const Racer& racer, const std::string& path) {
    return std::string(racer.name) == "pkzip" ? testing::zipComment(path)
                                              : testing::arjListedComment(path);
}

bool sound(const Racer& racer, const std::string& path) {
    return std::string(racer.name) == "pkzip" ? unzipTests(path) : testing::arjTests(path);
}

// Waits for a file the second run's shell writes when it ends.
std::string waitForFile(const std::string& path) {
    for (int tries = 0; tries < 3000 && !testing::exists(path); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return testing::exists(path) ? testing::readFile(path) : "(never written)";
}

// Starts argv in `directory` with standard input from `input` and output to `output`.
pid_t startInBackground(const std::vector<std::string>& argv, const std::string& input,
                        const std::string& output, const std::string& directory) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open(input.c_str(), O_RDONLY);
        int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || ::chdir(directory.c_str()) != 0) _exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// What a race of two stamps starts from: the archive in `work`, a logo for each run, and a
// traced run of the first alone that counts its instants (it stamps the archive, which is then
// written afresh for the race).
struct Race {
    Race(const Racer& racer, const std::string& textA, const std::string& textB) : racer(racer) {
        fs::create_directory(work);
        testing::writeFile(logoA, textA);
        testing::writeFile(logoB, textB);
        testing::writeFile(archive, racer.fixture());
    }
    testing::ProgramRun countInstants() const {
        testing::ProgramRun counted =
            runWithInput(faults::underTracer(report, -1, faults::KillScope::one, racer.argv(logoA)),
                         inputA, work);
        testing::writeFile(archive, racer.fixture());
        return counted;
    }
    // The instant at which the first run is frozen, as the count found it; -1 when it did not.
    long freezeInstant() const {
        return faults::readTracerReport(report).indexOf(racer.freezeAt, racer.occurrence);
    }

    const Racer& racer;
    ScratchDirectory scratch;
    const std::string work = scratch / "work";
    const std::string archive = work + "/" + racer.archive;
    const std::string logoA = scratch / "logoa.doc";
    const std::string logoB = scratch / "logob.doc";
    const std::string report = scratch / "report";
    const std::string inputA = racer.logoOnStandardInput ? logoA : "";
};

TEST(RacingStamps, TheSecondWaitsForTheFirstAndBothLogosLandInTurn) {
    for (const Racer& racer : kRacers) {
        SCOPED_TRACE(racer.name);
        const Race race(racer, "LOGO OF THE FIRST RUN\r\n",
                        "THE SECOND RUN'S LOGO, LONGER THAN THE FIRST\r\n");
        testing::ProgramRun counted = race.countInstants();
        ASSERT_EQ(counted.status, 0) << counted.out;
        long freeze = race.freezeInstant();
        ASSERT_GE(freeze, 0) << "no instant " << racer.freezeAt;

        // While the first run is held at the instant, the second starts and runs into its wait;
        // then it is frozen itself, and the first goes on to its end.
        const std::string frozen = race.scratch / "frozen";
        const std::string go = race.scratch / "go";
        const std::string hold = "touch " + shellQuoted(frozen) + "; while [ ! -e " +
                                 shellQuoted(go) + " ]; do sleep 0.02; done";
        testing::ProgramRun first;
        std::thread firstRun([&] {
            first = runWithInput(
                faults::underTracerRunning(race.report, freeze, hold, racer.argv(race.logoA)),
                race.inputA, race.work);
        });
        waitForFile(frozen);
        pid_t second = startInBackground(racer.argv(race.logoB),
                                         racer.logoOnStandardInput ? race.logoB : "/dev/null",
                                         race.scratch / "b.out", race.work);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(::kill(second, SIGSTOP), 0);
        testing::writeFile(go, "");
        firstRun.join();
        EXPECT_EQ(first.status, 0) << first.out;
        EXPECT_EQ(comment(racer, race.archive), racer.logoOnStandardInput
                                                    ? "LOGO OF THE FIRST RUN\r\n"
                                                    : "LOGO OF THE FIRST RUN\n");
        EXPECT_TRUE(sound(racer, race.archive));

        EXPECT_EQ(::kill(second, SIGCONT), 0);
        int status = 0;
        ::waitpid(second, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << testing::readFile(race.scratch / "b.out");
        EXPECT_TRUE(sound(racer, race.archive));
        EXPECT_EQ(comment(racer, race.archive),
                  racer.logoOnStandardInput ? "THE SECOND RUN'S LOGO, LONGER THAN THE FIRST\r\n"
                                            : "THE SECOND RUN'S LOGO, LONGER THAN THE FIRST\n");
        EXPECT_EQ(namesIn(race.work), std::vector<std::string>{racer.archive})
            << "a temporary file was left";
    }
}

TEST(RacingStamps, ASecondStampGivesUpAfterItsWaitAndSaysTheArchiveIsAsItWas) {
    for (const Racer& racer : kRacers) {
        SCOPED_TRACE(racer.name);
        const Race race(racer, "FIRST\r\n", "SECOND\r\n");
        race.countInstants();
        long freeze = race.freezeInstant();
        ASSERT_GE(freeze, 0);

        // The second run, with a short wait, runs to its end while the first is held; what it
        // sees of the archive is recorded at that moment.
        const std::string command =
            "VORN_STAMP_WAIT=0.3" + shellWords(racer.argv(race.logoB)) +
            (racer.logoOnStandardInput ? " < " + shellQuoted(race.logoB) : " < /dev/null") + " > " +
            shellQuoted(race.scratch / "b.out") + " 2>&1; echo $? > " +
            shellQuoted(race.scratch / "b.status") + "; cp " + shellQuoted(race.archive) + " " +
            shellQuoted(race.scratch / "during");
        testing::ProgramRun first = runWithInput(
            faults::underTracerRunning(race.report, freeze, command, racer.argv(race.logoA)),
            race.inputA, race.work);
        EXPECT_EQ(first.status, 0) << first.out;

        std::string said = testing::readFile(race.scratch / "b.out");
        EXPECT_NE(testing::readFile(race.scratch / "b.status"), "0\n") << said;
        EXPECT_NE(said.find("another stamp of this archive was still at work after 0.3 seconds; "
                            "left as it was"),
                  std::string::npos)
            << said;
        EXPECT_EQ(comment(racer, race.archive),
                  racer.logoOnStandardInput ? "FIRST\r\n" : "FIRST\n");
        EXPECT_TRUE(sound(racer, race.archive));
        EXPECT_EQ(namesIn(race.work), std::vector<std::string>{racer.archive});
    }
}

// An archive has one temporary name, looked up and never searched for. What is under it goes
// when no live run holds it locked, whatever its age; while one does, the stamp refuses and
// changes nothing. Names of other shapes (the per-run names of earlier versions among them) are
// not looked for.
TEST(ArjTemporaries, TheOneTemporaryNameIsClearedUnlessALiveRunHoldsIt) {
    ScratchDirectory scratch;
    const std::string archive = scratch / "A.ARJ";
    const std::string original = arjFixture();
    testing::writeFile(archive, original);
    testing::writeFile(scratch / "logo.doc", "NEW\r\n");
    const std::string temporary = scratch / ".A.ARJ.vorn-tmp";
    const std::string perRun = scratch / ".A.ARJ.fedcba9876543210.vorn-tmp";
    const std::string unrelated = scratch / ".A.ARJ.notarun.vorn-tmp";
    for (const std::string& path : {temporary, perRun, unrelated}) testing::writeFile(path, "x");
    const std::vector<std::string> argv = {VORN_LIBEXEC_DIR "/arj", "C",
                                           "-z" + scratch / "logo.doc", "A"};
    {
        int held = ::open(temporary.c_str(), O_RDONLY);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        testing::ProgramRun refused = testing::runCommand(argv, scratch.path());
        ::close(held);
        EXPECT_EQ(refused.status, 6) << refused.out;
        EXPECT_NE(refused.out.find("is held by another run; left as it was"), std::string::npos)
            << refused.out;
        EXPECT_TRUE(testing::readFile(archive) == original);
        EXPECT_EQ(testing::readFile(temporary), "x");
    }
    testing::ProgramRun run = testing::runCommand(argv, scratch.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(testing::arjListedComment(archive), "NEW\n");
    EXPECT_FALSE(testing::exists(temporary));
    EXPECT_TRUE(testing::exists(perRun));
    EXPECT_TRUE(testing::exists(unrelated));
}

// The copy has no name while it is written: it is synced, then named, then renamed over the
// archive, and the directory is synced last. A kill before the name leaves nothing behind.
TEST(ArjTemporaries, TheCopyIsNamedOnlyFromItsSyncToTheRename) {
    ScratchDirectory scratch;
    testing::writeFile(scratch / "A.ARJ", arjFixture());
    testing::writeFile(scratch / "LOGO.DOC", "NEW\r\n");
    const std::string report = scratch / "report";
    testing::ProgramRun run =
        runWithInput(faults::underTracer(report, -1, faults::KillScope::one,
                                         {VORN_LIBEXEC_DIR "/arj", "C", "-zLOGO.DOC", "A"}),
                     "/dev/null", scratch.path());
    ASSERT_EQ(run.status, 0) << run.out;
    std::string order;
    for (const std::string& instant : faults::readTracerReport(report).seen)
        for (const char* call : {"fsync", "linkat", "rename", "unlink"})
            if (instant == std::string("arj ") + call + " before")
                order += (order.empty() ? "" : " ") + std::string(call);
    EXPECT_EQ(order, "fsync linkat rename fsync");
}

// However many files lie beside it, a stamp reads no directory of the archive: it looks up its
// one temporary name. Counted by the tracer, which sees every getdents call, run alone and
// inside the interpreter (which may read its own directory to find the program ARJ).
TEST(ArjTemporaries, AStampAmongFiveThousandFilesReadsNoDirectory) {
    ScratchDirectory scratch;
    const std::string work = scratch / "work";
    fs::create_directory(work);
    for (int i = 0; i < 5000; ++i) testing::writeFile(work + "/F" + std::to_string(i) + ".ARJ", "");
    testing::writeFile(work + "/A.ARJ", arjFixture());
    testing::writeFile(work + "/LOGO.DOC", "NEW\r\n");
    const std::string stray = work + "/.A.ARJ.vorn-tmp";
    struct Runner {
        const char* program;
        std::vector<std::string> argv;
    };
    for (const Runner& runner :
         {Runner{"arj", {VORN_LIBEXEC_DIR "/arj", "C", "-S", "-zLOGO.DOC", "A"}},
          Runner{"command", {VORN_LIBEXEC_DIR "/command", "/C ARJ C -S -zLOGO.DOC A"}}}) {
        SCOPED_TRACE(runner.program);
        testing::writeFile(stray, "left by a killed run");
        const std::string report = scratch / "report";
        testing::ProgramRun run =
            runWithInput(faults::underTracer(report, -1, faults::KillScope::one, runner.argv),
                         "/dev/null", work);
        EXPECT_EQ(run.status, 0) << run.out;
        faults::TracerReport what = faults::readTracerReport(report);
        ASSERT_GT(what.instants, 10) << "the tracer saw too little of the stamp";
        const std::map<std::string, long>& reads = what.directoryReads[runner.program];
        EXPECT_EQ(reads.count(work), 0u) << reads.at(work) << " reads of the archive's directory";
        if (std::string(runner.program) == "arj") {
            EXPECT_EQ(reads.size(), 0u) << "arj read " << reads.begin()->first;
        }
        EXPECT_FALSE(testing::exists(stray));
        EXPECT_EQ(testing::arjListedComment(work + "/A.ARJ"), "NEW\n");
    }
}

// A signal whose default is to end the process, sent while the copy is made (still unnamed) or
// just after it was given the temporary name: the run removes its copy and ends by the signal;
// the archive is as it was. Alone or inside the interpreter.
TEST(ArjTemporaries, ARunEndedByASignalRemovesItsCopy) {
    struct Runner {
        const char* program;  // as the tracer names it
        std::vector<std::string> argv;
    };
    const std::vector<Runner> runners = {
        {"arj", {VORN_LIBEXEC_DIR "/arj", "C", "-zLOGO.DOC", "A"}},
        {"command", {VORN_LIBEXEC_DIR "/command", "/C ARJ C -S -zLOGO.DOC A"}}};
    // The new header's write: the copy exists and the rest is still to be copied. The link:
    // the copy has the temporary name, and the rename is still to come.
    const std::vector<std::string> instants = {"pwrite64 before", "linkat after"};
    const std::vector<int> signals = {SIGTERM, SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2,
                                      SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGXFSZ, SIGXCPU,
                                      SIGIO,   SIGPWR,  SIGABRT,   SIGSEGV, SIGBUS,  SIGFPE,
                                      SIGILL,  SIGTRAP, SIGSYS,    SIGRTMIN};
    // No core files in the directory the runs leave.
    struct rlimit noCore {};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
    for (const Runner& runner : runners) {
        ScratchDirectory scratch;
        const std::string work = scratch / "work";
        fs::create_directory(work);
        const std::string archive = work + "/A.ARJ";
        const std::string before = arjFixture();
        testing::writeFile(archive, before);
        testing::writeFile(work + "/LOGO.DOC", "NEW\r\n");
        const std::string report = scratch / "report";
        runWithInput(faults::underTracer(report, -1, faults::KillScope::one, runner.argv),
                     "/dev/null", work);
        const faults::TracerReport counted = faults::readTracerReport(report);
        for (const std::string& instant : instants) {
            long at = counted.indexOf(std::string(runner.program) + " " + instant);
            ASSERT_GE(at, 0) << "no instant " << instant;
            for (int signal : signals) {
                SCOPED_TRACE(std::string(runner.program) + ", " + instant + ", " +
                             strsignal(signal));
                testing::writeFile(archive, before);  // the count above stamped it

                testing::ProgramRun run = runWithInput(
                    faults::underTracerRunning(
                        report, at, "kill -" + std::to_string(signal) + " $TRACED_PROGRAM",
                        runner.argv),
                    "/dev/null", work);
                EXPECT_EQ(namesIn(work), (std::vector<std::string>{"A.ARJ", "LOGO.DOC"}))
                    << "the copy was left behind";
                // The stand-in of its own ignores SIGXFSZ: a write past the limit fails and is
                // told instead, so the signal alone changes nothing and the stamp goes on.
                if (signal == SIGXFSZ && runner.program == std::string_view("arj")) {
                    EXPECT_EQ(run.status, 0) << run.out;
                    EXPECT_EQ(testing::arjListedComment(archive), "NEW\n");
                    continue;
                }
                EXPECT_EQ(run.status, 128 + signal) << run.out;
                EXPECT_TRUE(testing::readFile(archive) == before) << "the archive changed";
            }
        }
    }
}

// A small ext2 file system on a loop device: no fallocate there.
class Ext2Image {
public:
    explicit Ext2Image(const std::string& scratch) : image_(scratch + "/ext2.img") {
        mountPoint_ = scratch + "/ext2";
        fs::create_directory(mountPoint_);
        if (::geteuid() != 0) {
            why_ = "needs root to mount a loop device";
            return;
        }
        testing::ProgramRun made = testing::runCommand(
            {"sh", "-c",
             "command -v mkfs.ext2 >/dev/null || exit 3; truncate -s 1M " + shellQuoted(image_) +
                 " && mkfs.ext2 -q -F -b 1024 -m 0 " + shellQuoted(image_) + " 2>&1"});
        if (made.status != 0) {
            why_ = made.status == 3 ? "no mkfs.ext2" : "mkfs.ext2 failed: " + made.out;
            return;
        }
        testing::ProgramRun mounted =
            testing::runCommand({"mount", "-t", "ext2", "-o", "loop", image_, mountPoint_});
        if (mounted.status != 0) {
            why_ = "cannot mount a loop device: " + mounted.out;
            return;
        }
        mounted_ = true;
    }
    ~Ext2Image() {
        if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return mountPoint_; }

private:
    std::string image_;
    std::string mountPoint_;
    bool mounted_ = false;
    std::string why_;
};

void fill(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::string block(1024, 'f');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
    }
    for (char byte = 'f'; std::fwrite(&byte, 1, 1, file) == 1;) {
    }
    std::fclose(file);
}

TEST(FullExt2, ACommentThatDoesNotFitChangesNothingAndOneThatFitsIsSet) {
    ScratchDirectory scratch;
    Ext2Image ext2(scratch.path());
    if (!ext2.mounted()) GTEST_SKIP() << "ext2 image not tried: " << ext2.why();
    // The point of the exercise: this file system cannot reserve room.
    {
        int fd = ::open((ext2.path() + "/probe").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_NE(::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096), 0);
        EXPECT_EQ(errno, EOPNOTSUPP);
        ::close(fd);
        fs::remove(ext2.path() + "/probe");
    }
    const std::string logo = scratch / "logo.doc";
    std::string text;
    for (int line = 0; text.size() < 1900; ++line)
        text += "LOGO LINE " + std::to_string(line) + "\r\n";
    testing::writeFile(logo, text + std::string(20000, 'z'));
    const std::string archive = ext2.path() + "/FULL.ZIP";
    const std::string original = zipFixture();
    testing::writeFile(archive, original);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, archive.c_str(), old, 0), 0);
    fill(ext2.path() + "/FILLER");

    testing::ProgramRun run =
        runWithInput({VORN_LIBEXEC_DIR "/pkzip", "-o", "-z", "-q", "FULL"}, logo, ext2.path());
    struct stat after {};
    ASSERT_EQ(::stat(archive.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtime, 1000000000) << "the refused stamp moved the archive's time";
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("disk full"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("nothing was changed"), std::string::npos) << run.out;
    EXPECT_TRUE(testing::readFile(archive) == original)
        << "the archive changed: " << testing::readFile(archive).size() << " bytes now, "
        << original.size() << " before";
    EXPECT_EQ(testing::zipComment(archive), "OLD");

    // The ARJ copy needs a whole archive's room: refused the same way.
    const std::string arjArchive = ext2.path() + "/FULL.ARJ";
    fs::remove(ext2.path() + "/FILLER");
    const std::string arjOriginal = arjFixture();
    testing::writeFile(arjArchive, arjOriginal);
    fill(ext2.path() + "/FILLER");
    testing::writeFile(scratch / "short.doc", "SHORT\r\n");
    testing::ProgramRun arj = runWithInput(
        {VORN_LIBEXEC_DIR "/arj", "C", "-z" + scratch / "short.doc", "FULL"}, "", ext2.path());
    EXPECT_NE(arj.status, 0) << arj.out;
    EXPECT_NE(arj.out.find("left as it was"), std::string::npos) << arj.out;
    EXPECT_TRUE(testing::readFile(arjArchive) == arjOriginal);
    EXPECT_EQ(namesIn(ext2.path()),
              (std::vector<std::string>{"FILLER", "FULL.ARJ", "FULL.ZIP", "lost+found"}));

    // With room again, the same long comment is set in full and nothing trails the archive.
    fs::remove(ext2.path() + "/FILLER");
    testing::ProgramRun again =
        runWithInput({VORN_LIBEXEC_DIR "/pkzip", "-o", "-z", "-q", "FULL"}, logo, ext2.path());
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(testing::zipComment(archive), text + std::string(20000, 'z'));
    EXPECT_TRUE(unzipTests(archive));
    testing::ProgramRun seven = testing::runCommand({"7z", "t", archive});
    if (seven.status != 127) {
        EXPECT_EQ(seven.out.find("Tail Size"), std::string::npos);
    }
}

}  // namespace
}  // namespace vorn
