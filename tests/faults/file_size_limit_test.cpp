// A file-size limit (ulimit -f) smaller than the archives: the write past it fails with EFBIG
// instead of killing the program, the archive stays as it was, the archiver says why and the
// sweep goes on; so does the listing, which the interpreter writes through a redirection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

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

constexpr uint64_t kLimit = 1 << 20;
const std::string kLogo = "LIMITED LOGO\r\n";

// Bytes that no archiver could squeeze, so that the archive stays larger than the limit.
std::string randomBytes(size_t count) {
    std::mt19937 generator(26);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

TEST(FileSizeLimit, ArchivesLargerThanTheLimitAreLeftAsTheyWereAndTheSweepGoesOn) {
    for (bool ownProcess : {false, true}) {
        SCOPED_TRACE(ownProcess ? "interpreter of its own" : "interpreter inside");
        ScratchDirectory scratch;
        fs::create_directories(scratch / "drive_c/LOGO");
        testing::writeFile(scratch / "drive_c/LOGO/MYLOGO.DOC", kLogo);
        fs::create_directory(scratch / "files");
        const std::string big = randomBytes(3 * kLimit);
        fixtures::ZipFixtureOptions zipOptions;
        zipOptions.comment = "OLD";
        fixtures::ArjFixtureOptions arjOptions;
        arjOptions.comment = "OLD";
        const std::map<std::string, std::string> before = {
            {"BIG.ARJ", fixtures::makeArjArchive({{"BIG.BIN", big}}, arjOptions)},
            {"BIG.ZIP", fixtures::makeZipArchive({{"BIG.BIN", big}}, zipOptions)},
            {"SMALL.ARJ", fixtures::makeArjArchive({{"ONE.TXT", "one"}}, arjOptions)},
            {"SMALL.ZIP", fixtures::makeZipArchive({{"ONE.TXT", "one"}}, zipOptions)},
        };
        for (const auto& [name, bytes] : before)
            testing::writeFile(scratch / ("files/" + name), bytes);
        const std::string log = scratch / "transcript.txt";

        PtyOptions options;
        options.argv = {VORN_BIN_DIR "/vornall"};
        options.environment = testing::programEnvironment(scratch / "drive_c");
        options.environment->push_back("VORN_LOG=" + log);
        if (ownProcess) options.environment->push_back("COMSPEC=" VORN_LIBEXEC_DIR "/command");
        options.workingDirectory = scratch / "files";
        options.fileSizeLimit = kLimit;
        PtySession session(options);
        ExitStatus status = session.waitExit();
        ASSERT_TRUE(status.exited && status.code == 0)
            << "exit " << status.code << " signal " << status.signal << "\n"
            << session.screen().dump();
        EXPECT_TRUE(session.screen().contains("DONE!")) << session.screen().dump();

        for (const char* name : {"BIG.ARJ", "BIG.ZIP"}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(testing::readFile(scratch / ("files/" + std::string(name))) ==
                        before.at(name))
                << "an archive over the limit was changed";
        }
        // Those under the limit were stamped all the same.
        EXPECT_EQ(testing::zipComment(scratch / "files/SMALL.ZIP"), kLogo);
        EXPECT_TRUE(testing::arjTests(scratch / "files/SMALL.ARJ"));
        EXPECT_NE(testing::readFile(scratch / "files/SMALL.ARJ"), before.at("SMALL.ARJ"));
        EXPECT_FALSE(fs::exists(scratch / "files/WORK.WRK"));

        // Inside the program the archivers run with SIGXFSZ ignored, and each says why it left
        // its archive alone. (As a process of its own the interpreter starts them with the
        // signal as the program found it; how they take it is theirs.)
        if (!ownProcess) {
            std::string transcript = testing::readFile(log);
            EXPECT_NE(transcript.find("BIG.ARJ"), std::string::npos) << transcript;
            EXPECT_NE(transcript.find("BIG.ZIP"), std::string::npos) << transcript;
            EXPECT_GE(testing::occurrences(transcript, "File too large"), 2u) << transcript;
        }
    }
}

// The interpreter's listing past the limit, in a process of its own: a failed write it reports,
// not a death by SIGXFSZ.
TEST(FileSizeLimit, AListingPastTheLimitIsAWriteFaultWithItsReason) {
    ScratchDirectory scratch;
    fs::create_directory(scratch / "files");
    for (int i = 0; i < 60; ++i)
        testing::writeFile(scratch / ("files/FILE" + std::to_string(1000 + i) + ".TXT"), "x");
    const std::string out = scratch / "out.txt";
    PtyOptions options;
    options.argv = {VORN_LIBEXEC_DIR "/command", "/C DIR *.* > WORK.WRK"};
    options.environment = testing::programEnvironment(scratch / "drive_c");
    options.workingDirectory = scratch / "files";
    options.withoutTerminal = true;
    options.standardOutputFile = out;
    options.fileSizeLimit = 1024;
    PtySession session(options);
    ExitStatus status = session.waitExit();
    EXPECT_TRUE(status.exited && status.code == 1)
        << "exit " << status.code << " signal " << status.signal;
    EXPECT_NE(testing::readFile(out).find("Write fault error writing device (the listing is "
                                          "larger than the file-size limit allows)"),
              std::string::npos)
        << testing::readFile(out);
    EXPECT_EQ(fs::file_size(scratch / "files/WORK.WRK"), 1024u);
}

}  // namespace
}  // namespace vorn
