/*
 * Checks comment stamping on two levels: the library calls that prepare a logo, examine an archive
 * and build a main header, and the stamper program, run as a separate process or inside a forked
 * child. Archives come from the fixture maker or from Debian's arj, and results are read back by a
 * small parser written here, by arj and by 7-Zip, so a mistake in the code under test is not
 * hidden by reading with that same code. The program tests share one pattern: fill a scratch
 * directory, run the stamper there, then compare exit status, messages, archive bytes, file times
 * and the names left in the directory. The in-process tests use hooks (seams) to swap the archive
 * or send a signal at a chosen step.
 */
#include "outside/arj_comment.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "outside/arj.h"
#include "outside/crc32.h"
#include "tests/support/archive_readers.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"
#include "tools/fixture_arj.h"

namespace vorn::arj {
namespace {

namespace fs = std::filesystem;
using fixtures::ArjFixtureOptions;
using fixtures::ArjHost;
using fixtures::FixtureEntry;
using fixtures::makeArjArchive;
using testing::arjListedComment;
using testing::arjTests;
using testing::exists;
using testing::namesIn;
using testing::ProgramRun;
using testing::readFile;
using testing::ScratchDirectory;
using testing::sevenZipComment;
using testing::writeFile;

// The directory is a macro set by the build and joined to "/arj" as one literal, so these tests
// run the program at that path and not the arj found on the search path.
const std::string stamper = VORN_LIBEXEC_DIR "/arj";
const std::string debianArj = "/usr/bin/arj";

// DOS stamps are local time: the tests and every program they start read them as UTC, and no
// reader takes switches from the environment.
const bool environmentSet = [] {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ::unsetenv("ARJ_SW");
    // The value has no meaning of its own. Initialising a namespace-scope constant makes the
    // lambda run during start-up, before a test body, and child processes inherit the environment
    // it leaves.
    return true;
}();

// A DOS logo: CR LF line ends, a Ctrl-Z end mark. ASCII, as arj shows a DOS-host comment with
// the high bit cleared.
const std::string dosLogo = "+------+\r\n| LOGO |\r\n+------+\r\n\x1A";
// What dosLogo becomes once stored: its 31 bytes lose three CRs and the Ctrl-Z, which leaves 27.
// The program tests look for that 27 in the stamper's message.
const std::string storedLogo = "+------+\n| LOGO |\n+------+\n";
// One drawn with the box characters of code page 437.
const std::string boxLogo = "\xC9\xCD\xCD\xBB\r\n\xBA LOGO \xBA\r\n\xC8\xCD\xCD\xBC\r\n";
// The box bytes are all above 0x7F and must come through unchanged; only the CRs go.
const std::string storedBoxLogo = "\xC9\xCD\xCD\xBB\n\xBA LOGO \xBA\n\xC8\xCD\xCD\xBC\n";

// Packs the date into the high word and the time into the low word. 2019-03-04 05:06:08 gives 39
// << 9 | 3 << 5 | 4 = 0x4E64 and 5 << 11 | 6 << 5 | 4 = 0x28C4, so 0x4E6428C4. Seconds are halved,
// so an odd second is lost; tests that need an exact time back use even ones. The year must be
// 1980 or later.
uint32_t dosStamp(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day) << 16 |
           static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
}

// timegm reads the fields as UTC whatever TZ says. tm counts years from 1900 and months from 0, so
// May 2024 goes in as 124 and 4.
std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return timegm(&parts);
}

// Three entries; the directory is the newest, which -S must count.
std::vector<FixtureEntry> threeEntries() {
    // The last member's data holds the bytes 60 EA, so a walk that searched for header ids, where
    // it should step over the data by its size, would stop inside it. It also starts with a NUL,
    // hence the explicit length of 6.
    return {{"README.TXT", "read me\r\n", dosStamp(2019, 3, 4, 5, 6, 8)},
            {"DATA/", "", dosStamp(2022, 7, 8, 9, 10, 12)},
            {"DATA/BIN.DAT", std::string("\x00\x01\x60\xEA\xFF\x60", 6),
             dosStamp(2021, 1, 2, 3, 4, 6)}};
}
// Must stay equal to the stamp of DATA/ above. Its seconds are even, so the DOS form holds the
// time exactly.
const std::time_t newestOfThree = utc(2022, 7, 8, 9, 10, 12);

// Runs argv (no shell) in `directory` with standard input from /dev/null.
ProgramRun run(const std::vector<std::string>& argv, const std::string& directory,
               bool asNobody = false) {
    // Standard error is captured apart from standard output, because the tests check that a
    // success leaves the first empty and a refusal the second.
    return testing::runProgram(argv,
                               {.directory = directory, .errorApart = true, .asNobody = asNobody});
}

// The archive and logo names in the arguments are relative, so they resolve in `directory`, which
// is also where the tests look for leftovers.
ProgramRun stamp(const std::string& directory, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{stamper};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(argv, directory);
}

// An independent reading of the main header at `at`: header id, size, CRC-32, the name and
// comment strings, and the extended headers, with nothing taken from the code under test.
struct ParsedHeader {
    // Stays false until the id, the size, the CRC and both strings have been checked; the other
    // members mean nothing before that.
    bool valid = false;
    std::string fixed;
    std::string name;
    std::string comment;
    size_t end = 0;  // just past the closing extended-header size word
};

// Takes the highest byte first and shifts it up: 78 56 34 12 gives 0x12345678. The cast to
// unsigned char keeps a byte such as 0xEA from being sign-extended over the bits already gathered.
uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}
uint16_t le16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Expects the header exactly at `at` and does no searching, so a test on an archive with a stub
// must pass the stub's length.
ParsedHeader parseMainHeader(const std::string& bytes, size_t at = 0) {
    ParsedHeader parsed;
    if (bytes.size() < at + 4 || bytes.compare(at, 2, "\x60\xEA") != 0) return parsed;
    size_t n = le16(bytes, at + 2);
    // The 6 bytes after the basic header are its CRC-32 (4) and at least one extended-header size
    // word (2). A size of 0 is how the end marker looks, so it is no main header.
    if (n == 0 || bytes.size() < at + 4 + n + 6) return parsed;
    std::string basic = bytes.substr(at + 4, n);
    if (crc32(basic.data(), n) != le32(bytes, at + 4 + n)) return parsed;
    // The first byte of the basic header is the length of its fixed part, and the name starts
    // right after that part.
    size_t fixedSize = static_cast<unsigned char>(basic[0]);
    size_t nameEnd = basic.find('\0', fixedSize);
    if (nameEnd == std::string::npos || basic.back() != '\0') return parsed;
    parsed.fixed = basic.substr(0, fixedSize);
    parsed.name = basic.substr(fixedSize, nameEnd - fixedSize);
    // The comment lies between the name's NUL and the final NUL, neither of which counts. With a
    // 34-byte fixed part, "FIXTURE.ARJ" and the comment "new\n", n is 51 and nameEnd is 45, so the
    // length is 51 - 45 - 2 = 4.
    parsed.comment = basic.substr(nameEnd + 1, n - nameEnd - 2);
    // Starts just past the CRC. Each extended header takes a 2-byte size, its data and a 4-byte
    // CRC, and a size word of 0 closes the list.
    size_t position = at + 4 + n + 4;
    while (le16(bytes, position) != 0) position += 2 + le16(bytes, position) + 4;
    // The closing zero word belongs to the header. For the default fixture without a comment this
    // gives 55 + 2 = 57, where the first local header begins.
    parsed.end = position + 2;
    parsed.valid = true;
    return parsed;
}

// Whole seconds are enough here: the archive stamps that -S copies to the file hold no fractions.
std::time_t modificationTime(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mtime;
}

