/*
 * Exercises the ZIP comment stamp at two levels: direct calls to locate, prepare and write, then
 * the pkzip program run as a child process and once through its entry point in this process. Small
 * archives are built in memory, damaged by patching bytes at fixed offsets of the end record, and
 * either located straight from memory or written to a scratch directory and stamped. A record
 * handed to the writer comes from locating it in that same file just before. Results are judged as
 * exact byte images and through independent readers, so zip, unzip, 7z and python3 must be on
 * hand. Tests share only constants; the one that changes TZ restores it.
 */
#include "outside/zip_comment.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "outside/pkzip.h"
#include "tests/support/archive_readers.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"
#include "tools/fixture_zip.h"

namespace vorn::zip {
namespace {

namespace fs = std::filesystem;
using fixtures::FixtureEntry;
using fixtures::makeZipArchive;
using fixtures::PrefixOffsets;
using fixtures::ZipEnd;
using fixtures::ZipFixtureOptions;
using fixtures::ZipHost;
using testing::ProgramRun;
using testing::readFile;
using testing::ScratchDirectory;
using testing::unzipTestStatus;
using testing::writeFile;
using testing::zipComment;

// Built by joining two string literals at compile time, so the macro has to expand to a quoted
// string. The tests that start a child process run this file.
const std::string pkzip = VORN_LIBEXEC_DIR "/pkzip";

// A DOS logo: CR LF line ends, box characters of code page 437, no end mark.
const std::string logo = "\xC9\xCD\xCD\xBB\r\n\xBA LOGO \xBA\r\n\xC8\xCD\xCD\xBC\r\n";

// Packs a DOS date into the high 16 bits (years since 1980 from bit 9, month from bit 5, day) and
// a time into the low 16 (hour from bit 11, minute from bit 5, half seconds). 2021-01-02 03:04:06
// gives 41<<9 | 1<<5 | 2 = 0x5222 and 3<<11 | 4<<5 | 3 = 0x1883, so 0x52221883. An odd second is
// lost. Ranges are not checked, and the time test relies on that to make month 13 or hour 24,
// which still fit their bit fields.
uint32_t dosStamp(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day) << 16 |
           static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
}

// The second entry is the newer one, so its 2021 stamp is the time a stamp with -o takes over. Its
// data holds "PK\5\6" on purpose: a search for the end record that is not anchored near the end
// could take it for one. The length 7 is given because the data begins with a zero byte, at which
// a plain C string would end.
std::vector<FixtureEntry> twoEntries() {
    return {
        {"README.TXT", "read me\r\n", dosStamp(2019, 3, 4, 5, 6, 8)},
        {"DATA/BIN.DAT", std::string("\x00\x01PK\x05\x06\xFF", 7), dosStamp(2021, 1, 2, 3, 4, 6)}};
}

// Keeps the entries fixed, so that a case built with it differs only in host, prefix, comment,
// trailing bytes or kind of end record.
std::string archiveWith(ZipFixtureOptions options) {
    return makeZipArchive(twoEntries(), options);
}

// Stores little-endian, as ZIP fields are, over two bytes that must already exist; the string is
// not grown. Callers that build an expected image therefore append ".." first and then patch it.
void put16(std::string& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

// Little-endian again, eight bytes long, for the wide counts of a ZIP64 end record.
void put64(std::string& bytes, size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// Takes the last signature in the bytes, which is the real end record only as long as neither the
// comment nor anything behind it holds "PK\5\6". Cases with a signature in the comment work the
// position out from sizes instead.
size_t endOf(const std::string& bytes) {
    return bytes.rfind(std::string("PK\x05\x06", 4));
}

// A ZIP64 archive whose end record needs version 6.2, as one with an encrypted central
// directory has it, with the entry count on this disk masked.
std::string encryptedZip64() {
    // The ZIP64 end record is 56 bytes and its locator 20, both directly in front of the classic
    // end record, hence the two subtractions. Offset 14 is the version needed, where 62 stands for
    // 6.2, and offset 24 the eight-byte entry count on this disk. With that count 0 and the total
    // left alone the two disagree, yet the expected class is encrypted and not multiDisk, so the
    // version has to be weighed before the counts are.
    std::string bytes = archiveWith({.end = ZipEnd::zip64});
    const size_t record = endOf(bytes) - 20 - 56;
    bytes[record + 14] = 62;
    put64(bytes, record + 24, 0);
    return bytes;
}

// A central directory that begins with an archive extra data record, as an encrypted one does.
std::string extraDataRecordFirst() {
    // The first "PK\1\2" is the first central directory header. Turning its signature into
    // "PK\6\8" makes the directory open with another kind of record, while the end record still
    // gives the right offset, size and counts.
    std::string bytes = archiveWith({});
    const size_t directory = bytes.find(std::string("PK\x01\x02", 4));
    bytes[directory + 2] = '\x06';
    bytes[directory + 3] = '\x08';
    return bytes;
}

// `bytes` and the mark a stamp of the end record at `endRecord` puts behind them.
std::string withMark(const std::string& bytes, size_t endRecord) {
    // The region starts right behind the 22-byte end record and runs to the end of `bytes`. No
    // byte of it is declared rewritten, so the check covers all of it: whatever a case wants in
    // the region has to be in place before the mark is made. The comment length at offset 20 lies
    // outside the region and may differ.
    return bytes + stampMark(endRecord, std::string_view(bytes).substr(endRecord + 22));
}

// What a stamp stopped part way leaves: the old comment, leftovers, zeros and the mark.
std::string interruptedStamp() {
    // The length field still says 3, so "old" remains the comment, and behind it come 9 leftover
    // bytes, 7 zeros and the 48-byte mark. The locator's table adds up the same three numbers as
    // the trailing bytes.
    std::string bytes = archiveWith({.comment = "old"});
    return withMark(bytes + "left over" + std::string(7, '\0'), endOf(bytes));
}

// Looks only at the fixed start of the mark, a zero byte and "stamp:", and not at its numbers. The
// size is tested first because the unsigned subtraction would wrap round for a shorter string.
bool endsInMark(const std::string& bytes) {
    return bytes.size() >= stampMarkSize &&
           bytes.compare(bytes.size() - stampMarkSize, 7, std::string("\0stamp:", 7)) == 0;
}

// Runs a program in `directory` with `input` on standard input (a regular file, as a
// redirection gives it) and the archivers' option variables cleared.
ProgramRun runIn(const std::vector<std::string>& argv, const std::string& directory,
                 const std::string& input = "",
                 const std::map<std::string, std::string>& environment = {}) {
    // Standard error is kept apart from standard output, since the tests compare `run.out` exactly
    // while they search `run.err` for a message.
    return testing::runProgram(
        argv,
        {.directory = directory, .input = input, .environment = environment, .errorApart = true});
}

// Lets a case be located without a file or a descriptor; the writer's tests use FileBytes on an
// open descriptor instead.
Located locateIn(const std::string& bytes) {
    return locateEndRecord(MemoryBytes(bytes));
}

// ---------------------------------------------------------------------------------------------

TEST(ZipLocate, AcceptsWhatReadersAcceptAndRefusesTheRest) {
    // Each case names the class expected and, for an accepted archive, where the record must lie
    // and what it must report. The plain archive has no comment, so its last 22 bytes are exactly
    // the end record, which the cut cases below count on.
    const std::string plain = archiveWith({});
    // One entry of nothing but 'a', so half of this archive holds no end signature at all and must
    // be notZip. Half of the two-entry archive does hold one, inside the second entry's data, and
    // must be truncated instead.
    const std::string noSignature = makeZipArchive({{"A.TXT", std::string(2000, 'a')}}, {});
    // `fromEnd` counts forward from the start of the end record: 4 this disk, 6 the directory's
    // disk, 8 entries on this disk, 10 entries in all, 16 the directory offset, 20 the comment
    // length. The archive comes in by value, so the shared `plain` stays as it is for the other
    // cases.
    auto patched = [](std::string bytes, size_t fromEnd, uint16_t value) {
        put16(bytes, endOf(bytes) + fromEnd, value);
        return bytes;
    };
    std::string fakeInComment = archiveWith({});
    {
        // A comment holding a whole empty-archive end record, as a careless writer leaves it.
        std::string fake = std::string("PK\x05\x06", 4) + std::string(18, '\0');
        // The fake is a complete 22-byte record with all fields zero, and the comment around it is
        // 7 + 22 + 6 = 35 bytes. The outer record claims those 35 bytes and they end the file, so
        // the inner signature has to be read as comment text.
        fakeInComment = archiveWith({.comment = "before " + fake + " after"});
    }
    // A stamp of that archive stopped with its length cleared: the signature in the old comment
    // is now what readers find last, but the mark names the real end record.
    std::string fakeExposed = fakeInComment;
    const size_t fakeCommentSize = 7 + 22 + 6;
    // Worked out from sizes, because the last signature in these bytes is the fake one in the
    // comment.
    const size_t realEnd = fakeExposed.size() - 22 - fakeCommentSize;
    // With the length at 0 the outer record no longer covers the 35 bytes. Nothing but the mark
    // then says that the inner record is old comment text, so without it the inner one would be
    // the last record in the file.
    put16(fakeExposed, realEnd + 20, 0);
    // The region is the 35 old bytes and 3 zeros, 38 in all. As the record now claims no comment,
    // the case counts 35 + 3 + 48 = 86 bytes behind it.
    fakeExposed = withMark(fakeExposed + std::string(3, '\0'), realEnd);
    std::string badDirectory = plain;
    // Spoils the signature of the first directory header only. The end record still agrees with
    // the file in offset, size and counts, so the damage shows only when the directory itself is
    // walked.
    badDirectory[static_cast<size_t>(plain.find(std::string("PK\x01\x02", 4)))] = 'X';
    // A 22-byte record that claims no entries but a directory of 5 bytes, which cannot both hold.
    // It is the last record in the file and the sound one before it claims no comment that would
    // cover it, so the result is a refusal and not a fall back to the earlier record.
    std::string junkRecord = plain + "PK" + std::string("\x05\x06", 2) + std::string(8, '\0') +
                             std::string("\x05\0\0\0", 4) + std::string(6, '\0');
    std::string zip64MultiDisk = archiveWith({.end = ZipEnd::zip64});
    // The locator takes up the 20 bytes before the end record and ends in its four-byte count of
    // disks, so that count starts 4 bytes before the record. Writing 2 into its low half is enough
    // to claim a set.
    put16(zip64MultiDisk, endOf(zip64MultiDisk) - 4, 2);  // locator: total disks

    // The defaults describe a plain accepted archive: no shift, no ZIP64, nothing behind the
    // comment. For a refusal only the class is compared, and the message must not be empty.
    struct Case {
        const char* name;
        std::string bytes;
        Failure failure;
        uint64_t prefixShift = 0;
        bool zip64 = false;
        size_t trailing = 0;  // bytes after the comment
        bool interrupted = false;
    };
    // The numbers of some cases: a prefix of "#!/bin/sh\n" that the offsets do not count gives a
    // shift of 10, and "12345" one of 5. A claimed comment of 13 bytes with 3 present is
    // truncated, as is the logo comment cut after 3 bytes. A directory offset of 0x7FFF points
    // past the end of so small a file. A count of 0xFFFF announces a ZIP64 record, but no locator
    // is there. A mark naming position 3 points at no end record, so its bytes are plain trailing
    // data.
    const std::vector<Case> cases = {
        {"plain", plain, Failure::none},
        {"with comment", archiveWith({.comment = logo}), Failure::none},
        {"no entries", makeZipArchive({}, {}), Failure::none},
        {"unix host", archiveWith({.host = ZipHost::posix}), Failure::none},
        {"adjusted prefix", archiveWith({.prefix = "MZ stub\x1A"}), Failure::none},
        {"unadjusted prefix",
         archiveWith({.prefix = "#!/bin/sh\n", .prefixOffsets = PrefixOffsets::unadjusted}),
         Failure::none, 10},
        {"ctrl-z padding", archiveWith({.comment = "c", .trailing = "\x1A\x1A\x1A"}),
         Failure::trailingData},
        {"zero padding", archiveWith({.trailing = std::string(189, '\0')}), Failure::trailingData},
        {"one line end", archiveWith({.comment = "c", .trailing = "\n"}), Failure::trailingData},
        {"data after the end record", archiveWith({.trailing = "Rar!\x1A\x07 another member"}),
         Failure::trailingData},
        {"left by a stamp stopped part way", interruptedStamp(), Failure::none, 0, false,
         9 + 7 + stampMarkSize, true},
        {"a mark that names no end record", archiveWith({}) + stampMark(3, "", 0),
         Failure::trailingData},
        {"stopped with a signature in the old comment exposed", fakeExposed, Failure::none, 0,
         false, fakeCommentSize + 3 + stampMarkSize, true},
        {"zip64", archiveWith({.end = ZipEnd::zip64}), Failure::none, 0, true},
        {"zip64 unadjusted prefix",
         archiveWith(
             {.end = ZipEnd::zip64, .prefix = "12345", .prefixOffsets = PrefixOffsets::unadjusted}),
         Failure::none, 5, true},
        {"fake end record inside comment", fakeInComment, Failure::none},
        {"comment length past end", patched(archiveWith({.comment = "abc"}), 20, 13),
         Failure::truncated},
        {"cut inside comment", archiveWith({.comment = logo}).substr(0, plain.size() + 3),
         Failure::truncated},
        {"cut in half", noSignature.substr(0, noSignature.size() / 2), Failure::notZip},
        // The second entry's data holds "PK\5\6": what is left of the file ends in a "record"
        // whose comment cannot be there.
        {"cut after a signature in entry data", plain.substr(0, plain.size() / 2),
         Failure::truncated},
        {"not a zip", std::string(300, 'x'), Failure::notZip},
        {"too short", "PK\x05\x06", Failure::notZip},
        {"this disk 1", patched(plain, 4, 1), Failure::multiDisk},
        {"directory disk 1", patched(plain, 6, 1), Failure::multiDisk},
        {"entry counts differ", patched(plain, 8, 1), Failure::multiDisk},
        {"zip64 locator of a set", zip64MultiDisk, Failure::multiDisk},
        {"zip64 end record of an encrypted directory", encryptedZip64(), Failure::encrypted},
        {"directory begins with an archive extra data record", extraDataRecordFirst(),
         Failure::encrypted},
        {"count overflows without locator", patched(plain, 8, 0xFFFF), Failure::badStructure},
        {"directory past end record", patched(plain, 16, 0x7FFF), Failure::badStructure},
        {"damaged directory", badDirectory, Failure::badStructure},
        {"directory holds fewer entries", patched(patched(plain, 8, 3), 10, 3),
         Failure::badStructure},
        {"junk end record after the archive", junkRecord, Failure::badStructure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Located located = locateIn(c.bytes);
        EXPECT_EQ(located.problem.failure, c.failure) << located.problem.message;
        // After a refusal the record's fields are not looked at; a caller has only the class and
        // the message to go by.
        if (c.failure != Failure::none) {
            EXPECT_FALSE(located.problem.message.empty());
            continue;
        }
        // The record found is the one the fixture wrote last, not one inside its comment.
        EXPECT_EQ(located.record.position + 22 + located.record.commentLength,
                  c.bytes.size() - c.trailing);
        // The shift is nonzero only where the archive's own offsets leave the prefix out. An
        // adjusted prefix has been counted in already and must give 0.
        EXPECT_EQ(located.record.prefixShift, c.prefixShift);
        EXPECT_EQ(located.record.zip64, c.zip64);
        EXPECT_EQ(located.record.interrupted, c.interrupted);
    }
}

// Checks the wording by substring, as the user has to learn from it how many bytes a new comment
// would cost and of what kind they are. Both the number and the verb change for a single byte: "1
// byte follows", "2 bytes follow".
TEST(ZipLocate, SaysWhatFollowsTheComment) {
    struct Case {
        const char* name;
        std::string trailing;
        std::string says;
    };
    // The last case mixes the kinds: a Ctrl-Z, a zero and then text, six bytes with the length
    // given because of the zero. Padding is named only when the bytes are that padding throughout,
    // so this one must be called other data.
    const std::vector<Case> cases = {
        {"zeros", std::string(189, '\0'),
         "189 bytes follow the end record and its comment (zero "
         "padding), which a new comment would cut off"},
        {"a line end", "\r\n", "2 bytes follow the end record and its comment (a line end)"},
        {"one byte of ctrl-z", "\x1A", "1 byte follows the end record and its comment (Ctrl-Z"},
        {"data", std::string("\x1A\0more", 6),
         "(other data: the ZIP archive may lie inside another file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Located located = locateIn(archiveWith({.comment = "c", .trailing = c.trailing}));
        EXPECT_EQ(located.problem.failure, Failure::trailingData);
        EXPECT_NE(located.problem.message.find(c.says), std::string::npos)
            << located.problem.message;
    }
}

// Fixes the order of the checks: the input is cut at the first Ctrl-Z and only then measured and
// searched for a signature. What lies behind the Ctrl-Z can therefore make a comment neither too
// long nor forbidden.
TEST(ZipComment, TakesInputUpToCtrlZAndRefusesWhatReadersWouldMisread) {
    struct Case {
        const char* name;
        std::string input;
        Failure failure;
        // Stays empty for a refused comment, so the bytes of a rejected input are not handed on.
        std::string stored;
    };
    // The limit is the largest value of the 16-bit length field: 65,535 bytes pass and 65,536 do
    // not. The input of 65,535 + 1 + 10 = 65,546 bytes passes too, because only the part before
    // the Ctrl-Z counts.
    const std::vector<Case> cases = {
        {"as it is", logo, Failure::none, logo},
        {"empty", "", Failure::none, ""},
        {"ctrl-z ends it", "LOGO\r\n\x1Atrailing", Failure::none, "LOGO\r\n"},
        {"longest", std::string(65535, 'L'), Failure::none, std::string(65535, 'L')},
        {"longest before ctrl-z", std::string(65535, 'L') + "\x1A" + std::string(10, 'x'),
         Failure::none, std::string(65535, 'L')},
        {"one byte too long", std::string(65536, 'L'), Failure::badComment, ""},
        {"end record signature", std::string("a PK\x05\x06 b"), Failure::badComment, ""},
        {"signature after ctrl-z", std::string("a\x1APK\x05\x06"), Failure::none, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreparedComment prepared = prepareComment(c.input);
        EXPECT_EQ(prepared.problem.failure, c.failure);
        EXPECT_EQ(prepared.bytes, c.stored);
    }
}

TEST(ZipComment, ReadingStopsAtCtrlZWithoutWaitingForTheEnd) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    std::string sent = "LOGO\r\n\x1A and more that never gets read";
    // The few bytes fit into the pipe's buffer, so the write returns although nobody is reading
    // yet. Both ends can then be used from one thread.
    ASSERT_EQ(::write(pipeEnds[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    // The writing end stays open: a reader that waited for the end would never come back.
    PreparedComment prepared = readComment(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ::close(pipeEnds[0]);
    // A Problem tests true when something failed; here the input that stays open must count as a
    // complete comment, not as a read error.
    EXPECT_FALSE(prepared.problem);
    EXPECT_EQ(prepared.bytes, "LOGO\r\n");
}

// Pins the zone for tests of DOS times, which carry no zone and are read as local time. The zone
// is process-wide state, so whatever was set before is put back for the tests that follow.
class LocalZone : public ::testing::Test {
protected:
    // The old value is copied before the variable is overwritten, since the pointer from getenv
    // may not survive setenv. In the POSIX form the number is what has to be added to local time
    // to reach UTC, hence -3 for a zone east of it. tzset makes the C library take the new value
    // up.
    void SetUp() override {
        const char* old = std::getenv("TZ");
        if (old) saved_ = old;
        hadZone_ = old != nullptr;
        ::setenv("TZ", "XYZ-3", 1);  // three hours east of UTC, no summer time
        ::tzset();
    }
    // Brings back exactly the former state: a variable that was unset is removed again and not
    // left empty, which could mean another zone.
    void TearDown() override {
        if (hadZone_)
            ::setenv("TZ", saved_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string saved_;
    // Tells a TZ that was unset from one that was set to an empty string; `saved_` is empty in
    // both cases.
    bool hadZone_ = false;
};

// Runs in the zone three hours east of UTC, so a DOS stamp read as UTC by mistake would be off by
// 10,800 seconds. 2021-01-02 03:04:06 local must come out as 1609556646 - 10800 = 1609545846.
TEST_F(LocalZone, NewestNonDirectoryEntryGivesTheTime) {
    const std::time_t threeHours = 3 * 3600;
    const std::time_t newestDosAsUtc = 1609556646;  // 2021-01-02 03:04:06
    const uint32_t older = dosStamp(2019, 3, 4, 5, 6, 8);
    const uint32_t newer = dosStamp(2021, 1, 2, 3, 4, 6);
    // Used where the latest stamp must not win: on a directory, and on an entry whose UT time is
    // earlier than its DOS stamp.
    const uint32_t newest = dosStamp(2023, 6, 7, 8, 9, 10);
    struct Case {
        const char* name;
        std::vector<FixtureEntry> entries;
        ZipFixtureOptions options;
        // Nothing means that no entry gives a valid time, which is kept apart from the epoch so
        // that no caller sets a file to 1970.
        std::optional<std::time_t> expected;
    };
    // UT times count from the epoch in UTC, so those cases subtract no hours. In "ut time wins"
    // the DOS stamp is of 2023 and the UT time of 2020, and the UT time is still taken: the choice
    // within an entry goes by kind, not by which is later. An odd 1600000001 becomes 1600000002,
    // as DOS seconds go in twos. In the out-of-range case five later but impossible stamps lose to
    // the valid one of 2019; second 60 is stored as 30, one more than the largest half second
    // allowed.
    const std::vector<Case> cases = {
        {"dos stamps read as local time",
         {{"A", "a", older}, {"B", "b", newer}},
         {},
         newestDosAsUtc - threeHours},
        {"directories do not count",
         {{"A", "a", newer}, {"D/", "", newest}},
         {},
         newestDosAsUtc - threeHours},
        {"ut time wins over the dos stamp",
         {{"A", "a", newest}},
         {.host = ZipHost::posix, .unixTimes = {1600000000}},
         1600000000},
        {"odd seconds rounded up",
         {{"A", "a", older}},
         {.host = ZipHost::posix, .unixTimes = {1600000001}},
         1600000002},
        {"only directories", {{"D/", "", newer}}, {}, std::nullopt},
        // Zeros where a writer had no time: month 0, day 0.
        {"zero dos dates count for nothing",
         {{"A", "a", newer}, {"Z", "z", 0}},
         {},
         newestDosAsUtc - threeHours},
        {"only zero dos dates", {{"A", "a", 0}, {"B", "b", 0}}, {}, std::nullopt},
        {"dates and times out of range count for nothing",
         {{"FEB30", "a", dosStamp(2023, 2, 30, 1, 0, 0)},
          {"MONTH13", "b", dosStamp(2023, 13, 1, 1, 0, 0)},
          {"HOUR24", "c", dosStamp(2023, 6, 7, 24, 0, 0)},
          {"MINUTE60", "d", dosStamp(2023, 6, 7, 8, 60, 0)},
          {"SECOND60", "e", dosStamp(2023, 6, 7, 8, 9, 60)},
          {"OLDER", "f", older}},
         {},
         1551675968 - threeHours},  // 2019-03-04 05:06:08
        {"the leap day counts",
         {{"A", "a", dosStamp(2024, 2, 29, 0, 0, 0)}},
         {},
         1709164800 - threeHours},
        {"no entries", {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The DOS stamps and the expected numbers meet only under the zone the fixture class has
        // set, so this has to run after SetUp.
        Located located = locateIn(makeZipArchive(c.entries, c.options));
        ASSERT_FALSE(located.problem) << located.problem.message;
        EXPECT_EQ(located.record.newestEntry, c.expected);
    }
}

// A stop after each durable step leaves a sound archive whose comment is the old, an empty or
// the new one, as independent readers see it.
TEST(ZipWrite, StopAfterAnyStepLeavesASoundArchive) {
    // Much longer than "NEW", so most of it lies behind the new comment until the truncate step
    // cuts it off.
    const std::string oldComment = "OLD COMMENT, longer than the new one: " + std::string(40, 'o');
    struct Case {
        const char* name;
        std::string old;
        std::string fresh;
    };
    // The seam case in numbers: the old comment is "12345", a byte 6 and 18 zeros, 24 bytes in
    // all; the new one is "abPK\5", 5 bytes. Once written over the old, its "PK\5" meets the old
    // byte 6 at index 5. Indexes 2 to 23 then spell a whole 22-byte end record of no entries,
    // which neither the locator nor the readers may take for the real one.
    const std::vector<Case> cases = {
        {"new one shorter", oldComment, "NEW"},
        {"new one longer", "old", logo + logo},
        // Old bytes that would complete a signature begun by the new comment's last bytes.
        {"signature across the seam", "12345\x06" + std::string(18, '\0'), "abPK\x05"},
    };
    // The number picks the comment expected from the array below: 0 the old, 1 an empty one, 2 the
    // new. Each step names the one not yet done, so stopping before setLength leaves the length
    // cleared, and stopping before truncate leaves the new comment valid with old bytes behind it.
    const std::vector<std::pair<WriteStep, int>> stops = {{WriteStep::clearLength, 0},
                                                          {WriteStep::writeBytes, 1},
                                                          {WriteStep::setLength, 1},
                                                          {WriteStep::truncate, 2},
                                                          {WriteStep::done, 2}};
    ScratchDirectory dir;
    for (const Case& c : cases) {
        for (auto [stop, expected] : stops) {
            SCOPED_TRACE(std::string(c.name) + ", stop " + std::to_string(static_cast<int>(stop)));
            const std::string before = archiveWith({.comment = c.old});
            const fs::path path = dir / "STOP.ZIP";
            writeFile(path, before);
            int fd = ::open(path.c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            // The record is located through the same descriptor that is then written, so its
            // position and length belong to exactly these bytes.
            Located located = locateEndRecord(FileBytes(fd));
            ASSERT_FALSE(located.problem) << located.problem.message;
            Problem failed = writeComment(fd, located.record, c.fresh, std::nullopt, stop);
            // A stop that was asked for is not reported as a failure.
            EXPECT_FALSE(failed) << failed.message;

            const std::string after = readFile(path);
            const size_t end = located.record.position;
            // Everything up to the comment length at offset 20 of the end record must be unchanged
            // at each stop: the entries, the directory and the record's own fields.
            EXPECT_EQ(after.substr(0, end + 20), before.substr(0, end + 20));
            const std::string comments[] = {c.old, "", c.fresh};
            EXPECT_EQ(zipComment(path), comments[expected]);
            EXPECT_EQ(unzipTestStatus(path), 0);
            // Goes through the bytes read back from the disk, as a later run would find them, and
            // must arrive at the same record whatever the stop left behind it.
            Located again = locateIn(after);
            EXPECT_FALSE(again.problem) << again.problem.message;
            EXPECT_EQ(again.record.position, end);
            // Until the cut, the file ends in the mark, and the next stamp cuts all behind the
            // comment off.
            EXPECT_EQ(again.record.interrupted, stop != WriteStep::done);
            EXPECT_EQ(endsInMark(after), stop != WriteStep::done);
            // The second stamp starts from the record just found again, not from the first one,
            // because the comment length and the `interrupted` flag have changed since.
            failed = writeComment(fd, again.record, "NEXT");
            ::close(fd);
            EXPECT_FALSE(failed) << failed.message;
            std::string next = before.substr(0, end + 20);
            // The two dots only make room for the length field that is then written over them; 4
            // is the length of "NEXT". The comparison that follows is of the whole file, so a
            // leftover of the old comment or of the mark would show.
            put16(next += "..", end + 20, 4);
            EXPECT_EQ(readFile(path), next + "NEXT");
        }
    }
}

// Two empty-archive end records, the first claiming a comment of 27 bytes: only the second is
// sound now, but a comment of 5 bytes on it would make the first one reach the end exactly.
TEST(ZipWrite, RefusesACommentThatWouldMakeAnEarlierRecordTheEnd) {
    // An empty archive is just its 22-byte end record. With 27 put at offset 20 the first record
    // claims a file of 22 + 27 = 49 bytes, but both records together make only 44, so at first it
    // does not hold.
    std::string first = makeZipArchive({}, {});
    put16(first, 20, 27);
    const std::string before = first + makeZipArchive({}, {});
    ScratchDirectory dir;
    const fs::path path = dir / "TWO.ZIP";
    // Five bytes on the second record make 44 + 5 = 49, the very size the first one claims, and
    // the first would then cover the second as its comment. Two bytes make 46, and nothing changes
    // about which record counts.
    for (const std::string comment : {"HELLO", "HI"}) {
        SCOPED_TRACE(comment);
        writeFile(path, before);
        int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        Located located = locateEndRecord(FileBytes(fd));
        ASSERT_FALSE(located.problem) << located.problem.message;
        EXPECT_EQ(located.record.position, 22u);
        Problem failed = writeComment(fd, located.record, comment);
        ::close(fd);
        if (comment.size() == 5) {
            EXPECT_EQ(failed.failure, Failure::badStructure);
            // The refusal has to come before the first byte is written, so the file must be
            // identical and not merely readable.
            EXPECT_EQ(readFile(path), before);
        } else {
            EXPECT_FALSE(failed) << failed.message;
            std::string expected = before + comment;
            // The second record starts at 22 and its length field is 20 bytes further on, at 42.
            put16(expected, 42, 2);
            EXPECT_EQ(readFile(path), expected);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The pkzip program, on archives from independent writers and our own.

struct Source {
    const char* name;
    // Makes ARC.ZIP in the directory given.
    std::function<void(const fs::path&)> make;
};

// Builds the archive with Info-ZIP and leaves it on disk as ARC.ZIP. It returns nothing because
// gtest's ASSERT macros compile only in functions that return void.
void makeWithZip(const fs::path& dir, const std::vector<std::string>& extraOptions,
                 const std::string& comment) {
    writeFile(dir / "one.txt", "first file\n");
    writeFile(dir / "two.bin", std::string(5000, '\x7F'));
    std::vector<std::string> argv = {"zip", "-q"};
    argv.insert(argv.end(), extraOptions.begin(), extraOptions.end());
    argv.insert(argv.end(), {"arc.zip", "one.txt", "two.bin"});
    ASSERT_EQ(runIn(argv, dir).status, 0);
    // The comment goes in by a second run of zip, which reads it from standard input. An empty
    // string skips that run, so the archive then has no comment at all.
    if (!comment.empty()) {
        ASSERT_EQ(runIn({"zip", "-z", "-q", "arc.zip"}, dir, comment).status, 0);
    }
    // The inputs are removed so that only the archive, under the name the tests ask for, is left
    // in the directory.
    fs::rename(dir / "arc.zip", dir / "ARC.ZIP");
    fs::remove(dir / "one.txt");
    fs::remove(dir / "two.bin");
}

// `createSystem` reaches the script as its first argument and becomes the host byte of each entry:
// 0 for DOS, 3 for Unix. The entry date is fixed in the script, so the archive does not depend on
// the clock.
void makeWithPython(const fs::path& dir, int createSystem) {
    ProgramRun run =
        runIn({"python3", "-c",
               "import sys, zipfile\n"
               "with zipfile.ZipFile('ARC.ZIP', 'w', zipfile.ZIP_DEFLATED) as z:\n"
               "    for name, data in (('A.TXT', b'alpha' * 100), ('SUB/B.TXT', b'beta')):\n"
               "        info = zipfile.ZipInfo(name, (2020, 5, 6, 7, 8, 10))\n"
               "        info.create_system = int(sys.argv[1])\n"
               "        info.compress_type = zipfile.ZIP_DEFLATED\n"
               "        z.writestr(info, data)\n"
               "    z.comment = b'python was here'\n",
               std::to_string(createSystem)},
              dir);
    ASSERT_EQ(run.status, 0) << run.err;
}

// The table is built on the first call and lives to the end of the program, so the reference stays
// valid. It holds only the recipes; an archive is made when `make` is called with a directory,
// which gives each run a fresh one.
const std::vector<Source>& sources() {
    static const std::vector<Source> all = {
        {"zip", [](const fs::path& d) { makeWithZip(d, {}, ""); }},
        {"zip with comment", [](const fs::path& d) { makeWithZip(d, {}, "an old\ncomment\n"); }},
        {"zip -fz", [](const fs::path& d) { makeWithZip(d, {"-fz"}, "zip64\n"); }},
        {"python", [](const fs::path& d) { makeWithPython(d, 3); }},
        {"python dos host", [](const fs::path& d) { makeWithPython(d, 0); }},
        {"fixture dos",
         [](const fs::path& d) { writeFile(d / "ARC.ZIP", archiveWith({.comment = "old"})); }},
        {"fixture unix zip64",
         [](const fs::path& d) {
             writeFile(d / "ARC.ZIP", archiveWith({.host = ZipHost::posix, .end = ZipEnd::zip64}));
         }},
        {"fixture sfx prefix",
         [](const fs::path& d) {
             writeFile(d / "ARC.ZIP", archiveWith({.prefix = std::string(512, 'M')}));
         }},
        {"fixture unadjusted prefix",
         [](const fs::path& d) {
             writeFile(d / "ARC.ZIP", archiveWith({.prefix = "#!stub\n",
                                                   .prefixOffsets = PrefixOffsets::unadjusted}));
         }},
        {"fixture left by a stamp stopped part way",
         [](const fs::path& d) { writeFile(d / "ARC.ZIP", interruptedStamp()); }},
    };
    return all;
}

// Each source is stamped the way a sweep does it, by base name and without an extension. The
// result must equal the original up to the comment length, then hold the new length, the logo and
// nothing more.
TEST(Pkzip, StampsArchivesOfEveryWriterAndTouchesNothingElse) {
    for (const Source& source : sources()) {
        SCOPED_TRACE(source.name);
        ScratchDirectory dir;
        source.make(dir.path());
        const fs::path archive = dir / "ARC.ZIP";
        const std::string before = readFile(archive);
        // Kept for comparison and not required to be 0: an archive with a prefix its offsets do
        // not count may draw a warning from unzip before the stamp as well.
        const int unzipBefore = unzipTestStatus(archive);
        struct stat statusBefore {};
        ASSERT_EQ(::stat(archive.c_str(), &statusBefore), 0);

        ProgramRun run = runIn({pkzip, "-o", "-z", "-q", "ARC"}, dir.path(), logo);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");

        const std::string after = readFile(archive);
        // Found in the bytes from before the stamp. For the source left by a stopped stamp this is
        // the record its mark names, so the size check below also shows that leftovers and mark
        // are gone.
        const size_t end = locateIn(before).record.position;
        EXPECT_EQ(after.substr(0, end + 20), before.substr(0, end + 20));
        EXPECT_EQ(after.size(), end + 22 + logo.size());
        EXPECT_EQ(zipComment(archive), logo);
        EXPECT_EQ(unzipTestStatus(archive), unzipBefore);
        struct stat statusAfter {};
        ASSERT_EQ(::stat(archive.c_str(), &statusAfter), 0);
        // The same inode and mode show that the file was written in place; a new file renamed over
        // the old one would have another inode.
        EXPECT_EQ(statusAfter.st_ino, statusBefore.st_ino);
        EXPECT_EQ(statusAfter.st_mode, statusBefore.st_mode);
    }
}

// The archive is on disk as ARC.ZIP but asked for as "arc.zip", so the name has to be matched
// without regard to case.
TEST(Pkzip, ReadersShowTheNewComment) {
    ScratchDirectory dir;
    makeWithZip(dir.path(), {}, "");
    ASSERT_EQ(runIn({pkzip, "-O", "-z", "-q", "arc.zip"}, dir.path(), logo).status, 0);

    ProgramRun unzip = runIn({"unzip", "-z", "ARC.ZIP"}, dir.path());
    EXPECT_EQ(unzip.status, 0);
    EXPECT_NE(unzip.out.find("\xBA LOGO \xBA"), std::string::npos) << unzip.out;

    ProgramRun sevenZip = runIn({"7z", "l", "-slt", "ARC.ZIP"}, dir.path());
    EXPECT_EQ(sevenZip.status, 0) << sevenZip.out;
    EXPECT_NE(sevenZip.out.find("Comment = "), std::string::npos) << sevenZip.out;
    EXPECT_NE(sevenZip.out.find("LOGO"), std::string::npos) << sevenZip.out;
    // 7-Zip reports a tail size when bytes follow the end of the archive, so the line must not
    // appear after a stamp that cut the file right behind the comment.
    EXPECT_EQ(sevenZip.out.find("Tail Size"), std::string::npos) << sevenZip.out;
    EXPECT_TRUE(testing::sevenZipTests(dir / "ARC.ZIP"));
}

// Each case puts one archive on disk under `file`, runs the program with `words` and then reads
// the comment back from that very file, which proves which file the name was resolved to.
TEST(Pkzip, CommandFormsAndNames) {
    struct Case {
        const char* name;
        const char* file;  // the archive on disk
        std::vector<std::string> words;
        std::string out;
    };
    // Words up to the name are switches only in their exact form: "-Z" is not "-z" and so is a
    // name, and "-O" after an "-o" is one as well. A name without an extension gets .ZIP, while
    // LOGO.BAK keeps its own. In "SUB\DIR.X\ARC" the dot belongs to a directory, so ARC still gets
    // the extension, and each part of the path is matched in any case. LONGAR~1 is the first six
    // letters of the long name with a number.
    const std::vector<Case> cases = {
        {"from the sweep", "SHORT.ZIP", {"-o", "-z", "-q", "SHORT"}, ""},
        {"from the single stamper", "SHORT.ZIP", {"-O", "-z", "-q", "SHORT.ZIP"}, ""},
        {"switches in any order", "SHORT.ZIP", {"-q", "-z", "-O", "short"}, ""},
        // Only -o comes in either case: a swept archive may be called -Z.ZIP or -Q.ZIP.
        {"names that look like switches", "-Z.ZIP", {"-o", "-z", "-q", "-Z"}, ""},
        {"a switch given twice is the name", "-O.ZIP", {"-o", "-z", "-q", "-O"}, ""},
        {"lower-case file", "mixed.zip", {"-o", "-z", "-q", "MIXED"}, ""},
        {"name beginning with a dash", "-X.ZIP", {"-z", "-q", "-x"}, ""},
        {"other extension", "LOGO.BAK", {"-z", "-q", "LOGO.BAK"}, ""},
        {"8.3 alias of a long name", "LongArchiveName.zip", {"-o", "-z", "-q", "LONGAR~1"}, ""},
        {"path with backslashes", "Sub/Dir.x/arc.zip", {"-O", "-z", "-q", "SUB\\DIR.X\\ARC"}, ""},
        {"not quiet",
         "SHORT.ZIP",
         {"-z", "SHORT"},
         "pkzip: comment of SHORT.ZIP set (" + std::to_string(logo.size()) + " bytes)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        // Needed for the case with a path. For a plain name the parent is the scratch directory
        // itself, which exists already, and the call does nothing.
        fs::create_directories(fs::path(dir / c.file).parent_path());
        writeFile(dir / c.file, archiveWith({}));
        std::vector<std::string> argv = {pkzip};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        ProgramRun run = runIn(argv, dir.path(), logo);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(zipComment(dir / c.file), logo);
    }
}

// The link's target is relative to the directory of the link. Afterwards the link must still be a
// link: a stamp that put a new file in its place would leave the target without the comment.
TEST(Pkzip, SymbolicLinkIsStampedThroughToItsTarget) {
    ScratchDirectory dir;
    fs::create_directory(dir / "store");
    writeFile(dir / "store/REAL.ZIP", archiveWith({}));
    fs::create_symlink("store/REAL.ZIP", dir / "LINK.ZIP");
    ProgramRun run = runIn({pkzip, "-o", "-z", "-q", "LINK"}, dir.path(), logo);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir / "LINK.ZIP"));
    EXPECT_EQ(zipComment(dir / "store/REAL.ZIP"), logo);
}

// What a stamp of `bytes` with `comment` leaves when it stops before `step`.
std::string stoppedStamp(const std::string& bytes, const std::string& comment, WriteStep step) {
    // Makes leftovers with the real writer and not by hand, so the cases below follow the layout
    // the writer uses. The checks are EXPECT and not ASSERT because the function returns a string,
    // which gtest's ASSERT macros do not allow.
    ScratchDirectory dir;
    const fs::path path = dir / "STOP.ZIP";
    writeFile(path, bytes);
    int fd = ::open(path.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    Located located = locateEndRecord(FileBytes(fd));
    EXPECT_FALSE(located.problem) << located.problem.message;
    Problem failed = writeComment(fd, located.record, comment, std::nullopt, step);
    EXPECT_FALSE(failed) << failed.message;
    ::close(fd);
    return readFile(path);
}

// The mark the previous version of the stamp left: the end record's position alone.
std::string firstFormMark(size_t endRecord) {
    // Sixteen upper-case hexadecimal digits and the closing zero byte. With the 32 bytes of text
    // the mark is 48 bytes, the same as stampMarkSize, so both forms are found at the same
    // distance from the end.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016zX", endRecord);
    return std::string("\0stamp under way; end record at ", 32) + digits;
}

// A mark names an end record, but is it the mark of the stamp that left the bytes before it?
// Only then are they cut; otherwise the file is refused as it is.
TEST(Pkzip, CutsOnlyWhatItsOwnStoppedStampLeft) {
    // The old comment is 11 bytes and the logo 22, so the stops below cover a new comment that is
    // longer than the old one as well as shorter ones.
    const std::string zip = archiveWith({.comment = "OLD COMMENT"});
    const size_t end = endOf(zip);
    const std::string second = makeZipArchive({{"OTHER.TXT", "another archive"}}, {});
    const std::string stopped = stoppedStamp(zip, "NEW", WriteStep::clearLength);
    // The last 48 bytes of a real stop. The mark names the right end record, but its region length
    // and CRC fit only the bytes it was made for, so behind anything else it must not count.
    const std::string realMark = stopped.substr(stopped.size() - stampMarkSize);
    // One MiB puts the end record far outside the 128 KiB in which it is searched for, so only the
    // mark could lead to it. Trusting the position alone would then cut the whole MiB off.
    const std::string junk(1 << 20, 'x');
    // A real stop after the new bytes, with a byte of the old comment's tail (which the check
    // covers) changed since.
    std::string changed = stoppedStamp(zip, "NEW", WriteStep::setLength);
    // Byte 8 of the old comment is the 'E' of "COMMENT" and becomes 'e'. "NEW" rewrites only bytes
    // 0 to 2, so byte 8 is among those the mark's CRC covers, and a single flipped bit must be
    // enough for a refusal.
    changed[end + 22 + 8] ^= 0x20;
    // The previous version's stop with the length cleared: the old comment lies behind it.
    std::string firstCleared = zip;
    // Bytes of the old comment that are not zero now lie between the record and the mark. The
    // earlier form carries no check that could tell them from foreign data, so the file is
    // refused.
    put16(firstCleared, end + 20, 0);
    firstCleared += std::string(3, '\0') + firstFormMark(end);

    struct Case {
        const char* name;
        std::string bytes;
        bool cut;  // else refused
    };
    // The earlier form is accepted only when nothing but zeros lies between the comment and the
    // mark. Its case has 22 + 3 - 11 = 14 zeros, which with the old 11 bytes make a room of 25
    // behind the end record. The other accepted cases stop the real writer before each of its four
    // steps, with comments of 3, 22, 1 and 3 bytes.
    const std::vector<Case> cases = {
        {"other bytes before a real stamp's mark", zip + junk + realMark, false},
        {"other bytes before a mark of the earlier form", zip + junk + firstFormMark(end), false},
        {"a second ZIP before a real stamp's mark", zip + second + realMark, false},
        {"a second ZIP before a mark of the earlier form", zip + second + firstFormMark(end),
         false},
        {"a mark whose check does not match", changed, false},
        {"an earlier form's mark with the old comment behind it", firstCleared, false},
        {"stopped with the room claimed", stopped, true},
        {"stopped with the length cleared", stoppedStamp(zip, logo, WriteStep::writeBytes), true},
        {"stopped with the new bytes written", stoppedStamp(zip, "N", WriteStep::setLength), true},
        {"stopped before the cut", stoppedStamp(zip, "NEW", WriteStep::truncate), true},
        {"an earlier form's mark behind zeros only",
         zip + std::string(logo.size() + 3 - 11, '\0') + firstFormMark(end), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        writeFile(dir / "ARC.ZIP", c.bytes);
        ProgramRun run = runIn({pkzip, "-z", "ARC"}, dir.path(), logo);
        const std::string after = readFile(dir / "ARC.ZIP");
        if (c.cut) {
            EXPECT_EQ(run.status, 0) << run.err;
            std::string expected = zip.substr(0, end + 20);
            put16(expected += "..", end + 20, static_cast<uint16_t>(logo.size()));
            // Compared inside EXPECT_TRUE so that a failure prints only sizes; some of these files
            // are larger than a megabyte.
            EXPECT_TRUE(after == expected + logo) << after.size() << " bytes now";
            EXPECT_EQ(zipComment(dir / "ARC.ZIP"), logo);
            EXPECT_EQ(unzipTestStatus(dir / "ARC.ZIP"), 0);
        } else {
            EXPECT_EQ(run.status, 3) << run.err;
            EXPECT_NE(run.err.find("mark"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("left as it was"), std::string::npos) << run.err;
            // The refusal must come before any write: neither the foreign bytes nor the mark
            // behind them may be touched.
            EXPECT_TRUE(after == c.bytes)
                << "changed: " << after.size() << " bytes now, " << c.bytes.size() << " before";
        }
    }
}

// A comment that is a whole second archive is what unzip and zipfile list; the stamp would put
// the logo in its place, so it refuses. A comment with an end record of no entries stays
// stampable, and every reader finds the new comment.
TEST(Pkzip, RefusesAWholeZipInTheComment) {
    // Tells an end record with entries in the comment from one without. The first is refused
    // because its members are what readers show; the second lists nothing that a new comment could
    // take away.
    const std::string newLogo = "NEW LOGO\r\n";
    const std::string inner = makeZipArchive({{"INNER.TXT", "inner member\r\n"}}, {});
    const std::string innerWithComment =
        makeZipArchive({{"ONE.TXT", "1"}, {"TWO.TXT", "2"}}, {.comment = "inner comment"});
    // All 18 bytes behind the signature are zero, so the record claims no entries, no directory
    // and no comment.
    const std::string emptyEnd = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    struct Case {
        const char* name;
        std::string comment;
        bool stamped;
    };
    const std::vector<Case> cases = {
        {"the comment is a whole ZIP", inner, false},
        {"a ZIP with a comment of its own behind text", "self-extractor\r\n" + innerWithComment,
         false},
        {"an end record of no entries", "before " + emptyEnd + " after", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        const fs::path path = dir / "ARC.ZIP";
        const std::string before = archiveWith({.comment = c.comment});
        // The length field has 16 bits; a longer comment could not be stored and the case would
        // test something else.
        ASSERT_LE(c.comment.size(), 65535u);
        writeFile(path, before);
        ProgramRun run = runIn({pkzip, "-z", "ARC"}, dir.path(), newLogo);
        if (c.stamped) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(zipComment(path), newLogo);
            // The stored comment ends in CR LF, while 7-Zip's output as the helper gives it back
            // ends in LF alone. The exact bytes are compared through zipComment just above.
            EXPECT_EQ(testing::sevenZipComment(path), "NEW LOGO\n");
            EXPECT_EQ(unzipTestStatus(path), 0);
            EXPECT_TRUE(testing::sevenZipTests(path));
        } else {
            EXPECT_EQ(run.status, 3) << run.err;
            EXPECT_NE(run.err.find("the comment holds a whole ZIP archive"), std::string::npos)
                << run.err;
            EXPECT_TRUE(readFile(path) == before) << "the archive changed";
        }
    }
}

// The time -o sets, against the one Info-ZIP zip -o sets on the same archive: the UT field
// before the older Unix one before the DOS time; no valid time at all sets none (the file's
// time is the write's).
TEST(Pkzip, MinusOSetsTheTimeZipDoes) {
    // The expected times are not written down here: whatever zip sets on an identical copy is the
    // expectation, so without it there is nothing to compare.
    if (!testing::exists("/usr/bin/zip")) GTEST_SKIP() << "no Info-ZIP zip to compare with";
    const uint32_t dosTime = dosStamp(2017, 3, 4, 5, 6, 8);
    const uint32_t laterDos = dosStamp(2022, 6, 1, 12, 0, 0);
    struct Case {
        const char* name;
        std::vector<FixtureEntry> entries;
        ZipFixtureOptions options;
    };
    // The cases set the sources of a time against each other: no time, DOS only, UT, the older
    // Unix field 0x5855, and mixes in which the later value belongs to the kind with less weight.
    // The odd UT time 1500000001 also brings in the rounding to even seconds.
    const std::vector<Case> cases = {
        {"DOS 0", {{"A.TXT", "a", 0}}, {}},
        {"a valid DOS time", {{"A.TXT", "a", dosTime}}, {}},
        {"DOS 0 beside a valid one", {{"A.TXT", "a", 0}, {"B.TXT", "b", dosTime}}, {}},
        {"UT", {{"A.TXT", "a", laterDos}}, {.host = ZipHost::posix, .unixTimes = {1500000001}}},
        {"0x5855 only",
         {{"A.TXT", "a", laterDos}},
         {.host = ZipHost::posix, .extendedTimes = false, .oldUnixTimes = {1500000000}}},
        {"0x5855 on a DOS host", {{"A.TXT", "a", dosTime}}, {.oldUnixTimes = {1400000000}}},
        {"UT and 0x5855",
         {{"A.TXT", "a", laterDos}},
         {.host = ZipHost::posix, .unixTimes = {1600000000}, .oldUnixTimes = {1500000000}}},
        {"0x5855 newer than another entry's UT",
         {{"A.TXT", "a", dosTime}, {"B.TXT", "b", dosTime}},
         {.host = ZipHost::posix,
          .unixTimes = {1400000000, 1500000000},
          .oldUnixTimes = {1700000000}}},
        {"a newer directory", {{"A.TXT", "a", dosTime}, {"D/", "", laterDos}}, {}},
    };
    // A zone without a database: the DOS times are read in it alike.
    const std::map<std::string, std::string> zone = {{"TZ", "XST-3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        // Both programs get the same bytes, the same logo and the same zone, so a difference in
        // the file times can come only from the programs.
        const std::string bytes = makeZipArchive(c.entries, c.options);
        writeFile(dir / "OURS.ZIP", bytes);
        writeFile(dir / "PEER.ZIP", bytes);
        ProgramRun ours = runIn({pkzip, "-o", "-z", "-q", "OURS"}, dir.path(), logo, zone);
        ASSERT_EQ(ours.status, 0) << ours.err;
        ProgramRun peer =
            runIn({"/usr/bin/zip", "-o", "-z", "-q", "PEER.ZIP"}, dir.path(), logo, zone);
        ASSERT_EQ(peer.status, 0) << peer.err;
        // Read after both runs, so the age of a file that kept the time of its write is a few
        // seconds at most.
        const std::time_t now = std::time(nullptr);
        struct stat ourStatus {
        }, peerStatus{};
        ASSERT_EQ(::stat((dir / "OURS.ZIP").c_str(), &ourStatus), 0);
        ASSERT_EQ(::stat((dir / "PEER.ZIP").c_str(), &peerStatus), 0);
        // Where the peer sets no time, its file's time is its write's: so must ours be.
        if (now - peerStatus.st_mtime < 120) {
            // The valid times in the cases lie years back, so an age under 120 seconds can only be
            // that of the write itself. The two files are written one after the other and may
            // differ by a second, hence a bound here and not equality.
            EXPECT_LT(now - ourStatus.st_mtime, 120);
        } else {
            EXPECT_EQ(ourStatus.st_mtime, peerStatus.st_mtime);
        }
    }
}

// The stamp is made in place: an archive with a second hard link is stamped for both names.
TEST(Pkzip, StampsAHardLinkedArchiveForBothNames) {
    // A stamp that wrote a new file and renamed it over ARC.ZIP would leave "old" under the other
    // name and bring the link count down to 1.
    ScratchDirectory dir;
    writeFile(dir / "ARC.ZIP", archiveWith({.comment = "old"}));
    fs::create_hard_link(dir / "ARC.ZIP", dir / "OTHER.ZIP");
    ProgramRun run = runIn({pkzip, "-z", "-q", "ARC"}, dir.path(), logo);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(zipComment(dir / "ARC.ZIP"), logo);
    EXPECT_EQ(zipComment(dir / "OTHER.ZIP"), logo);
    EXPECT_EQ(fs::hard_link_count(dir / "ARC.ZIP"), 2u);
}

TEST(Pkzip, MinusOSetsTheTimeOfTheNewestEntry) {
    ScratchDirectory dir;
    writeFile(dir / "ARC.ZIP", archiveWith({}));  // newest entry: 2021-01-02 03:04:06
    writeFile(dir / "NOW.ZIP", archiveWith({}));
    // In UTC the DOS stamp needs no shift, so 2021-01-02 03:04:06 is 1609556646 as it stands.
    const std::map<std::string, std::string> utc = {{"TZ", "UTC"}};
    ASSERT_EQ(runIn({pkzip, "-o", "-z", "-q", "ARC"}, dir.path(), logo, utc).status, 0);
    ASSERT_EQ(runIn({pkzip, "-z", "-q", "NOW"}, dir.path(), logo, utc).status, 0);
    struct stat stamped {
    }, plain{};
    ASSERT_EQ(::stat((dir / "ARC.ZIP").c_str(), &stamped), 0);
    ASSERT_EQ(::stat((dir / "NOW.ZIP").c_str(), &plain), 0);
    EXPECT_EQ(stamped.st_mtime, 1609556646);
    // Without -o the file keeps the time of its write. The bound is one year past the newest
    // entry, 1641092646, which the present is well beyond.
    EXPECT_GT(plain.st_mtime, 1609556646 + 365 * 86400);
}

// 7-Zip finds every entry good, and nothing after the archive's end.
bool sevenZipClean(const fs::path& path) {
    // Asks for more than exit status 0: the output must also be free of a warning and of a tail
    // size.
    ProgramRun run = testing::runCommand({"7z", "t", path});
    return run.status == 0 && run.out.find("WARNING") == std::string::npos &&
           run.out.find("Tail Size") == std::string::npos;
}

// Every entry's name and data as Python's zipfile reads them, one line each.
std::string entriesRead(const fs::path& path) {
    // zipfile checks the CRC of each member as it reads it, so a damaged entry ends the script
    // with an error and shows up as a nonzero status here.
    ProgramRun run = runIn({"python3", "-c",
                            "import sys, zipfile\n"
                            "for info in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                            "    data = zipfile.ZipFile(sys.argv[1]).read(info)\n"
                            "    print(info.filename, data.hex())\n",
                            path},
                           "");
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// Gives the same form as the Python script prints: name, blank, data in lower-case hexadecimal,
// line end. The entry B/C.DAT with bytes 0 and 1 becomes "B/C.DAT 0001".
std::string entriesWritten(const std::vector<FixtureEntry>& entries) {
    std::string lines;
    for (const FixtureEntry& entry : entries) {
        lines += entry.name + " ";
        // Taken as unsigned, since a byte from 0x80 up could be negative as a plain char and its
        // shifted value would index in front of the digits.
        for (unsigned char byte : entry.data) {
            const char* digits = "0123456789abcdef";
            lines += digits[byte >> 4];
            lines += digits[byte & 15];
        }
        lines += "\n";
    }
    return lines;
}

// A tar file that holds a ZIP archive and, after it, another member: the ZIP's end record is
// found near the end, and the other member's header and data follow it.
std::string zipInsideTar(const fs::path& dir) {
    // The order of the two members matters: the text file has to come second so that its header
    // and data follow the ZIP's end record. The whole tar file is small enough for that record to
    // lie within the search window.
    writeFile(dir / "inner.zip", archiveWith({}));
    writeFile(dir / "after.txt", "the member after the ZIP\r\n");
    ProgramRun run = runIn({"python3", "-c",
                            "import tarfile\n"
                            "with tarfile.open('outer.tar', 'w', format=tarfile.USTAR_FORMAT) "
                            "as t:\n"
                            "    t.add('inner.zip')\n"
                            "    t.add('after.txt')\n"},
                           dir);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string bytes = readFile(dir / "outer.tar");
    // Leaves the directory as it was found, so the program later sees only the ARC.ZIP that the
    // test writes from the returned bytes.
    for (const char* name : {"inner.zip", "after.txt", "outer.tar"}) fs::remove(dir / name);
    return bytes;
}

// The shapes a ZIP archive's end takes in the wild: each is stamped, with every entry intact
// for unzip, zipfile and 7z and nothing cut off, or refused with the file byte for byte.
TEST(Pkzip, ShapesOfTheArchiveEndAreStampedWholeOrRefusedUntouched) {
    // Zero DOS stamps are the only times these entries have, so they reach the branch in which -o
    // has nothing to set.
    const std::vector<FixtureEntry> undated = {{"A.TXT", "no time\r\n", 0},
                                               {"B/C.DAT", std::string("\x00\x01", 2), 0}};
    struct Shape {
        const char* name;
        std::function<std::string(const fs::path&)> make;
        std::vector<FixtureEntry> entries;  // what the stamped archive holds
        // Also decides the branch: with a text the file must stay as it was, without one the stamp
        // must succeed and `entries` are compared.
        std::string refusal;                // what a refusal says; empty: stamped
    };
    // The shapes hold functions because the tar case needs a directory to work in. The undated
    // case captures its entries by reference, which holds because they are declared before the
    // table and outlive it.
    const std::vector<Shape> shapes = {
        {"data after the end record",
         [](const fs::path&) { return archiveWith({.trailing = "Rar!\x1A\x07 another member"}); },
         {},
         "bytes follow the end record and its comment (other data"},
        {"zero padding",
         [](const fs::path&) { return archiveWith({.trailing = std::string(189, '\0')}); },
         {},
         "189 bytes follow the end record and its comment (zero padding)"},
        {"one trailing line end",
         [](const fs::path&) { return archiveWith({.comment = "old\r\n", .trailing = "\n"}); },
         {},
         "1 byte follows the end record and its comment (a line end)"},
        {"ctrl-z padding of a transfer",
         [](const fs::path&) {
             return archiveWith({.comment = "bbs", .trailing = std::string(100, '\x1A')});
         },
         {},
         "(Ctrl-Z padding"},
        {"a ZIP stored inside another container",
         zipInsideTar,
         {},
         "the ZIP archive may lie inside another file"},
        {"zero DOS dates",
         [&undated](const fs::path&) { return makeZipArchive(undated, {.comment = "old"}); },
         undated, ""},
        {"left by a stamp stopped part way", [](const fs::path&) { return interruptedStamp(); },
         twoEntries(), ""},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        ScratchDirectory dir;
        const fs::path archive = dir / "ARC.ZIP";
        const std::string before = shape.make(dir.path());
        writeFile(archive, before);
        // Taken after the archive is written and before the program runs, so a file time at or
        // past it fits the stamp's own write.
        const std::time_t started = std::time(nullptr);

        ProgramRun run = runIn({pkzip, "-o", "-z", "ARC"}, dir.path(), logo);
        if (!shape.refusal.empty()) {
            EXPECT_EQ(run.status, 3) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find("pkzip: ARC.ZIP: "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(shape.refusal), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("a new comment would cut off; left as it was"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(readFile(archive), before);
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string after = readFile(archive);
        // The logo holds no signature, so after the stamp the last one in the file is the end
        // record again.
        const size_t end = endOf(after);
        EXPECT_EQ(after.substr(0, end + 20), before.substr(0, end + 20));
        EXPECT_EQ(after.size(), end + 22 + logo.size());
        EXPECT_EQ(zipComment(archive), logo);
        EXPECT_EQ(unzipTestStatus(archive), 0);
        EXPECT_TRUE(sevenZipClean(archive));
        EXPECT_EQ(entriesRead(archive), entriesWritten(shape.entries));
        // Entries without a valid time give -o none to set: the file keeps the time the
        // writes gave it, never a day of 1979.
        struct stat status {};
        ASSERT_EQ(::stat(archive.c_str(), &status), 0);
        // A zero stamp on the first entry marks the undated shape; the other stamped shape has
        // valid times and gets the newest of them.
        if (shape.entries.front().dosDateTime == 0) {
            EXPECT_GE(status.st_mtime, started);
            EXPECT_NE(run.out.find("no entry with a valid date and time; time not set"),
                      std::string::npos)
                << run.out;
            // A missing time is news and not an error: it goes to standard output, which this test
            // sees because it runs without -q, and the status stays 0.
            EXPECT_EQ(run.err, "");
        }
    }
}

// The system call a process is blocked in, as /proc shows it: its number and first argument.
std::string blockedIn(pid_t pid) {
    // The kernel writes the call's number and then its arguments in hexadecimal. On x86-64 read is
    // call 0, so a read from standard input gives "0 0x0". For a process that is not blocked the
    // first word is "running", and if the file cannot be read both words stay empty; neither
    // matches.
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string number, first;
    in >> number >> first;
    return number + " " + first;
}

TEST(Pkzip, ALogoThatIsSlowToComeDoesNotHoldTheArchive) {
    // Stages two stamps of one archive: the first is started and left waiting for its logo, the
    // second runs from start to end meanwhile, and then the first gets its logo and must succeed
    // too.
    ScratchDirectory dir;
    const fs::path archive = dir / "ARC.ZIP";
    writeFile(archive, archiveWith({}));
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    pid_t slow = ::fork();
    // The child takes the reading end as its standard input and closes both original descriptors.
    // If it kept a copy of the writing end, it would never see the end of its own input.
    if (slow == 0) {
        ::dup2(pipeEnds[0], STDIN_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        // Leaves with _exit so that the copy of the test process does not run exit handlers or
        // flush output buffers inherited from the parent. The codes 126 and 127 tell a failed
        // chdir from a failed exec.
        if (::chdir(dir.path().c_str()) != 0) _exit(126);
        ::execl(pkzip.c_str(), "pkzip", "-o", "-z", "-q", "ARC", static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(pipeEnds[0]);
    // Until it waits in read(2) on its standard input for the logo that has not come.
    for (int tries = 0; tries < 1000 && blockedIn(slow) != "0 0x0"; ++tries) ::usleep(10 * 1000);
    // The loop gives up after 1000 looks 10 ms apart, about ten seconds. This check separates that
    // from the awaited state; without it the second stamp might run before the first one had got
    // as far as reading.
    EXPECT_EQ(blockedIn(slow), "0 0x0");

    // A second stamp that would give up at once on a held lock stamps the archive meanwhile.
    ProgramRun other =
        runIn({pkzip, "-z", "-q", "ARC"}, dir.path(), "OTHER", {{"VORN_STAMP_WAIT", "0"}});
    // With a waiting time of 0 the second stamp succeeds only if the first holds no lock while it
    // waits for its input.
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(zipComment(archive), "OTHER");

    // The end of the input comes only with the close that follows, as four bytes without a Ctrl-Z
    // do not finish a comment.
    ASSERT_EQ(::write(pipeEnds[1], "SLOW", 4), 4);
    ::close(pipeEnds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(slow, &status, 0), slow);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The first stamp finishes last, so its comment is the one that stays.
    EXPECT_EQ(zipComment(archive), "SLOW");
}

// Every refusal says why on standard error and leaves the file byte for byte as it was.
TEST(Pkzip, RefusesWithAClearMessageAndChangesNothing) {
    // One table for the failures a user can meet, each with its exit status. Besides the status,
    // the message must be a single line that begins with the program's name and contains the given
    // words.
    const std::string plain = archiveWith({.comment = "kept"});
    std::string multiDisk = plain;
    put16(multiDisk, endOf(plain) + 4, 1);
    std::string cutShort = makeZipArchive({{"A.TXT", std::string(2000, 'a')}}, {});
    cutShort.resize(cutShort.size() / 2);
    std::string pastEnd = plain;
    // The comment "kept" is 4 bytes and the record now claims 40, so it runs past the end of the
    // file.
    put16(pastEnd, endOf(plain) + 20, 40);
    struct Case {
        const char* name;
        // A third form is "-": no ARC.ZIP is made at all, and the directory must still be empty
        // after the run.
        std::string archive;  // empty: ARC.ZIP is made a directory
        std::vector<std::string> words;
        std::string input;
        int status;
        std::string says;
    };
    const std::vector<std::string> usual = {"-o", "-z", "-q", "ARC"};
    // The statuses fall into groups: 2 for a truncated archive, 3 for one that is no ZIP or cannot
    // be handled, 7 for a refused comment, 12 for a file that is missing or is a directory, 16 for
    // a wrong command line. In the command-line cases archive and logo are both good, so only the
    // words can be the cause.
    const std::vector<Case> cases = {
        {"truncated", cutShort, usual, logo, 3, "not a ZIP archive"},
        {"not a zip", "just some text\r\n", usual, logo, 3, "not a ZIP archive"},
        {"directory named like an archive", "", usual, logo, 12, "is a directory"},
        {"missing", "-", {"-o", "-z", "-q", "OTHER"}, logo, 12, "OTHER.ZIP: not found"},
        {"multi-disk", multiDisk, usual, logo, 3, "multi-disk"},
        {"central directory encryption", encryptedZip64(), usual, logo, 3,
         "ARC.ZIP: the central directory is encrypted (the ZIP64 end record needs version 6.2), "
         "which this program cannot read; left as it was"},
        {"comment length past end of file", pastEnd, usual, logo, 2, "truncated"},
        {"comment holding the end signature", plain, usual, "A PK\x05\x06 B", 7, "PK\\5\\6"},
        {"comment too long", plain, usual, std::string(65536, 'L'), 7, "65,535"},
        {"logo name with a blank",
         plain,
         {"-o", "-z", "-q", "ARC", "NAME.DOC"},
         logo,
         16,
         "unexpected word \"NAME.DOC\""},
        {"switch after the name", plain, {"-z", "ARC", "-q"}, logo, 16, "unknown switch \"-q\""},
        {"no name", plain, {"-o", "-z", "-q"}, logo, 16, "no archive name"},
        {"no -z", plain, {"-o", "-q", "ARC"}, logo, 16, "-z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        const fs::path archive = dir / "ARC.ZIP";
        if (c.archive.empty())
            fs::create_directory(archive);
        else if (c.archive != "-")
            writeFile(archive, c.archive);
        std::vector<std::string> argv = {pkzip};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        ProgramRun run = runIn(argv, dir.path(), c.input);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, "");
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the message begins with "pkzip: ".
        EXPECT_EQ(run.err.rfind("pkzip: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // Exactly one line end: neither a second message nor one broken over several lines.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // What "unchanged" means depends on how the case was set up: an empty directory is still
        // empty, a file has the same bytes, and where there was nothing, nothing has been created.
        if (c.archive.empty())
            EXPECT_TRUE(fs::is_empty(archive));
        else if (c.archive != "-")
            EXPECT_EQ(readFile(archive), c.archive);
        else
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
                      0);
    }
}

// The stand-in as a callable entry: run twice in this process, it stamps each time, gives its
// status back instead of leaving, and leaves no descriptor open behind it.
size_t openDescriptors() {
    // The iterator holds a descriptor of its own while it counts, so the number is one higher than
    // without it. That happens in each call alike and cancels out when two counts are compared.
    return static_cast<size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Calls the entry point directly, so a call to exit inside it would end the test program itself.
// What a child process gives back to the system when it ends has to be released here by the code.
TEST(Pkzip, EntryPointRunsTwiceInOneProcessAndReleasesWhatItOpens) {
    ScratchDirectory dir;
    const fs::path archive = dir / "ARC.ZIP";
    writeFile(archive, archiveWith({}));
    // Counted before standard input is duplicated. The copy must therefore be closed again before
    // the second count, or the two could not agree.
    size_t before = openDescriptors();
    int savedInput = ::dup(STDIN_FILENO);
    for (const std::string& comment : {std::string("first logo"), std::string("second")}) {
        SCOPED_TRACE(comment);
        writeFile(dir / "LOGO", comment);
        int logoFd = ::open((dir / "LOGO").c_str(), O_RDONLY);
        ::dup2(logoFd, STDIN_FILENO);
        ::close(logoFd);
        // The words are passed without a program name in front. The comment is read from
        // descriptor 0, which now stands at the start of a freshly opened LOGO file; the second
        // round shows that the first left no state behind that gets in its way.
        EXPECT_EQ(standin::runPkzip({"-o", "-z", "-q", archive.string()}), 0);
        EXPECT_EQ(zipComment(archive), comment);
    }
    // A failing run has to return its status as well, and it is included in the count of
    // descriptors below.
    EXPECT_EQ(standin::runPkzip({"-z", dir / "MISSING"}), 12);
    ::dup2(savedInput, STDIN_FILENO);
    ::close(savedInput);
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace vorn::zip
