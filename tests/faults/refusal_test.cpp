// Archives the stand-ins must refuse, alone and in the middle of a VORNALL sweep: a full file
// system, a read-only archive, one that vanishes after the listing, one replaced by a
// directory, a logo file that cannot be read. Each gets a clear message, the sweep goes on to
// the next archive, and nothing but the good archives changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

const std::vector<fixtures::FixtureEntry> kEntries = {{"ONE.TXT", "first member\r\n"},
                                                      {"TWO.TXT", "second"}};

std::string zipWith(const std::string& comment, std::string bigData = "") {
    fixtures::ZipFixtureOptions options;
    options.comment = comment;
    auto entries = kEntries;
    if (!bigData.empty()) entries.push_back({"BIG.DAT", std::move(bigData)});
    return fixtures::makeZipArchive(entries, options);
}

std::string arjWith(const std::string& comment, std::string bigData = "") {
    fixtures::ArjFixtureOptions options;
    options.comment = comment;
    auto entries = kEntries;
    if (!bigData.empty()) entries.push_back({"BIG.DAT", std::move(bigData)});
    return fixtures::makeArjArchive(entries, options);
}

// A small tmpfs, unmounted in every path out of the test.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& path, const std::string& size) : path_(path) {
        fs::create_directory(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

    /// Fills every byte left with a file of its own.
    void fill(const std::string& name) {
        FILE* file = std::fopen((path_ + "/" + name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::setvbuf(file, nullptr, _IONBF, 0);
        const std::string block(512, 'f');
        while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
        }
        for (char byte = 'f'; std::fwrite(&byte, 1, 1, file) == 1;) {
        }
        std::fclose(file);
    }

private:
    std::string path_;
    bool mounted_ = false;
    std::string why_;
};

struct FullDiskCase {
    const char* name;
    const char* archive;
    std::string (*make)(const std::string&, std::string);
    std::vector<std::string> (*argv)(const std::string& logo);
    bool logoOnStandardInput;
};

// A file-size limit (ulimit -f) that the stamp's writes would pass: the stand-ins do not die of
// SIGXFSZ but take the failed write as a write error, say why, and leave the archive as it
// was, its time too. No root needed: the limit is the process's own.
TEST(FileSizeLimit, AStampThatWouldPassItLeavesTheArchiveAsItWas) {
    if (!testing::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
    struct Case {
        const char* name;
        const char* archive;
        std::string original;
        std::vector<std::string> argv;
        bool logoOnStandardInput;
        uint64_t limit;
    };
    const std::string zip = zipWith("OLD\r\n", std::string(64 * 1024, 'd'));
    const std::string arj = arjWith("OLD\n", std::string(64 * 1024, 'd'));
    const Case cases[] = {
        // The comment grows the file by a few bytes past the limit set at its size.
        {"pkzip",
         "BIG.ZIP",
         zip,
         {VORN_LIBEXEC_DIR "/pkzip", "-o", "-z", "-q", "BIG"},
         true,
         zip.size()},
        // The copy passes the limit half way.
        {"arj",
         "BIG.ARJ",
         arj,
         {VORN_LIBEXEC_DIR "/arj", "C", "-S", "-zLOGO.DOC", "BIG"},
         false,
         arj.size() / 2},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        ScratchDirectory scratch;
        const std::string logo = scratch / "LOGO.DOC";
        testing::writeFile(logo, "A LONGER LOGO THAN THE OLD ONE\r\n");
        const std::string archive = scratch / each.archive;
        testing::writeFile(archive, each.original);
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, archive.c_str(), old, 0), 0);
        std::vector<std::string> argv = {"/usr/bin/prlimit",
                                         "--fsize=" + std::to_string(each.limit)};
        argv.insert(argv.end(), each.argv.begin(), each.argv.end());

        testing::ProgramRun run = testing::runProgram(
            argv, {.directory = scratch.path(), .inputFile = each.logoOnStandardInput ? logo : ""});
        EXPECT_NE(run.status, 0) << run.out;
        EXPECT_NE(run.status, 128 + SIGXFSZ) << "ended by the signal, without a word";
        EXPECT_NE(run.out.find("file size limit"), std::string::npos)
            << "no clear reason given: " << run.out;
        EXPECT_TRUE(run.out.find("left as it was") != std::string::npos ||
                    run.out.find("nothing was changed") != std::string::npos)
            << run.out;
        EXPECT_TRUE(testing::readFile(archive) == each.original) << "the archive changed";
        struct stat after {};
        ASSERT_EQ(::stat(archive.c_str(), &after), 0);
        EXPECT_EQ(after.st_mtime, 1000000000) << "the archive's time moved";
        std::vector<std::string> names = testing::namesIn(scratch.path()),
                                 expected = {"LOGO.DOC", each.archive};
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << "a temporary file was left";
    }
}