void setModificationTime(const std::string& path, std::time_t when) {
    // utimensat takes the access time first and the modification time second; both are set to the
    // same second.
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// ---------------------------------------------------------------------------------------------

TEST(PrepareComment, ReadsTheLogoAsADosTextFile) {
    struct Case {
        const char* name;
        std::string logo;
        std::string stored;
    };
    // The limit applies to the stored bytes and not to the size of the logo file, so it is tried
    // twice: with bytes that stay as they are, and with 4,086 bytes of CR LF that shrink to
    // exactly 2,043.
    const std::string longest(maxCommentLength, 'x');
    std::string longestInCrLf;
    for (size_t i = 0; i < maxCommentLength; ++i) longestInCrLf += "\r\n";
    for (const Case& c : {
             // A CR is dropped just when an LF follows it directly, so "a\r\r\n" keeps its first
             // CR and a lone CR stays. Escape sequences and high bytes are comment content and
             // pass through.
             Case{"LF lines kept", "one\ntwo\n", "one\ntwo\n"},
             Case{"CR LF becomes LF", "one\r\ntwo\r\n", "one\ntwo\n"},
             Case{"lone CR kept", "a\rb\r", "a\rb\r"},
             Case{"CR CR LF", "a\r\r\n", "a\r\n"},
             Case{"Ctrl-Z ends the text", "top\r\n\x1A\0tail", "top\n"},
             Case{"no final line end", "last", "last"},
             Case{"empty logo", "", ""},
             Case{"high bytes and escapes kept", "\xC9\x1B[1m\xFF\n", "\xC9\x1B[1m\xFF\n"},
             Case{"2,043 bytes fit", longest, longest},
             Case{"2,043 after CR LF becomes LF", longestInCrLf,
                  std::string(maxCommentLength, '\n')},
         }) {
        SCOPED_TRACE(c.name);
        PreparedComment prepared = prepareComment(c.logo);
        // A Problem tests true when it holds a failure, so EXPECT_FALSE here means that the logo
        // was accepted.
        EXPECT_FALSE(prepared.problem) << prepared.problem.message;
        EXPECT_EQ(prepared.bytes, c.stored);
    }
}

TEST(PrepareComment, RefusesWhatNoCommentCanHold) {
    struct Case {
        const char* name;
        std::string logo;
    };
    for (const Case& c : {
             // One byte over the limit is refused, both plain and with bare LFs, which conversion
             // does not shorten (2,000 + 44). The strings with a NUL are built with an explicit
             // length, since a plain literal would end at the NUL.
             Case{"2,044 bytes", std::string(maxCommentLength + 1, 'x')},
             Case{"2,044 after conversion", std::string(2000, 'x') + std::string(44, '\n')},
             Case{"a NUL", std::string("nul\0byte\n", 9)},
             Case{"a NUL before Ctrl-Z", std::string("\0\x1A", 2)},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prepareComment(c.logo).problem.failure, Failure::badComment);
    }
}

// readLogo may stop reading early, but not too early: a file of 4,086 bytes can still make a
// comment of 2,043, while a megabyte without a Ctrl-Z must be reported as too long and not
// silently cut to fit.
TEST(ReadLogo, StopsAtCtrlZAndTellsALongFileEvenWhenItIsHuge) {
    ScratchDirectory dir;
    struct Case {
        const char* name;
        std::string file;
        bool fits;
    };
    std::string crLfLines;
    for (size_t i = 0; i < maxCommentLength; ++i) crLfLines += "\r\n";
    for (const Case& c :
         {Case{"CR LF lines up to the limit", crLfLines, true},
          Case{"a Ctrl-Z before a megabyte", "ok\x1A" + std::string(1 << 20, 'y'), true},
          Case{"a megabyte", std::string(1 << 20, 'y'), false}}) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "logo", c.file);
        int fd = ::open((dir / "logo").c_str(), O_RDONLY);
        // The test opens the descriptor and closes it itself after the call.
        PreparedComment prepared = readLogo(fd);
        ::close(fd);
        EXPECT_EQ(!prepared.problem, c.fits) << prepared.problem.message;
        if (c.fits) {
            // Reading through the descriptor must give the same bytes as preparing the whole file
            // in memory, including when the text ends at a Ctrl-Z long before the file does.
            EXPECT_EQ(prepared.bytes, prepareComment(c.file).bytes);
        }
    }
}

// ---------------------------------------------------------------------------------------------

TEST(ExamineArchive, FindsTheMainHeaderAndWalksToTheEndMarker) {
    struct Case {
        const char* name;
        ArjFixtureOptions options;
        std::time_t newest;
    };
    ArjFixtureOptions dos;
    dos.comment = "old\ncomment\n";
    ArjFixtureOptions stub = dos;
    // The false header id carries a size word of 5, which is within the allowed range, so its CRC
    // is what must rule it out. The length of 40 is spelled out because the size word contains a
    // NUL.
    stub.prefix = std::string("MZ stub \x60\xEA\x05\x00 junk with a false header id", 40);
    stub.trailing = "after the end marker";
    ArjFixtureOptions posix;
    posix.host = ArjHost::posix;
    // The newest time is again the directory's. It is odd on purpose: a reader that passed UNIX
    // stamps through the DOS form with its 2-second steps would lose the last second.
    posix.unixTimes = {1600000000, 1700000001, 1650000000};
    for (const Case& c : {Case{"DOS host", dos, newestOfThree},
                          Case{"stub before, bytes after", stub, newestOfThree},
                          Case{"UNIX host, odd seconds", posix, 1700000001}}) {
        SCOPED_TRACE(c.name);
        std::string bytes = makeArjArchive(threeEntries(), c.options);
        Examined examined = examineArchive(MemoryBytes(bytes));
        ASSERT_FALSE(examined.problem) << examined.problem.message;
        const Archive& archive = examined.archive;
        // Offsets count from the start of the file, stub included.
        EXPECT_EQ(archive.main.position, c.options.prefix.size());
        EXPECT_EQ(archive.main.name, "FIXTURE.ARJ");
        EXPECT_EQ(archive.main.comment, c.options.comment);
        EXPECT_EQ(archive.entries, 3u);
        // The end marker is the 4 bytes 60 EA 00 00, the last ones before whatever was appended,
        // so its offset is found by counting back from the end of the file.
        EXPECT_EQ(archive.endMarker, bytes.size() - c.options.trailing.size() - 4);
        EXPECT_EQ(archive.newestEntry, std::optional<std::time_t>(c.newest));
        // The end of the main header is compared with the one the independent parser finds. New
        // header bytes replace everything up to this offset, so an error here would cut into the
        // first entry or leave part of the old header behind.
        ParsedHeader parsed = parseMainHeader(bytes, c.options.prefix.size());
        EXPECT_EQ(archive.main.end, parsed.end);
    }
}

// Here the end marker directly follows the main header. The archive is valid, and the missing time
// must show as an empty optional and not as time 0.
TEST(ExamineArchive, AnArchiveWithoutEntriesHasNoNewestEntry) {
    Examined examined = examineArchive(MemoryBytes(makeArjArchive({}, {})));
    ASSERT_FALSE(examined.problem) << examined.problem.message;
    EXPECT_EQ(examined.archive.entries, 0u);
    EXPECT_FALSE(examined.archive.newestEntry);
}

// Cuts the archive at every length from 0 to one byte short. While the main header is incomplete
// there is no archive to find (notArj); past it, the walk runs out of file (truncated). No cut may
// pass as a whole archive.
TEST(ExamineArchive, RefusesEveryTruncation) {
    std::string bytes = makeArjArchive(threeEntries(), {});
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        Failure failure = examineArchive(MemoryBytes(bytes.substr(0, cut))).problem.failure;
        EXPECT_TRUE(failure == Failure::truncated || failure == Failure::notArj) << "cut " << cut;
    }
}

// The fixture's layout: main header at 0 (54 bytes with the default name and no comment), then
// the first local header.
constexpr size_t firstLocal = 4 + 34 + 12 + 1 + 4 + 2;

