/*
 * Builds a whole ZIP file in memory: one pass over the entries fills two strings side by side, the
 * local headers with their data and the central directory. They are joined only afterwards, since
 * the directory follows all the data yet each of its records needs the offset of a local header.
 * The end records come last because they hold the directory's size and offset. The order of the
 * put calls is the byte layout of the file.
 */
#include "tools/fixture_zip.h"

#include <array>
#include <ctime>

#include "outside/crc32.h"
#include "tools/fixture_bytes.h"

namespace vorn::fixtures {

std::string makeZipArchive(const std::vector<FixtureEntry>& entries,
                           const ZipFixtureOptions& options) {
    const bool posix = options.host == ZipHost::posix;
    // Offsets count from the start of the file unless the prefix is to be left out of them.
    const uint64_t base =
        options.prefixOffsets == PrefixOffsets::adjusted ? options.prefix.size() : 0;

    std::string body;  // local headers and data
    std::string directory;
    for (size_t i = 0; i < entries.size(); ++i) {
        const FixtureEntry& entry = entries[i];
        bool isDirectory = !entry.name.empty() && entry.name.back() == '/';
        uint32_t crc = crc32(entry.data.data(), entry.data.size());
        uint32_t size = static_cast<uint32_t>(entry.data.size());
        std::string extra;
        if (posix && options.extendedTimes) {
            uint32_t mtime = i < options.unixTimes.size() ? options.unixTimes[i]
                                                          : dosStampAsUtc(entry.dosDateTime);
            // The 5 is the payload length: one flag byte, whose bit 0 says a modification time
            // follows, and the four bytes of that time.
            put16(extra, 0x5455);
            put16(extra, 5);
            extra.push_back('\x01');
            put32(extra, mtime);
        }
        if (i < options.oldUnixTimes.size() && options.oldUnixTimes[i] != 0) {
            put16(extra, 0x5855);
            put16(extra, 8);
            put32(extra, options.oldUnixTimes[i]);  // access time
            put32(extra, options.oldUnixTimes[i]);
        }
        // Must be taken before this entry's header is appended. With an adjusted 10-byte prefix, a
        // first entry "A" of 5 bytes without extra fields starts at 10 and fills 30 + 1 + 5 bytes,
        // so the second starts at 46.
        uint64_t localOffset = base + body.size();

        put32(body, 0x04034b50);
        put16(body, 10);  // version needed
        put16(body, 0);   // flags
        put16(body, 0);   // stored
        // Little-endian order puts the low half first, which gives the time field and then the
        // date field.
        put32(body, entry.dosDateTime);
        put32(body, crc);
        put32(body, size);
        put32(body, size);
        put16(body, static_cast<uint32_t>(entry.name.size()));
        put16(body, static_cast<uint32_t>(extra.size()));
        body += entry.name;
        body += extra;
        body += entry.data;

        put32(directory, 0x02014b50);
        put16(directory, (posix ? 3u << 8 : 0u) | 20u);  // made by
        put16(directory, 10);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, entry.dosDateTime);
        put32(directory, crc);
        put32(directory, size);
        put32(directory, size);
        put16(directory, static_cast<uint32_t>(entry.name.size()));
        put16(directory, static_cast<uint32_t>(extra.size()));
        put16(directory, 0);  // entry comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        uint32_t external = isDirectory ? 0x10 : 0x20;
        // The Unix mode sits in the upper half, above the DOS attributes: a file gets 0x81A40020.
        if (posix) external |= (isDirectory ? 040755u : 0100644u) << 16;
        put32(directory, external);
        put32(directory, static_cast<uint32_t>(localOffset));
        directory += entry.name;
        directory += extra;
    }

    std::string out = options.prefix;
    out += body;
    const uint64_t directoryOffset = base + body.size();
    out += directory;

    const bool zip64 = options.end == ZipEnd::zip64;
    if (zip64) {
        uint64_t recordOffset = base + body.size() + directory.size();
        put32(out, 0x06064b50);
        // The record's length without its signature and this field: 56 - 12.
        put64(out, 44);
        put16(out, (posix ? 3u << 8 : 0u) | 45u);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries.size());
        put64(out, entries.size());
        put64(out, directory.size());
        put64(out, directoryOffset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, recordOffset);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(directory.size()));
    // All ones send a reader to the ZIP64 record for the offset; the counts and size here stay
    // real.
    put32(out, zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(directoryOffset));
    put16(out, static_cast<uint32_t>(options.comment.size()));
    out += options.comment;
    out += options.trailing;
    return out;
}

}  // namespace vorn::fixtures
