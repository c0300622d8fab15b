// ZIP archives made without any outside archiver, for tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/fixture_entry.h"

namespace vorn::fixtures {

/// Which system the entries claim to come from.
enum class ZipHost {
    dos,    // host 0, DOS date and time only
    posix,  // host 3 (Unix), with a UT extra field (mtime) in every header
};

/// Which end records the archive has.
enum class ZipEnd {
    classic,  // the end of central directory record alone
    zip64,    // ZIP64 end record and locator before it, the classic offset set to 0xFFFFFFFF
};

/// Whether the offsets in the archive count the prefix in front of it.
enum class PrefixOffsets {
    adjusted,    // offsets from the start of the file, as a self-extractor's are
    unadjusted,  // offsets from the start of the archive proper, as after a plain `cat`
};

struct ZipFixtureOptions {
    std::string comment{};
    ZipHost host = ZipHost::dos;
    /// UT mtime (seconds since the epoch) of entry i; an entry without one here gets its DOS
    /// stamp read as UTC. Used with ZipHost::posix only.
    std::vector<uint32_t> unixTimes{};
    /// Whether ZipHost::posix entries carry the UT field (a writer may give the older one only).
    bool extendedTimes = true;
    /// The older Unix extra field (0x5855: access and modification time, UTC) of entry i, where
    /// given and not 0; any host.
    std::vector<uint32_t> oldUnixTimes{};
    ZipEnd end = ZipEnd::classic;
    std::string prefix{};  // bytes before the archive
    PrefixOffsets prefixOffsets = PrefixOffsets::adjusted;
    std::string trailing{};  // bytes after the comment
};

/// A ZIP archive of stored (uncompressed) entries with correct CRC-32s. The comment length is
/// not checked: a test that wants a broken archive patches the bytes it gets.
std::string makeZipArchive(const std::vector<FixtureEntry>& entries,
                           const ZipFixtureOptions& options);

}  // namespace vorn::fixtures