TEST(FullFileSystem, AStampThatFindsNoRoomLeavesTheArchiveAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs; skipped";
    const FullDiskCase cases[] = {
        {"arj", "FULL.ARJ", arjWith,
         [](const std::string& logo) {
             return std::vector<std::string>{VORN_LIBEXEC_DIR "/arj", "C", "-S", "-z" + logo,
                                             "FULL"};
         },
         false},
        // The comment grows by more than a page, so the in-place write needs room too.
        {"pkzip", "FULL.ZIP", zipWith,
         [](const std::string&) {
             return std::vector<std::string>{VORN_LIBEXEC_DIR "/pkzip", "-o", "-z", "-q", "FULL"};
         },
         true},
    };
    for (const FullDiskCase& each : cases) {
        SCOPED_TRACE(each.name);
        ScratchDirectory scratch;
        SmallFileSystem small(scratch / "small", "192k");
        if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (" << small.why() << ")";
        const std::string logo = scratch / "logo.doc";
        std::string logoText;
        for (int line = 0; logoText.size() < 1900; ++line)
            logoText += "LOGO LINE " + std::to_string(line) + "\r\n";
        if (std::string(each.name) == "pkzip") logoText += std::string(6000, 'z');
        testing::writeFile(logo, logoText);
        const std::string archive = scratch / ("small/" + std::string(each.archive));
        const std::string original = each.make("OLD\r\n", std::string(64 * 1024, 'd'));
        testing::writeFile(archive, original);
        // A refused stamp leaves the time as well as the bytes as they were.
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, archive.c_str(), old, 0), 0);
        small.fill("FILLER");

        testing::ProgramRun run = testing::runProgram(
            each.argv(logo),
            {.directory = scratch / "small", .inputFile = each.logoOnStandardInput ? logo : ""});
        EXPECT_NE(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("disk full"), std::string::npos)
            << "no clear reason given: " << run.out;
        std::string now = testing::readFile(archive);
        EXPECT_TRUE(now == original) << "the archive changed; its comment now reads \""
                                     << faults::zipCommentOf(now).substr(0, 40) << "\"";
        struct stat after {};
        ASSERT_EQ(::stat(archive.c_str(), &after), 0);
        EXPECT_EQ(after.st_mtime, 1000000000) << "the archive's time moved";
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch / "small"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"FILLER", each.archive}))
            << "a temporary file was left";
    }
}

// What the stand-ins said, out of the run's transcript.
std::string standInLines(const std::string& output) {
    std::string lines;
    for (const char* program : {"pkzip: ", "arj: "})
        for (size_t at = output.find(program); at != std::string::npos;
             at = output.find(program, at + 1))
            lines += output.substr(at, output.find_first_of("\r\n\x1b", at) - at) + "\n";
    return lines;
}

class FaultySweep : public ::testing::Test {
protected:
    FaultySweep() {
        fs::create_directories(scratch / "drive_c/LOGO");
        fs::create_directory(files);
        testing::writeFile(logoPath, kLogo);
    }

    // Runs VORNALL over `files`; `hook` (sh) runs right after the listing is written.
    ExitStatus sweep(const std::string& hook, std::string& output) {
        const std::string report = scratch / "report";
        std::vector<std::string> argv = {VORN_BIN_DIR "/vornall"};
        if (!hook.empty()) {
            // Count the instants once to find the end of the listing command.
            ScratchDirectory probe;
            fs::copy(files, probe.path() + "/files", fs::copy_options::recursive);
            runInTerminal(faults::underTracer(report, -1, faults::KillScope::one, argv),
                          probe.path() + "/files", output);
            long listed = faults::readTracerReport(report).indexOf("vornall wait4 after");
            EXPECT_GE(listed, 0) << "the listing command was not seen";
            argv = faults::underTracerRunning(report, listed, hook, argv);
        }
        return runInTerminal(argv, files, output);
    }

    ExitStatus runInTerminal(const std::vector<std::string>& argv, const std::string& directory,
                             std::string& output) {
        PtyOptions options;
        options.argv = argv;
        options.environment = testing::programEnvironment(scratch / "drive_c");
        // The listing's end is where its interpreter process ends: the interpreter gets a process
        // of its own, as a COMSPEC gives it.
        options.environment->push_back("COMSPEC=" VORN_LIBEXEC_DIR "/command");
        // What the archivers said, whole: on the screen a long message wraps, and the layout
        // blanks each archive's messages before the next.
        const std::string transcript = scratch / "transcript";
        fs::remove(transcript);
        options.environment->push_back("VORN_LOG=" + transcript);
        options.workingDirectory = directory;
        PtySession session(options);
        session.waitUntil([](const VTermScreen& screen) {
            return screen.contains("Hit any key to return to system");
        });
        if (session.running()) session.typeUntilExit("\r");
        ExitStatus status = session.waitExit();
        output = testing::exists(transcript) ? testing::readFile(transcript) : "";
        done = session.screen().contains("DONE!");
        return status;
    }

