// The ARJ archive comment: finding and checking the main header, walking the archive to its end
// marker, the new comment, and the new main header that goes in front of the rest of the file
// (outside/durable_replacement.h makes the copy).
//
// Nothing here throws; every failure is a value with a class and a message for the user.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/archive_bytes.h"
#include "outside/problem.h"

namespace vorn::arj {

/// Why an archive or a comment was refused. The program maps each class to its exit status.
enum class Failure {
    none,
    notArj,       // no main header anywhere in the file
    damaged,      // a header missing where the archive says one is, or malformed
    truncated,    // the file ends before the end marker
    badCrc,       // a header fails its CRC-32
    secured,      // an ARJ-SECURED archive, which no one but its maker may change
    multiVolume,  // one volume of a multi-volume set
    badComment,   // the new comment is too long or holds a NUL
    readError,    // the archive or the comment could not be read
};

using Problem = standin::Problem<Failure>;

using standin::ArchiveBytes;
using standin::FileBytes;
using standin::MemoryBytes;

constexpr size_t maxBasicHeaderSize = 2600;
/// The longest comment the -z switch can give (ARJ's 2,048-byte buffer, less its margins).
constexpr size_t maxCommentLength = 2043;
/// Smallest fixed part of a header that holds every field read here.
constexpr size_t minFixedSize = 30;

namespace flags {
constexpr uint8_t multiVolume = 0x04;
constexpr uint8_t secured = 0x40;
}  // namespace flags

namespace host {
constexpr uint8_t msDos = 0;
constexpr uint8_t unixOs = 2;  // stamps are seconds since the epoch, not DOS date and time
}  // namespace host

/// The main (archive) header as found in the file.
struct MainHeader {
    uint64_t position = 0;  // file offset of the header id 60 EA
    std::string fixed;      // the fixed part of the basic header, first_hdr_size bytes
    std::string name;       // the archive name stored when it was made
    std::string comment;    // without its NUL
    std::string extended;   // the extended headers after the CRC, through the closing 0 word
    uint64_t end = 0;       // file offset just past the main header and its extended headers
    uint8_t hostOs() const { return static_cast<uint8_t>(fixed[3]); }
    uint8_t flags() const { return static_cast<uint8_t>(fixed[4]); }
};

/// A checked archive.
struct Archive {
    MainHeader main;
    uint64_t entries = 0;    // local headers before the end marker
    uint64_t endMarker = 0;  // file offset of the end marker 60 EA 00 00
    uint64_t fileSize = 0;   // of the file examined, bytes after the end marker included
    /// The newest binary, text, directory, label or UNIX special entry (seconds since the
    /// epoch), or nothing when there is none. DOS stamps are read as local time; one out of its
    /// range (0 from a writer that had no time) counts for none.
    std::optional<std::time_t> newestEntry;
};

struct Examined {
    Archive archive;
    Problem problem;
};

/// Finds the main header as ARJ does: the first 60 EA whose size word is 1 to 2,600, whose
/// header passes its CRC-32 and whose file type is 2, so junk or a stub before the archive is
/// passed over. Then refuses a secured or multi-volume archive and walks every local header
/// (CRC-32 of each header and extended header checked, data sizes within the file) to the end
/// marker.
Examined examineArchive(const ArchiveBytes& archive);

/// The comment to store, made from the logo file's bytes as a DOS text read gives them: CR LF
/// becomes LF and a Ctrl-Z ends the text.
struct PreparedComment {
    std::string bytes;
    Problem problem;  // badComment: over 2,043 bytes, or holding a NUL
};
PreparedComment prepareComment(std::string_view logo);

/// Reads a logo file up to its end or first Ctrl-Z (at most as much as can still make a
/// comment that fits) and prepares the comment from it. readError when it cannot be read.
PreparedComment readLogo(int fd);

/// The main header stamp for `now` in the form the host byte implies: seconds since the epoch
/// for UNIX, else DOS date << 16 | time in local time (2-second steps, 1980 at the earliest).
uint32_t headerStamp(uint8_t hostOs, std::time_t now);

/// The complete new main header, from its header id through the closing extended-header size
/// word: every field of `main` kept but the "modified" stamp (set to `now`) and the comment;
/// size word and CRC-32 recomputed, extended headers copied as they were.
struct BuiltHeader {
    std::string bytes;
    Problem problem;  // badComment when the header would pass 2,600 bytes
};
BuiltHeader buildMainHeader(const MainHeader& main, std::string_view comment, std::time_t now);

}  // namespace vorn::arj
