#include "tools/fixture_arj.h"

#include <ctime>

#include "outside/crc32.h"
#include "tools/fixture_bytes.h"

namespace vorn::fixtures {

namespace {

constexpr uint8_t pathSeparatorsTranslated = 0x10;
constexpr uint32_t defaultStamp = 0x4E6428C4;  // 2019-03-04 05:06:08

// One header: id, size word, basic header, its CRC-32 and an empty extended-header list.
void putHeader(std::string& out, const std::string& basic) {
    put16(out, 0xEA60);
    put16(out, static_cast<uint32_t>(basic.size()));
    out.append(basic);
    put32(out, crc32(basic.data(), basic.size()));
    put16(out, 0);
}

}  // namespace

std::string makeArjArchive(const std::vector<FixtureEntry>& entries,
                           const ArjFixtureOptions& options) {
    const bool posix = options.host == ArjHost::posix;
    const uint8_t hostOs = posix ? 2 : 0;
    auto stampOf = [&](size_t index) {
        if (!posix) return entries[index].dosDateTime;
        if (index < options.unixTimes.size()) return options.unixTimes[index];
        return dosStampAsUtc(entries[index].dosDateTime);
    };
    const uint32_t archiveStamp =
        entries.empty() ? (posix ? dosStampAsUtc(defaultStamp) : defaultStamp) : stampOf(0);

    std::string out = options.prefix;

    // The main header with the fixed part of 34 bytes that ARJ 3.x writes.
    std::string main;
    put8(main, 34);
    put8(main, 11);  // archiver version
    put8(main, 1);   // version needed
    put8(main, hostOs);
    put8(main, pathSeparatorsTranslated | options.extraFlags);
    put8(main, 0);  // security version
    put8(main, 2);  // file type: main header
    put8(main, 0);
    put32(main, archiveStamp);  // created
    put32(main, archiveStamp);  // modified
    put32(main, 0);             // archive size
    put32(main, 0);             // security envelope position
    put16(main, 0);             // filespec position
    put16(main, 0);             // security envelope length
    put8(main, 0);              // encryption version
    put8(main, 0);              // last chapter
    put8(main, 0);              // protection factor
    put8(main, 0);              // second flags
    put16(main, 0);
    main.append(options.archiveName).push_back('\0');
    main.append(options.comment).push_back('\0');
    putHeader(out, main);

    for (size_t i = 0; i < entries.size(); ++i) {
        const FixtureEntry& entry = entries[i];
        const bool directory = !entry.name.empty() && entry.name.back() == '/';
        const std::string name =
            directory ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
        const std::string data = directory ? std::string() : entry.data;
        const size_t lastSlash = name.rfind('/');
        std::string local;
        put8(local, 30);
        put8(local, 11);
        put8(local, 1);
        put8(local, hostOs);
        put8(local, pathSeparatorsTranslated);
        put8(local, 0);                  // method: stored
        put8(local, directory ? 3 : 0);  // file type: binary or directory
        put8(local, 0);
        put32(local, stampOf(i));
        put32(local, static_cast<uint32_t>(data.size()));  // compressed
        put32(local, static_cast<uint32_t>(data.size()));  // original
        put32(local, crc32(data.data(), data.size()));
        put16(local, lastSlash == std::string::npos ? 0 : static_cast<uint32_t>(lastSlash + 1));
        if (posix) {
            put16(local, directory ? 040755 : 0100644);
        } else {
            put16(local, directory ? 0x10 : 0x20);  // DOS attributes
        }
        put8(local, 0);  // first chapter
        put8(local, 0);  // last chapter
        local.append(name).push_back('\0');
        local.push_back('\0');  // no file comment
        putHeader(out, local);
        out.append(data);
    }

    put16(out, 0xEA60);
    put16(out, 0);
    out.append(options.trailing);
    return out;
}

}  // namespace vorn::fixtures