// Overwrites bytes in place, so the offsets after them stay valid. The CRC is left alone, which
// makes a patch under it a CRC failure: offset 41 is 4 + 34 + 3, the fourth letter of the archive
// name.
std::string patched(std::string bytes, size_t at, const std::string& with) {
    return bytes.replace(at, with.size(), with);
}

// Patches a field of the basic header at `headerAt` and gives the header a correct CRC again.
std::string patchedWithCrc(std::string bytes, size_t headerAt, size_t field,
                           const std::string& with) {
    // `field` counts from the start of the basic header, which follows the 2-byte id and the
    // 2-byte size word. The field has to be changed before the CRC is computed over the whole
    // basic header.
    bytes.replace(headerAt + 4 + field, with.size(), with);
    size_t n = le16(bytes, headerAt + 2);
    // With a matching CRC the header passes that check, so the test reaches the check of the field
    // itself.
    uint32_t crc = crc32(bytes.data() + headerAt + 4, n);
    for (int i = 0; i < 4; ++i) bytes[headerAt + 4 + n + i] = static_cast<char>(crc >> (8 * i));
    return bytes;
}

// One refusal class for each kind of damage. The order of checks matters to the expected class: a
// patch without a new CRC has to end in badCrc, while one with a new CRC must be caught by a later
// check.
TEST(ExamineArchive, RefusesDamagedAndUnchangeableArchives) {
    const std::string good = makeArjArchive(threeEntries(), {});
    ArjFixtureOptions securedOptions;
    securedOptions.extraFlags = flags::secured;
    ArjFixtureOptions volumeOptions;
    volumeOptions.extraFlags = flags::multiVolume;
    struct Case {
        const char* name;
        std::string bytes;
        Failure failure;
    };
    for (const Case& c : {
             // Some numbers behind these cases: the size word FF 7F is 32,767, over the limit of
             // 2,600; FF FF in the field at 12 claims 65,535 bytes or more of data for a 9-byte
             // member; 0x14 makes a fixed part of 20 bytes, short of the 30 needed. The file that
             // starts at a local header does hold a sound header, but of the wrong type, so it
             // counts as damaged and not as notArj.
             Case{"empty file", "", Failure::notArj},
             Case{"a text file", "just some text\r\n", Failure::notArj},
             Case{"main header CRC", patched(good, 41, "#"), Failure::badCrc},
             Case{"local header CRC", patched(good, firstLocal + 40, "X"), Failure::badCrc},
             Case{"no header where the next entry should be", patched(good, firstLocal, "\x61"),
                  Failure::damaged},
             Case{"a header size over 2,600", patched(good, firstLocal + 2, "\xFF\x7F"),
                  Failure::damaged},
             Case{"data size past the end", patchedWithCrc(good, firstLocal, 12, "\xFF\xFF"),
                  Failure::truncated},
             Case{"a main header's fixed part too short", patchedWithCrc(good, 0, 0, "\x14"),
                  Failure::damaged},
             Case{"a local header's fixed part too short",
                  patchedWithCrc(good, firstLocal, 0, "\x14"), Failure::damaged},
             Case{"no main header before the first entry", good.substr(firstLocal),
                  Failure::damaged},
             Case{"ARJ-SECURED", makeArjArchive(threeEntries(), securedOptions), Failure::secured},
             Case{"multi-volume", makeArjArchive(threeEntries(), volumeOptions),
                  Failure::multiVolume},
         }) {
        SCOPED_TRACE(c.name);
        Examined examined = examineArchive(MemoryBytes(c.bytes));
        EXPECT_EQ(examined.problem.failure, c.failure) << examined.problem.message;
        // The message is what the user sees, so a class alone is not enough.
        EXPECT_FALSE(examined.problem.message.empty());
    }
}

// ---------------------------------------------------------------------------------------------

