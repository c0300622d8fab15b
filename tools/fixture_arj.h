// ARJ archives made without any outside archiver, for tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/fixture_entry.h"

namespace vorn::fixtures {

/// Which system the archive and its entries claim to come from.
enum class ArjHost {
    dos,    // host 0: DOS date and time stamps
    posix,  // host 2 (UNIX): stamps in seconds since the epoch
};

struct ArjFixtureOptions {
    std::string comment{};  // the main header comment
    ArjHost host = ArjHost::dos;
    uint8_t extraFlags = 0;  // ORed into the main header flags (0x40 secured, 0x04 volume)
    std::string archiveName = "FIXTURE.ARJ";  // the name stored in the main header
    /// Seconds since the epoch of entry i, for ArjHost::posix; an entry without one here gets
    /// its DOS stamp read as UTC.
    std::vector<uint32_t> unixTimes{};
    std::string prefix{};    // bytes before the archive (a stub, junk)
    std::string trailing{};  // bytes after the end marker
};

/// An ARJ archive of stored (method 0) entries, binary files and, for names ending in "/",
/// directories, with correct header and file CRC-32s. The main header's created and modified
/// stamps are those of the first entry (2019-03-04 05:06:08 when there is none). Nothing is
/// checked: a test that wants a broken archive patches the bytes it gets.
std::string makeArjArchive(const std::vector<FixtureEntry>& entries,
                           const ArjFixtureOptions& options);

}  // namespace vorn::fixtures