    const std::string kLogo = "FAULT SWEEP LOGO\r\n";
    ScratchDirectory scratch;
    std::string files = scratch / "files";
    std::string logoPath = scratch / "drive_c/LOGO/MYLOGO.DOC";
    bool done = false;
};

// The listing sorts the names: the faulty archives lie between AA.ZIP and ZZ.ARJ, so ZZ.ARJ
// stamped shows that the sweep went on past them.
TEST_F(FaultySweep, EachFaultIsReportedAndTheSweepGoesOn) {
    testing::writeFile(files + "/AA.ZIP", zipWith("old\r\n"));
    testing::writeFile(files + "/ZZ.ARJ", arjWith("old\n"));
    testing::writeFile(files + "/GONE.ZIP", zipWith("old\r\n"));
    testing::writeFile(files + "/DIRD.ARJ", arjWith("old\n"));
    fs::create_directory(files + "/DIRZ.ZIP");
    for (const char* name : {"RO.ZIP", "RO.ARJ"}) {
        testing::writeFile(files + "/" + name, std::string(name).ends_with("ZIP")
                                                   ? zipWith("old\r\n")
                                                   : arjWith("old\n"));
        ::chmod((files + "/" + name).c_str(), 0444);
    }
    const faults::TreePrint before = faults::fingerprint(files);

    std::string output;
    ExitStatus status = sweep("rm GONE.ZIP && rm DIRD.ARJ && mkdir DIRD.ARJ", output);
    EXPECT_TRUE(status.exited);
    EXPECT_TRUE(done) << "the sweep did not reach DONE!\n" << standInLines(output);

    EXPECT_EQ(testing::zipComment(files + "/AA.ZIP"), kLogo);
    EXPECT_EQ(testing::arjListedComment(files + "/ZZ.ARJ"), "FAULT SWEEP LOGO\n");
    struct Expected {
        const char* what;
        const char* message;  // what the stand-in says about it
    };
    const Expected messages[] = {
        {"vanished", "GONE.ZIP: not found"},
        {"replaced by a directory", "DIRD.ARJ: is a directory"},
        {"a directory from the start", "DIRZ.ZIP: is a directory"},
        {"read-only ZIP", "RO.ZIP: cannot open for writing"},
        {"read-only ARJ", "RO.ARJ: cannot be changed"},
    };
    for (const Expected& each : messages) {
        SCOPED_TRACE(each.what);
        EXPECT_NE(output.find(each.message), std::string::npos) << standInLines(output);
    }

    faults::TreePrint after = faults::fingerprint(files);
    faults::TreePrint expected = before;
    expected.erase("GONE.ZIP");
    expected["DIRD.ARJ"] = after["DIRD.ARJ"];  // the directory the hook made
    expected["AA.ZIP"] = after["AA.ZIP"];
    expected["ZZ.ARJ"] = after["ZZ.ARJ"];
    expected["."] = after["."];
    EXPECT_EQ(faults::differences(expected, after), "");
    EXPECT_TRUE(fs::is_empty(files + "/DIRD.ARJ"));
}

TEST_F(FaultySweep, ALogoThatCannotBeReadChangesNoArchive) {
    // Root reads any file whatever its mode; a directory in the logo's place cannot be read by
    // anyone. A file of mode 0 cannot even be opened: the interpreter's redirection refuses it
    // before PKZIP runs, and ARJ says it cannot open it.
    fs::remove(logoPath);
    std::vector<std::string> says;
    if (::geteuid() == 0) {
        fs::create_directory(logoPath);
        says = {"pkzip: AA.ZIP: cannot read the comment", "arj: cannot read the logo file"};
    } else {
        testing::writeFile(logoPath, kLogo);
        ::chmod(logoPath.c_str(), 0);
        says = {"Access denied", "arj: cannot open the logo file C:\\LOGO\\MYLOGO.DOC (" +
                                     logoPath + "): Permission denied"};
    }
    testing::writeFile(files + "/AA.ZIP", zipWith("old\r\n"));
    testing::writeFile(files + "/ZZ.ARJ", arjWith("old\n"));
    const faults::TreePrint before = faults::fingerprint(files);

    std::string output;
    ExitStatus status = sweep("", output);
    EXPECT_TRUE(status.exited);
    EXPECT_TRUE(done) << standInLines(output);
    faults::TreePrint after = faults::fingerprint(files);
    after.erase(".");
    faults::TreePrint expected = before;
    expected.erase(".");
    EXPECT_EQ(faults::differences(expected, after), "");
    for (const std::string& message : says)
        EXPECT_NE(output.find(message), std::string::npos) << message << "\n"
                                                           << standInLines(output);
}

}  // namespace
}  // namespace vorn