TEST(HeaderStamp, FollowsTheHostByte) {
    struct Case {
        const char* name;
        uint8_t host;
        std::time_t now;
        uint32_t stamp;
    };
    // 07:08:11 is rounded down to :10. Time 0 lies in 1970, which a DOS date cannot express, so it
    // becomes 1980-01-01 00:00:00, that is (1 << 5 | 1) << 16 = 0x00210000.
    for (Case c : {Case{"UNIX: seconds", host::unixOs, 1700000001, 1700000001},
                   Case{"DOS: date and time", host::msDos, utc(2024, 5, 6, 7, 8, 11),
                        dosStamp(2024, 5, 6, 7, 8, 10)},
                   Case{"DOS: before 1980", host::msDos, 0, dosStamp(1980, 1, 1, 0, 0, 0)}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(headerStamp(c.host, c.now), c.stamp);
    }
}

// Runs for both hosts because the form of the stamp depends on the host byte. The old comment is
// longer than the new one, so leftovers from it would show.
TEST(BuildMainHeader, ChangesTheCommentAndStampAndKeepsEveryOtherField) {
    for (ArjHost hostKind : {ArjHost::dos, ArjHost::posix}) {
        SCOPED_TRACE(hostKind == ArjHost::dos ? "DOS" : "UNIX");
        ArjFixtureOptions options;
        options.host = hostKind;
        options.comment = "an old comment that is longer than the new one\n";
        std::string bytes = makeArjArchive(threeEntries(), options);
        // An extended header after the main header, which must travel along.
        std::string block = "EXT";
        // A whole extended header as it lies in the file: the size word 3, the data "EXT" and the
        // CRC-32 of the data with its low byte first, 9 bytes in all.
        std::string extended = std::string("\x03\x00", 2) + block;
        uint32_t crc = crc32(block.data(), block.size());
        for (int i = 0; i < 4; ++i) extended.push_back(static_cast<char>(crc >> (8 * i)));
        // firstLocal counts an empty comment, so the closing zero word starts at firstLocal - 2
        // plus the comment's length: 55 + 47 = 102 here. The block goes in front of that word,
        // which still ends the list.
        bytes.insert(firstLocal - 2 + options.comment.size(), extended);
        Examined examined = examineArchive(MemoryBytes(bytes));
        ASSERT_FALSE(examined.problem) << examined.problem.message;

        const std::time_t now = utc(2024, 5, 6, 7, 8, 10);
        BuiltHeader built = buildMainHeader(examined.archive.main, "new\n", now);
        ASSERT_FALSE(built.problem);
        ParsedHeader before = parseMainHeader(bytes);
        ParsedHeader after = parseMainHeader(built.bytes);
        ASSERT_TRUE(after.valid);
        EXPECT_EQ(after.comment, "new\n");
        EXPECT_EQ(after.name, before.name);
        EXPECT_EQ(after.end, built.bytes.size());
        // The last 11 bytes must be the 9 of the extended header, unchanged, and the closing zero
        // word. The check on `end` before this shows that nothing follows them.
        EXPECT_EQ(built.bytes.substr(built.bytes.size() - extended.size() - 2),
                  extended + std::string(2, '\0'));
        // The four bytes at 12 hold the "modified" stamp; the byte at 3 is the host, which decides
        // its form.
        EXPECT_EQ(le32(after.fixed, 12), headerStamp(after.fixed[3], now));
        // Puts the old stamp back, so that one comparison covers all other bytes of the fixed
        // part.
        after.fixed.replace(12, 4, before.fixed.substr(12, 4));
        EXPECT_EQ(after.fixed, before.fixed);
    }
}

// The limit is on the whole basic header and not on the comment alone. With a 34-byte fixed part
// and the 600-letter name, a 500-byte comment gives 34 + 601 + 501 = 1,136 bytes, which fits. The
// longest legal comment gives 34 + 601 + 2,044 = 2,679, over 2,600.
TEST(BuildMainHeader, RefusesAHeaderOver2600Bytes) {
    ArjFixtureOptions options;
    options.archiveName = std::string(600, 'N');
    Examined examined = examineArchive(MemoryBytes(makeArjArchive({}, options)));
    ASSERT_FALSE(examined.problem);
    EXPECT_FALSE(buildMainHeader(examined.archive.main, std::string(500, 'c'), 0).problem);
    EXPECT_EQ(buildMainHeader(examined.archive.main, std::string(maxCommentLength, 'c'), 0)
                  .problem.failure,
              Failure::badComment);
}

// ---------------------------------------------------------------------------------------------
// The stamper program, read back by independent readers.

struct Source {
    const char* name;
    std::string archive;  // the archive's file name in the directory
    std::string dosName;  // as the command line gives it
    size_t headerAt = 0;  // where its main header starts
    // The file time that -S is expected to leave on the archive.
    std::time_t newest = 0;
};

// Makes an archive with Debian's arj from members whose times are known; returns the newest.
std::time_t makeWithDebianArj(const ScratchDirectory& dir, const std::string& archive,
                              const std::vector<std::string>& extraSwitches) {
    fs::create_directories(dir / "members/sub");
    writeFile(dir / "members/one.txt", "first member\n");
    // Its contents end in the bytes 60 EA.
    writeFile(dir / "members/sub/two.bin", std::string(70000, '\x60') + "\xEA");
    setModificationTime(dir / "members/one.txt", utc(2020, 5, 6, 7, 8, 10));
    setModificationTime(dir / "members/sub/two.bin", utc(2021, 6, 7, 8, 9, 20));
    // The directory's time is set after the files are written, because creating a file in a
    // directory updates that directory's time. It is older than both files, so the newest member
    // is two.bin.
    setModificationTime(dir / "members/sub", utc(2019, 1, 1, 0, 0, 0));
    std::vector<std::string> argv{debianArj, "a", "-+", "-y", "-r"};
    argv.insert(argv.end(), extraSwitches.begin(), extraSwitches.end());
    argv.push_back(dir / archive);
    // There is no shell to expand the star; arj receives it as it is and matches it in its working
    // directory. The archive is written one level above, so it cannot take itself in.
    argv.push_back("*");
    ProgramRun made = run(argv, dir / "members");
    // An EXPECT and not an ASSERT, since gtest's fatal assertions return without a value and
    // cannot be used in a function that returns one.
    EXPECT_EQ(made.status, 0) << made.out;
    return utc(2021, 6, 7, 8, 9, 20);
}

TEST(ArjProgram, SetsTheCommentThatIndependentReadersSeeAndKeepsTheEntries) {
    // The false header claims 16 bytes, but just 10 follow it in the stub, so the claimed range
    // reaches into the real main header. A search that jumped over the claimed size would miss the
    // archive; it has to go on right behind the false id.
    const std::string stub("MZ\x90 a self-extractor stub \x60\xEA\x10\x00 with junk", 40);
    // Each kind gets a fresh directory. The names on the command line differ from those on disk in
    // case, extension or 8.3 form, so finding the file is tested along with stamping it.
    for (int kind = 0; kind < 5; ++kind) {
        ScratchDirectory dir;
        Source source;
        switch (kind) {
            case 0:
                source = {"Debian arj a (UNIX host)", "deb.arj", "DEB", 0, 0};
                source.newest = makeWithDebianArj(dir, source.archive, {});
                break;
            case 1:
                source = {"Debian arj a -2d (DOS host)", "DOS2D.ARJ", "dos2d.arj", 0, 0};
                source.newest = makeWithDebianArj(dir, source.archive, {"-2d"});
                break;
            case 2: {
                source = {"own fixture, DOS host, old comment", "FIX.ARJ", "fix", 0, newestOfThree};
                ArjFixtureOptions options;
                // A comment of 1,501 bytes gives way to one of 27, so the file gets shorter and
                // the entries move towards its start.
                options.comment = std::string(1500, 'o') + "\n";
                writeFile(dir / source.archive, makeArjArchive(threeEntries(), options));
                break;
            }
            case 3: {
                source = {"own fixture, UNIX host, stub before, bytes after", "Stub.Arj", "STUB",
                          stub.size(), 1700000000};
                ArjFixtureOptions options;
                options.host = ArjHost::posix;
                options.unixTimes = {1600000000, 1700000000, 1650000000};
                options.prefix = stub;
                options.trailing = "security envelope or protection data";
                writeFile(dir / source.archive, makeArjArchive(threeEntries(), options));
                break;
            }
            case 4: {
                source = {"long name through its 8.3 alias", "longarchive.arj", "LONGAR~1", 0,
                          newestOfThree};
                writeFile(dir / source.archive, makeArjArchive(threeEntries(), {}));
                break;
            }
        }
        SCOPED_TRACE(source.name);
        const std::string path = dir / source.archive;
        const std::string before = readFile(path);
        // Read before the stamper runs: it supplies the old name and the offset where the entries
        // began.
        const ParsedHeader old = parseMainHeader(before, source.headerAt);
        ASSERT_TRUE(old.valid);
        writeFile(dir / "LOGO.DOC", dosLogo);
        // Taken before the run, as the lower bound for the "modified" stamp checked at the end.
        std::time_t started = std::time(nullptr);

        ProgramRun stamped = stamp(dir.path(), {"C", "-S", "-zLOGO.DOC", source.dosName});
        ASSERT_EQ(stamped.status, 0) << stamped.err;
        EXPECT_EQ(stamped.err, "");
        EXPECT_NE(stamped.out.find("comment of"), std::string::npos) << stamped.out;
        // The message gives the size of the comment as stored, not the size of the logo file.
        EXPECT_NE(stamped.out.find("(" + std::to_string(storedLogo.size()) + " bytes)"),
                  std::string::npos)
            << stamped.out;

        const std::string after = readFile(path);
        const ParsedHeader now = parseMainHeader(after, source.headerAt);
        ASSERT_TRUE(now.valid);
        EXPECT_EQ(now.comment, storedLogo);
        EXPECT_EQ(now.name, old.name);
        EXPECT_EQ(after.substr(0, source.headerAt), before.substr(0, source.headerAt));
        // Both files are cut at the end of their own main header, as the lengths differ. What
        // follows must match to the last byte, appended data included. Comparing inside
        // EXPECT_TRUE keeps a failure from printing whole binary files.
        EXPECT_TRUE(after.substr(now.end) == before.substr(old.end)) << "entries changed";
        EXPECT_EQ(arjListedComment(path), storedLogo);
        // 7-Zip finds no archive behind a stub.
        if (source.headerAt == 0) {
            EXPECT_EQ(sevenZipComment(path), storedLogo);
        }
        EXPECT_TRUE(arjTests(path));
        // -S gives the file the time of its newest entry, so the time of the rewrite itself must
        // not remain.
        EXPECT_EQ(modificationTime(path), source.newest);
        // The header's own "modified" stamp is now.
        uint32_t modified = le32(now.fixed, 12);
        if (now.fixed[3] == host::unixOs) {
            EXPECT_GE(modified, static_cast<uint32_t>(started));
        } else {
            // A DOS stamp runs from the year in its top bits down to the seconds, so comparing two
            // as plain integers compares the times. The 2 seconds of slack cover the DOS step.
            EXPECT_GE(modified, headerStamp(host::msDos, started - 2));
        }
        // The archive and the logo, plus the members directory where Debian's arj made the
        // archive. One more name would be a leftover copy.
        EXPECT_EQ(namesIn(dir.path()).size(), fs::exists(dir / "members") ? 3u : 2u)
            << "a temporary file was left";
    }
}

TEST(ArjProgram, TakesItsCommandAndSwitchesInAnyCaseAndOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // Whether the arguments contain -S in either case.
        bool setsTime;
    };
    for (const Case& c : {
             Case{"as VORNALL sends it", {"C", "-S", "-zLOGO.DOC", "ARCHIVE"}, true},
             Case{"lower case, switches after", {"c", "archive.arj", "-zLOGO.DOC", "-s"}, true},
             Case{"upper-case Z, logo in other case", {"C", "-Zlogo.doc", "Archive.ARJ"}, false},
             Case{"switches either side", {"c", "-S", "ARCHIVE", "-zlogo.DOC", "-+"}, true},
         }) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        writeFile(dir / "archive.arj", makeArjArchive(threeEntries(), {}));
        writeFile(dir / "LOGO.DOC", boxLogo);
        ProgramRun stamped = stamp(dir.path(), c.arguments);
        ASSERT_EQ(stamped.status, 0) << stamped.err;
        EXPECT_EQ(parseMainHeader(readFile(dir / "archive.arj")).comment, storedBoxLogo);
        // Checked both ways: with -S the time must be the newest entry's, and without it the time
        // must not be.
        EXPECT_EQ(modificationTime(dir / "archive.arj") == newestOfThree, c.setsTime);
    }
}

TEST(ArjProgram, AnEmptyLogoRemovesTheComment) {
    ScratchDirectory dir;
    ArjFixtureOptions options;
    options.comment = "old\n";
    writeFile(dir / "A.ARJ", makeArjArchive(threeEntries(), options));
    // A lone Ctrl-Z ends the text before it begins, so the comment is empty. The header then keeps
    // just the comment's NUL.
    writeFile(dir / "EMPTY.DOC", "\x1A");
    ProgramRun stamped = stamp(dir.path(), {"C", "-S", "-zEMPTY.DOC", "A"});
    ASSERT_EQ(stamped.status, 0) << stamped.err;
    EXPECT_EQ(parseMainHeader(readFile(dir / "A.ARJ")).comment, "");
    EXPECT_EQ(arjListedComment(dir / "A.ARJ"), "");
    EXPECT_TRUE(arjTests(dir / "A.ARJ"));
}

TEST(ArjProgram, RefusesWithAClearMessageAndLeavesTheArchiveByteForByte) {
    const std::string good = makeArjArchive(threeEntries(), {});
    ArjFixtureOptions securedOptions;
    securedOptions.extraFlags = flags::secured;
    ArjFixtureOptions volumeOptions;
    volumeOptions.extraFlags = flags::multiVolume;
    struct Case {
        const char* name;
        std::string archive;  // the bytes of A.ARJ; empty: no such file
        std::string logo;     // the bytes of LOGO.DOC
        std::vector<std::string> arguments;
        // The exit status expected: 3 for a bad CRC, 4 for a secured archive, 6 for a file that
        // cannot be opened or used, 7 for a bad comment or command line, and 9 for a file that is
        // truncated, no ARJ archive or part of a volume set.
        int status;
        std::string says;
    };
    const std::vector<std::string> usual{"C", "-S", "-zLOGO.DOC", "A"};
    for (const Case& c : {
             // Cutting 3 bytes leaves one byte of the 4-byte end marker, so all entries are whole
             // and just the end is missing.
             Case{"truncated", good.substr(0, good.size() - 3), "x\n", usual, 9, "truncated"},
             Case{"bad main header CRC", patched(good, 41, "#"), "x\n", usual, 3, "CRC"},
             Case{"bad local header CRC", patched(good, firstLocal + 40, "X"), "x\n", usual, 3,
                  "CRC"},
             Case{"not an archive", "PK\x03\x04 a zip file, say", "x\n", usual, 9,
                  "not an ARJ archive"},
             Case{"ARJ-SECURED", makeArjArchive(threeEntries(), securedOptions), "x\n", usual, 4,
                  "SECURED"},
             Case{"multi-volume", makeArjArchive(threeEntries(), volumeOptions), "x\n", usual, 9,
                  "multi-volume"},
             Case{"logo over 2,043 bytes", good, std::string(2044, 'l'), usual, 7, "2043"},
             Case{"logo holding a NUL", good, std::string("a\0b\n", 4), usual, 7, "NUL"},
             Case{"no such logo", good, "x\n", {"C", "-zNOLOGO.DOC", "A"}, 6, "NOLOGO.DOC"},
             Case{"logo is a directory", good, "x\n", {"C", "-zSUB", "A"}, 6, "SUB"},
             Case{"-z with no name", good, "x\n", {"C", "-S", "-z", "A"}, 7, "-z"},
             Case{"no -z", good, "x\n", {"C", "-S", "A"}, 7, "-z"},
             Case{"logo name split in two",
                  good,
                  "x\n",
                  {"C", "-S", "-zMY", "LOGO.DOC", "A"},
                  7,
                  "unexpected word"},
             Case{"unknown switch", good, "x\n", {"C", "-jzLOGO.DOC", "A"}, 7, "-jz"},
             Case{"unknown command", good, "x\n", {"A", "-zLOGO.DOC", "A"}, 7, "command"},
             Case{"no archive name", good, "x\n", {"C", "-zLOGO.DOC"}, 7, "no archive"},
             Case{"no such archive", "", "x\n", {"C", "-zLOGO.DOC", "B"}, 6, "B.ARJ"},
             Case{"a directory named X.ARJ", good, "x\n", {"C", "-zLOGO.DOC", "X"}, 6, "directory"},
         }) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        if (!c.archive.empty()) writeFile(dir / "A.ARJ", c.archive);
        writeFile(dir / "LOGO.DOC", c.logo);
        fs::create_directory(dir / "SUB");
        fs::create_directory(dir / "X.ARJ");
        // Taken after the two directories are made, so the later comparison shows exactly what the
        // stamper added or removed.
        const std::vector<std::string> namesBefore = namesIn(dir.path());
        // A time far in the past: any rewrite of the archive, even with the same bytes, would show
        // as a newer time.
        const std::time_t timeBefore = utc(2001, 2, 3, 4, 5, 6);
        if (!c.archive.empty()) setModificationTime(dir / "A.ARJ", timeBefore);

        ProgramRun refused = stamp(dir.path(), c.arguments);
        EXPECT_EQ(refused.status, c.status) << refused.err;
        EXPECT_EQ(refused.out, "");
        // rfind with a start position of 0 can match at the beginning alone, so this tests for a
        // prefix.
        EXPECT_EQ(refused.err.rfind("arj: ", 0), 0u) << refused.err;
        EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
        EXPECT_EQ(namesIn(dir.path()), namesBefore);
        // X.ARJ is a directory with an archive's name; nothing may be created inside it either.
        EXPECT_TRUE(fs::is_empty(dir / "X.ARJ"));
        if (!c.archive.empty()) {
            EXPECT_TRUE(readFile(dir / "A.ARJ") == c.archive) << "archive changed";
            EXPECT_EQ(modificationTime(dir / "A.ARJ"), timeBefore);
        }
    }
}

TEST(ArjProgram, ARefusedWriteLeavesTheArchiveAsItWas) {
    // As root every permission passes, so the stamper then runs as an unprivileged user.
    const bool asNobody = ::geteuid() == 0;
    // Each case takes away one permission. Replacing a file by rename needs a writable directory
    // and not a writable file, so a read-only archive must be refused by a check of its own, and
    // with a message that names the archive and not the temporary file.
    struct Case {
        const char* name;
        fs::perms directory;
        fs::perms archive;
        std::string says;
    };
    for (const Case& c :
         {Case{"read-only directory", fs::perms(0555), fs::perms(0666), "temporary file"},
          Case{"read-only archive", fs::perms(0755), fs::perms(0444), "cannot be changed"}}) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir(ScratchDirectory::Reach::everyone);
        // That user may not reach the build tree (a clone in a private home): it runs a copy.
        const std::string program = testing::reachableCopy(stamper, dir);
        fs::create_directory(dir / "ro");
        const std::string archive = makeArjArchive(threeEntries(), {});
        writeFile(dir / "ro/A.ARJ", archive);
        writeFile(dir / "ro/LOGO.DOC", "logo\n");
        fs::permissions(dir / "ro/A.ARJ", c.archive);
        fs::permissions(dir / "ro/LOGO.DOC", fs::perms(0644));
        // The directory's mode is set last, because once it is 0555 an ordinary user could no
        // longer create the files above in it.
        fs::permissions(dir / "ro", c.directory);

        ProgramRun refused = run({program, "C", "-S", "-zLOGO.DOC", "A"}, dir / "ro", asNobody);
        EXPECT_EQ(refused.status, 6) << refused.err;
        EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
        EXPECT_TRUE(readFile(dir / "ro/A.ARJ") == archive);
        EXPECT_EQ(namesIn(dir / "ro"), (std::vector<std::string>{"A.ARJ", "LOGO.DOC"}));
    }
}

// The stamped archive is a new file under the old name, so mode and owner do not carry over by
// themselves; they have to be copied on purpose.
TEST(ArjProgram, KeepsModeAndOwner) {
    struct Case {
        unsigned mode;
        bool chown;
    };
    for (Case c : {Case{0640, false}, Case{0604, true}, Case{0600, true}}) {
        SCOPED_TRACE(c.mode);
        ScratchDirectory dir;
        writeFile(dir / "A.ARJ", makeArjArchive(threeEntries(), {}));
        writeFile(dir / "LOGO.DOC", "logo\n");
        ::chmod((dir / "A.ARJ").c_str(), c.mode);
        // Only root may give a file to another user. Without root the owner stays the caller's,
        // and the comparison with `before` still holds.
        const bool owned = c.chown && ::geteuid() == 0;
        if (owned) {
            ASSERT_EQ(::chown((dir / "A.ARJ").c_str(), 1234, 5678), 0);
        }
        struct stat before {};
        ::stat((dir / "A.ARJ").c_str(), &before);

        ASSERT_EQ(stamp(dir.path(), {"C", "-zLOGO.DOC", "A"}).status, 0);
        struct stat after {};
        ::stat((dir / "A.ARJ").c_str(), &after);
        EXPECT_EQ(parseMainHeader(readFile(dir / "A.ARJ")).comment, "logo\n");
        // The mask 07777 covers the set-id and sticky bits as well as the nine permission bits.
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
    }
}

// A rename onto the link's own name would replace the link with a file and leave the target
// unstamped. The copy therefore has to be made in the target's directory and renamed there, which
// is why both directories are checked for leftovers.
TEST(ArjProgram, StampsASymbolicLinkThroughToItsTarget) {
    ScratchDirectory dir;
    fs::create_directory(dir / "store");
    writeFile(dir / "store/real.arj", makeArjArchive(threeEntries(), {}));
    // The target is relative, so it resolves from the directory of the link.
    fs::create_symlink("store/real.arj", dir / "LINK.ARJ");
    writeFile(dir / "LOGO.DOC", "through\n");

    ProgramRun stamped = stamp(dir.path(), {"C", "-S", "-zLOGO.DOC", "LINK"});
    ASSERT_EQ(stamped.status, 0) << stamped.err;
    EXPECT_TRUE(fs::is_symlink(dir / "LINK.ARJ"));
    EXPECT_EQ(fs::read_symlink(dir / "LINK.ARJ"), "store/real.arj");
    EXPECT_EQ(parseMainHeader(readFile(dir / "store/real.arj")).comment, "through\n");
    EXPECT_TRUE(arjTests(dir / "store/real.arj"));
    EXPECT_EQ(namesIn(dir / "store"), std::vector<std::string>{"real.arj"});
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"LINK.ARJ", "LOGO.DOC", "store"}));
}

TEST(ArjProgram, AFullDiskLeavesTheArchiveAndNoTemporaryFile) {
    // A small file system of its own, in a mount namespace; where that is not allowed the
    // test cannot be made.
    if (run({"/usr/bin/unshare", "-m", "true"}, "/").status != 0)
        GTEST_SKIP() << "no mount namespace here";
    ScratchDirectory dir;
    fs::create_directory(dir / "small");
    ArjFixtureOptions options;
    options.comment = "old\n";
    // 300 KiB fits once on the 512 KiB file system, but the archive and its copy together, about
    // 600 KiB, do not. The disk therefore fills while the copy is being written.
    std::string big(300 * 1024, '\0');
    // A fixed seed makes the same bytes on each run.
    std::mt19937 random(3);
    for (char& byte : big) byte = static_cast<char>(random());
    const std::string archive = makeArjArchive({{"BIG.BIN", big}}, options);
    writeFile(dir / "A.ARJ", archive);
    writeFile(dir / "LOGO.DOC", "new\n");
    // Here $0 is the stamper's path, passed after the script. Exit status 99 is kept for a failed
    // mount, so it can be told apart from the stamper's own status, which is printed as text. ls
    // -A also lists names that start with a dot, as the temporary copy's does.
    const std::string script =
        "mount -t tmpfs -o size=512k tmpfs small || exit 99\n"
        "cp A.ARJ LOGO.DOC small/ && cd small && \"$0\" C -zLOGO.DOC A\n"
        "echo \"status=$?\"\n"
        "cmp -s A.ARJ ../A.ARJ && echo unchanged\n"
        "ls -A\n";
    ProgramRun full = run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, stamper}, dir.path());
    if (full.status == 99) GTEST_SKIP() << "cannot mount a small file system: " << full.err;
    EXPECT_NE(full.out.find("status=5\n"), std::string::npos) << full.out << full.err;
    EXPECT_NE(full.err.find("disk full"), std::string::npos) << full.err;
    // The lines must follow one another directly, so a leftover copy listed next to A.ARJ would
    // break the match.
    EXPECT_NE(full.out.find("unchanged\nA.ARJ\nLOGO.DOC\n"), std::string::npos) << full.out;
}

// ---------------------------------------------------------------------------------------------
// The stand-in's stamp run inside a process of the test's own.

// How a body run in a child process ended: its exit status or signal, what it wrote, and
// whether it was still running after the limit (then it was killed).
struct ChildEnd {
    // A child that exits sets `status` and leaves `signal` at 0; one ended by a signal leaves
    // `status` at -1.
    int status = -1;
    int signal = 0;
    bool hung = false;
    std::string out;
    std::string err;
};

// The signals whose default is to end the process, in the state a fresh program starts with.
const std::vector<int> endingSignals = {SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
                                        SIGPIPE,   SIGALRM, SIGXCPU,   SIGXFSZ, SIGIO,   SIGPWR,
                                        SIGVTALRM, SIGPROF, SIGSTKFLT, SIGABRT, SIGSEGV, SIGBUS,
                                        SIGFPE,    SIGILL,  SIGTRAP,   SIGSYS};

// Runs `body` in a child process in `directory`, with the ending signals at their defaults and
// no core files.
ChildEnd inChild(const std::string& directory, const std::function<int()>& body) {
    // The output files live in a directory of their own, so they do not appear among the names the
    // tests list in the stamped directory.
    ScratchDirectory outputs;
    pid_t child = ::fork();
    if (child == 0) {
        int out = ::open((outputs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open((outputs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The child leaves by _exit at every point, so it does not run the parent's destructors or
        // exit handlers, which could remove directories the test still needs. It also means that
        // buffered output is lost unless the body flushes it.
        if (out < 0 || err < 0 || ::chdir(directory.c_str()) != 0) _exit(126);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        struct rlimit noCore {};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // The signal mask and ignored signals are inherited through fork, so a runner that blocks
        // or ignores a signal would otherwise change the result. Both are reset before the body
        // runs.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal : endingSignals) ::signal(signal, SIG_DFL);
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) ::signal(signal, SIG_DFL);
        _exit(body());
    }
    ChildEnd end;
    int status = 0;
    // waitpid with WNOHANG returns 0 while the child is still running. It is asked every 10 ms, so
    // 2,000 rounds are 20 seconds; after that the child is killed and waited for, so that no
    // zombie stays behind.
    for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; ++waited) {
        if (waited == 2000) {  // 20 seconds
            end.hung = true;
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        ::usleep(10 * 1000);
    }
    if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    end.out = readFile(outputs / "out");
    end.err = readFile(outputs / "err");
    return end;
}

// A stamp of A.ARJ with LOGO.DOC, in the directory the child runs in.
int stampInProcess(const standin::ArjSeams& seams) {
    // Calls the program's code directly, because the hooks in `seams` cannot be handed to a
    // separate program.
    return standin::runArj({"C", "-S", "-zLOGO.DOC", "A"}, seams);
}

// A copy named from the start, and `signal` sent to this process as the rest of it is copied.
standin::ArjSeams signalWhileCopying(int signal) {
    standin::ArjSeams seams;
    seams.temporary = standin::TemporaryKind::named;
    // The signal number is captured by value, since the hook is used after this function has
    // returned.
    seams.beforeStep = [signal](standin::ReplaceStep step) {
        if (step == standin::ReplaceStep::copyRest) ::kill(::getpid(), signal);
    };
    return seams;
}

// What takes the archive's name between the check of the name and the open: the stamp neither
// waits nor follows it, and changes nothing.
TEST(ArjInProcess, SomethingPutInTheArchivesPlaceAfterTheCheckIsRefusedWithoutWaiting) {
    // The FIFO cases would block an ordinary open for reading until someone writes, which shows up
    // here as a hung child. The link cases would lead a following open to some other file.
    struct Case {
        const char* name;
        void (*put)(const std::string& path);
    };
    for (const Case& c : {
             Case{"a FIFO no one writes",
                  [](const std::string& path) { ::mkfifo(path.c_str(), 0600); }},
             Case{"a directory", [](const std::string& path) { fs::create_directory(path); }},
             Case{"a link to another archive",
                  [](const std::string& path) { fs::create_symlink("OTHER.ARJ", path); }},
             Case{"a link to a FIFO",
                  [](const std::string& path) {
                      ::mkfifo((path + ".fifo").c_str(), 0600);
                      fs::create_symlink(path + ".fifo", path);
                  }},
         }) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        const std::string archive = makeArjArchive(threeEntries(), {});
        writeFile(dir / "A.ARJ", archive);
        writeFile(dir / "OTHER.ARJ", archive);
        writeFile(dir / "LOGO.DOC", "logo\n");
        standin::ArjSeams seams;
        // Runs in the child, after the name has been checked and before it is opened. The real
        // archive is moved aside and not deleted, so the test can show that it was not touched.
        seams.beforeOpen = [&](const std::string& path) {
            fs::rename(path, dir / "MOVED");
            c.put(path);
        };
        ChildEnd end = inChild(dir.path(), [&] { return stampInProcess(seams); });
        ASSERT_FALSE(end.hung) << "the stamp waited on what took the archive's place";
        EXPECT_EQ(end.status, 6) << end.err;
        EXPECT_EQ(end.err, "arj: A.ARJ: not a regular file; left as it was\n");
        EXPECT_EQ(end.out, "");
        EXPECT_TRUE(readFile(dir / "MOVED") == archive);
        EXPECT_TRUE(readFile(dir / "OTHER.ARJ") == archive);
        // symlink_status looks at the link itself. A status that followed it would report
        // OTHER.ARJ, a regular file, and hide that the link is still in place.
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(dir / "A.ARJ")));
        EXPECT_FALSE(exists(dir / ".A.ARJ.vorn-tmp"));
    }
}

// A signal that would end the process, sent while the copy is made or while it is named before
// the rename: the stamp removes the copy, then the signal ends the process as it would have;
// the archive is as it was.
TEST(ArjInProcess, EverySignalThatEndsTheProcessEndsItWithoutLeavingTheCopy) {
    // The moments differ in whether the copy has a name yet. An unnamed copy vanishes when the
    // process ends, but once it is named for the rename it has to be removed like one named from
    // the start.
    struct When {
        const char* name;
        standin::TemporaryKind kind;
        standin::ReplaceStep step;
    };
    const When whens[] = {
        {"unnamed copy, copying", standin::TemporaryKind::unnamedWhereSupported,
         standin::ReplaceStep::copyRest},
        {"unnamed copy, named for the rename", standin::TemporaryKind::unnamedWhereSupported,
         standin::ReplaceStep::rename},
        {"named copy, copying", standin::TemporaryKind::named, standin::ReplaceStep::copyRest},
    };
    // The 22 signals listed above and the two ends of the real-time range make 24, each tried at
    // all three moments, so 72 children run.
    std::vector<int> signals = endingSignals;
    signals.push_back(SIGRTMIN);
    signals.push_back(SIGRTMAX);
    for (const When& when : whens) {
        for (int signal : signals) {
            SCOPED_TRACE(std::string(when.name) + ", signal " + std::to_string(signal) + " " +
                         strsignal(signal));
            ScratchDirectory dir;
            const std::string archive = makeArjArchive(threeEntries(), {});
            writeFile(dir / "A.ARJ", archive);
            writeFile(dir / "LOGO.DOC", "logo\n");
            // Changed in the child's memory alone. If the hook is not reached at the chosen step,
            // the body returns 101, so a stamp that ran without the signal cannot pass for a
            // handled one.
            bool sent = false;
            standin::ArjSeams seams;
            seams.temporary = when.kind;
            seams.beforeStep = [&](standin::ReplaceStep step) {
                if (step != when.step) return;
                // The copy exists, and is named where it should be.
                sent = true;
                // Confirms that the copy is in the state the case describes: no name while an
                // unnamed copy is being filled, a name in the other two cases. Exit status 100
                // marks a mismatch.
                bool named = exists(dir / ".A.ARJ.vorn-tmp");
                if (named != (when.kind == standin::TemporaryKind::named ||
                              when.step == standin::ReplaceStep::rename))
                    _exit(100);
                ::kill(::getpid(), signal);
            };
            ChildEnd end = inChild(dir.path(), [&] {
                int status = stampInProcess(seams);
                return sent ? status : 101;
            });
            // The process must be ended by the signal itself and not exit with some status, so
            // that a parent such as a shell sees the true cause.
            EXPECT_EQ(end.signal, signal) << "exit status " << end.status << ": " << end.err;
            EXPECT_TRUE(readFile(dir / "A.ARJ") == archive) << "the archive changed";
            EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"A.ARJ", "LOGO.DOC"}))
                << "the copy was left behind";
        }
    }
}

// Ignored at the start (as under nohup), a signal changes nothing: the stamp goes on.
TEST(ArjInProcess, ASignalIgnoredAtTheStartLetsTheStampGoOn) {
    // SIGSEGV can be ignored here because it is sent with kill and does not come from a real
    // memory fault.
    for (int signal : {SIGHUP, SIGPIPE, SIGUSR1, SIGTERM, SIGSEGV}) {
        SCOPED_TRACE(strsignal(signal));
        ScratchDirectory dir;
        writeFile(dir / "A.ARJ", makeArjArchive(threeEntries(), {}));
        writeFile(dir / "LOGO.DOC", "logo\n");
        const standin::ArjSeams seams = signalWhileCopying(signal);
        // The signal is ignored inside the body, after inChild has put all signals back to their
        // defaults; set any earlier, it would be undone.
        ChildEnd end = inChild(dir.path(), [&] {
            ::signal(signal, SIG_IGN);
            return stampInProcess(seams);
        });
        EXPECT_EQ(end.status, 0) << end.err;
        EXPECT_EQ(parseMainHeader(readFile(dir / "A.ARJ")).comment, "logo\n");
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"A.ARJ", "LOGO.DOC"}));
    }
}

// volatile sig_atomic_t is the type a signal handler may safely write. The handler runs in the
// child, so the parent's values stay 0 and each round of the loop starts from there.
volatile sig_atomic_t handled = 0;
volatile sig_atomic_t copySeenByHandler = 0;

// With a handler of the caller's own that lets the process go on, the signal reaches that
// handler once the copy is gone; the stamp says once that the archive is as it was, and leaves
// the handlers and the mask as it found them.
TEST(ArjInProcess, AHandlerThatReturnsGetsTheSignalAfterTheCopyIsGoneAndIsKept) {
    for (int signal : {SIGTERM, SIGINT, SIGUSR1}) {
        SCOPED_TRACE(strsignal(signal));
        ScratchDirectory dir;
        const std::string archive = makeArjArchive(threeEntries(), {});
        writeFile(dir / "A.ARJ", archive);
        writeFile(dir / "LOGO.DOC", "logo\n");
        const standin::ArjSeams seams = signalWhileCopying(signal);
        ChildEnd end = inChild(dir.path(), [&] {
            struct sigaction noting {};
            noting.sa_handler = [](int) {
                handled = handled + 1;
                // access may be called from a signal handler. The relative name works because the
                // child runs in the archive's directory.
                copySeenByHandler = ::access(".A.ARJ.vorn-tmp", F_OK) == 0;
            };
            sigemptyset(&noting.sa_mask);
            ::sigaction(signal, &noting, nullptr);
            sigset_t maskBefore, maskAfter;
            // Blocking SIGWINCH alone makes a mask that differs from the empty one, so a stamp
            // that merely cleared the mask on its way out would be noticed.
            sigemptyset(&maskBefore);
            sigaddset(&maskBefore, SIGWINCH);
            ::sigprocmask(SIG_SETMASK, &maskBefore, nullptr);

            int status = stampInProcess(seams);
            // Besides the signal that was sent, SIGSEGV is looked at too: its action was the
            // default before the stamp and must be the default again.
            struct sigaction now {
            }, fault{};
            ::sigaction(signal, nullptr, &now);
            ::sigaction(SIGSEGV, nullptr, &fault);
            ::sigprocmask(SIG_SETMASK, nullptr, &maskAfter);
            bool maskKept = true;
            for (int s = 1; s <= SIGRTMAX; ++s)
                maskKept &= sigismember(&maskBefore, s) == sigismember(&maskAfter, s);
            // The child shares no memory with the test, so its findings travel as text on standard
            // output and are compared as one line.
            std::printf("handled %d, copy seen %d, handler kept %d, fault default %d, mask %d\n",
                        static_cast<int>(handled), static_cast<int>(copySeenByHandler),
                        now.sa_handler == noting.sa_handler, fault.sa_handler == SIG_DFL, maskKept);
            // Needed because inChild ends the child with _exit, which does not write out stdio
            // buffers.
            std::fflush(stdout);
            return status;
        });
        // The handler returned, so the process lived on and the stamp reports the interruption
        // with an exit status of its own, 2.
        EXPECT_EQ(end.status, 2);
        EXPECT_EQ(end.err, "arj: A.ARJ: interrupted by a signal; left as it was\n");
        EXPECT_EQ(end.out, "handled 1, copy seen 0, handler kept 1, fault default 1, mask 1\n");
        EXPECT_TRUE(readFile(dir / "A.ARJ") == archive);
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"A.ARJ", "LOGO.DOC"}));
    }
}

// The time -S sets, against the one Debian's arj -s sets on the same archive: DOS stamps out
// of their range (0 from a writer that had no time) count for none, and with none at all no
// time is set (the file's time is the write's).
// The stamp is a new file renamed over the name: another hard link keeps the old archive.
TEST(ArjProgram, AHardLinkedArchiveGetsANewFileAndTheOtherLinkKeepsTheOld) {
    ScratchDirectory dir;
    const std::string before = makeArjArchive(threeEntries(), {.comment = "old comment"});
    writeFile(dir / "A.ARJ", before);
    fs::create_hard_link(dir / "A.ARJ", dir / "OTHER.ARJ");
    writeFile(dir / "LOGO.DOC", dosLogo);
    ProgramRun stamped = stamp(dir.path(), {"C", "-zLOGO.DOC", "A"});
    ASSERT_EQ(stamped.status, 0) << stamped.err;
    EXPECT_EQ(arjListedComment(dir / "A.ARJ"), storedLogo);
    EXPECT_TRUE(readFile(dir / "OTHER.ARJ") == before) << "the other link changed";
    // Two names with one link each prove that they are now separate files. Writing into the old
    // file in place would have kept the count at 2 and changed both.
    EXPECT_EQ(fs::hard_link_count(dir / "A.ARJ"), 1u);
    EXPECT_EQ(fs::hard_link_count(dir / "OTHER.ARJ"), 1u);
}

TEST(ArjProgram, MinusSSetsTheTimeArjDoes) {
    if (!exists(debianArj)) GTEST_SKIP() << "no arj to compare with";
    // Older than `later`, so the directory stamped with `later` decides the result in the case of
    // a newer directory.
    const uint32_t valid = dosStamp(2017, 3, 4, 5, 6, 8);
    const uint32_t later = dosStamp(2022, 6, 1, 12, 0, 0);
    struct Case {
        const char* name;
        std::vector<FixtureEntry> entries;
        ArjFixtureOptions options;
        // Where this stand-in knowingly differs: arj reads a month out of range into some
        // other month, this one counts that stamp for none.
        std::optional<std::time_t> ownTime{};
    };
    const std::vector<Case> cases = {
        {"DOS 0", {{"A.TXT", "a", 0}}, {}},
        {"a valid DOS stamp", {{"A.TXT", "a", valid}}, {}},
        {"DOS 0 beside a valid one", {{"A.TXT", "a", 0}, {"B.TXT", "b", valid}}, {}},
        {"a month out of range",
         {{"A.TXT", "a", valid | 15u << 21}, {"B.TXT", "b", valid}},
         {},
         utc(2017, 3, 4, 5, 6, 8)},
        {"a newer directory", {{"A.TXT", "a", valid}, {"D/", "", later}}, {}},
        {"a Unix host's times",
         {{"A.TXT", "a", valid}},
         {.host = ArjHost::posix, .unixTimes = {1500000000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        // Both programs start from the same bytes, so a difference in the resulting time comes
        // from the programs and not from the archive.
        const std::string bytes = makeArjArchive(c.entries, c.options);
        writeFile(dir / "OURS.ARJ", bytes);
        writeFile(dir / "PEER.ARJ", bytes);
        writeFile(dir / "LOGO.DOC", dosLogo);
        ProgramRun ours = stamp(dir.path(), {"C", "-S", "-zLOGO.DOC", "OURS"});
        ASSERT_EQ(ours.status, 0) << ours.err;
        ProgramRun peer = run({debianArj, "c", "PEER.ARJ", "-s", "-y", "-zLOGO.DOC"}, dir.path());
        ASSERT_EQ(peer.status, 0) << peer.out << peer.err;
        // Makes sure the peer really rewrote its archive; otherwise its file time would merely be
        // that of the test's own write.
        ASSERT_NE(arjListedComment(dir / "PEER.ARJ"), "") << "the peer set no comment";
        const std::time_t now = std::time(nullptr);
        const std::time_t peerTime = modificationTime(dir / "PEER.ARJ");
        const std::time_t ourTime = modificationTime(dir / "OURS.ARJ");
        // Where the peer sets no time, its file's time is its write's: so must ours be, and
        // ours says so.
        if (c.ownTime) {
            EXPECT_EQ(ourTime, *c.ownTime);
        } else if (now - peerTime < 120) {
            // The stamps in the fixtures lie years back, so a file time within two minutes of now
            // can only come from the write. The stamper must then say that it set no time, and
            // still treat the run as a success with nothing on standard error.
            EXPECT_LT(now - ourTime, 120) << ourTime;
            EXPECT_NE(ours.out.find("time not set"), std::string::npos) << ours.out;
            EXPECT_EQ(ours.err, "");
        } else {
            EXPECT_EQ(ourTime, peerTime);
            EXPECT_EQ(ours.err, "");
        }
    }
}

}  // namespace
}  // namespace vorn::arj
