/*
 * Checks the structure of an ARJ archive and builds a new main header for it around a comment.
 * Examination finds the main header, splits it into its parts, then walks the entries up to the
 * end marker, stopping at the first problem. The parts it keeps, with the offsets where the old
 * header starts and ends, are what a caller needs to build the new header and put it in place. The
 * comment itself comes from a logo text that is cut, converted and checked first. Failures travel
 * as Problem values, which test true when set.
 */
#include "outside/arj_comment.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dos/dos_time.h"
#include "outside/crc32.h"

namespace vorn::arj {

namespace {

constexpr unsigned char idLow = 0x60;
constexpr unsigned char idHigh = 0xEA;
constexpr uint8_t mainHeaderType = 2;
constexpr char ctrlZ = 0x1A;

uint16_t get16(const char* p) {
    // The bytes go through unsigned char because a plain char may be signed, and 0x80 or more
    // would then fill the upper bits with ones. Low byte first: 60 EA reads as 0xEA60.
    return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1])
                                                                        << 8);
}
uint32_t get32(const char* p) {
    return static_cast<uint32_t>(get16(p)) | static_cast<uint32_t>(get16(p + 2)) << 16;
}
void put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::string offsetText(uint64_t offset) {
    return "offset " + std::to_string(offset);
}

Problem problem(Failure failure, std::string message) {
    return {failure, std::move(message)};
}

bool readExact(const ArchiveBytes& bytes, uint64_t offset, size_t count, std::string& into) {
    into.resize(count);
    return bytes.read(offset, into.data(), count) == count;
}

// A short read is the end of the file unless the read itself failed.
Problem shortRead(const ArchiveBytes& bytes, std::string what) {
    if (bytes.failed()) return problem(Failure::readError, "cannot read the archive");
    return problem(Failure::truncated, "truncated: the file ends inside " + what);
}

// The extended headers that follow a basic header: size words, each block checked against
// its CRC-32, up to the closing 0. `raw` receives them as they are, closing word included.
Problem readExtended(const ArchiveBytes& bytes, uint64_t& position, std::string* raw) {
    std::string word;
    std::string block;
    for (;;) {
        if (!readExact(bytes, position, 2, word))
            return shortRead(bytes, "the headers at " + offsetText(position));
        // `position` is the caller's own variable and moves past each piece as it is accepted, so
        // after success it stands just behind the closing zero word.
        uint16_t size = get16(word.data());
        if (raw != nullptr) raw->append(word);
        position += 2;
        if (size == 0) return {};
        // The size word counts the block alone, and its CRC takes 4 bytes more. A block of 10
        // bytes thus moves the position by 2 + 14 = 16 in all.
        if (!readExact(bytes, position, size + 4u, block))
            return shortRead(bytes, "an extended header at " + offsetText(position));
        if (crc32(block.data(), size) != get32(block.data() + size))
            return problem(Failure::badCrc,
                           "the extended header at " + offsetText(position) + " fails its CRC");
        if (raw != nullptr) raw->append(block);
        position += size + 4u;
    }
}

// The entry types whose stamps -S weighs: binary, text, directory, label, UNIX special.
bool countsForNewest(uint8_t type) {
    return type == 0 || type == 1 || type == 3 || type == 4 || type == 6;
}

struct Found {
    uint64_t position = 0;
    std::string basic;
    Problem problem;
};

// The first header that passes as a main header, scanning block by block so that a large
// file with no archive in it costs one read of the file.
Found findMainHeader(const ArchiveBytes& bytes) {
    constexpr uint64_t block = 1 << 20;
    // The longest a header can be: id and size word, the largest basic header, its CRC. Each
    // window reads this much beyond its block, so a header that begins on the last byte of a block
    // is still seen whole.
    constexpr size_t reach = 4 + maxBasicHeaderSize + 4;
    const uint64_t size = bytes.size();
    Found found;
    std::string window;
    for (uint64_t start = 0; start < size; start += block) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(size - start, block + reach));
        window.resize(want);
        size_t got = bytes.read(start, window.data(), want);
        // The window never asks for more than the size allows, so a shortfall here counts as a
        // read error and not as a truncated archive.
        if (got != want) {
            found.problem = problem(Failure::readError, "cannot read the archive");
            return found;
        }
        // Candidates may begin only inside the block; those in the extra reach belong to the next
        // window, which starts there.
        size_t limit = static_cast<size_t>(std::min<uint64_t>(block, want));
        const char* base = window.data();
        for (size_t at = 0; at < limit; ++at) {
            const void* hit = std::memchr(base + at, idLow, limit - at);
            if (hit == nullptr) break;
            at = static_cast<size_t>(static_cast<const char*>(hit) - base);
            // Only a header at the very start of the file tells why it is not an archive;
            // elsewhere 60 EA is as likely to be junk.
            const bool atStart = start + at == 0;
            // A window that is not the last holds the full reach, so a header can run out of it
            // only where the file itself ends.
            if (at + 4 > want) {
                if (atStart) found.problem = shortRead(bytes, "the main header");
                continue;
            }
            if (static_cast<unsigned char>(base[at + 1]) != idHigh) continue;
            size_t n = get16(base + at + 2);
            // A zero size is the form of the end marker, not of a main header. Passing over it
            // also means that there is a first byte to read below.
            if (n == 0 || n > maxBasicHeaderSize) continue;
            if (at + 4 + n + 4 > want) {
                if (atStart) found.problem = shortRead(bytes, "the main header");
                continue;
            }
            const char* basic = base + at + 4;
            if (crc32(basic, n) != get32(basic + n)) {
                if (atStart)
                    found.problem = problem(Failure::badCrc, "the main header fails its CRC");
                // The search resumes one byte after the rejected id, not after the header it
                // claimed, so a real header inside junk is still found.
                continue;
            }
            uint8_t fixedSize = static_cast<uint8_t>(basic[0]);
            if (fixedSize < minFixedSize || fixedSize > n ||
                static_cast<uint8_t>(basic[6]) != mainHeaderType) {
                if (atStart)
                    found.problem = problem(Failure::damaged, "the first header is no main header");
                continue;
            }
            found.position = start + at;
            found.basic.assign(basic, n);
            // What was wrong at the start of the file no longer matters once a later header
            // passes, so the problem noted there is dropped.
            found.problem = {};
            return found;
        }
    }
    // A reason noted at offset 0 says more than the general one, so it is kept.
    if (!found.problem) found.problem = problem(Failure::notArj, "not an ARJ archive");
    return found;
}

// Name and comment of the main header: two NUL-ended strings that fill the basic header.
Problem splitMainHeader(const std::string& basic, MainHeader& main) {
    size_t fixedSize = static_cast<uint8_t>(basic[0]);
    size_t nameEnd = basic.find('\0', fixedSize);
    // Without the npos test, npos + 1 would wrap to 0 and the search would start again in the
    // fixed part.
    size_t commentEnd = nameEnd == std::string::npos ? nameEnd : basic.find('\0', nameEnd + 1);
    // The comment's NUL must be the last byte, because a rebuilt header holds only the three parts
    // taken below. With a fixed part of 34 bytes, name "A.ARJ" and comment "Hi", the NULs are at
    // 39 and 42 and the size is 43.
    if (commentEnd == std::string::npos || commentEnd + 1 != basic.size())
        return problem(Failure::damaged, "the main header does not end with its comment");
    main.fixed = basic.substr(0, fixedSize);
    main.name = basic.substr(fixedSize, nameEnd - fixedSize);
    main.comment = basic.substr(nameEnd + 1, commentEnd - nameEnd - 1);
    return {};
}

// Each local header to the end marker: its CRC, its extended headers and its data within the
// file.
Problem walkEntries(const ArchiveBytes& bytes, Archive& archive) {
    const uint64_t size = bytes.size();
    // The walk begins where the main header and its extended headers end, so `main.end` must be
    // set before the call.
    uint64_t position = archive.main.end;
    std::string head;
    std::string basic;
    for (;;) {
        if (!readExact(bytes, position, 4, head))
            return shortRead(bytes, "the archive: no end marker");
        if (static_cast<unsigned char>(head[0]) != idLow ||
            static_cast<unsigned char>(head[1]) != idHigh)
            return problem(Failure::damaged, "no header at " + offsetText(position));
        size_t n = get16(head.data() + 2);
        // The archive ends here; bytes after the marker are not looked at, and a file that stops
        // without one is reported as truncated.
        if (n == 0) {
            archive.endMarker = position;
            return {};
        }
        if (n > maxBasicHeaderSize)
            return problem(Failure::damaged, "the header at " + offsetText(position) + " claims " +
                                                 std::to_string(n) + " bytes");
        // `basic` also holds the 4 CRC bytes, so its length is n + 4 and the checks below go by n.
        if (!readExact(bytes, position + 4, n + 4, basic))
            return shortRead(bytes, "the header at " + offsetText(position));
        if (crc32(basic.data(), n) != get32(basic.data() + n))
            return problem(Failure::badCrc, "the header at " + offsetText(position) + " (entry " +
                                                std::to_string(archive.entries + 1) +
                                                ") fails its CRC");
        size_t fixedSize = static_cast<uint8_t>(basic[0]);
        // The first byte gives the length of the fixed part. The fields taken below at fixed
        // offsets rely on this check.
        if (fixedSize < minFixedSize || fixedSize > n)
            return problem(Failure::damaged,
                           "the header at " + offsetText(position) + " is malformed");
        uint64_t next = position + 4 + n + 4;
        if (Problem extended = readExtended(bytes, next, nullptr)) return extended;
        uint64_t dataSize = get32(basic.data() + 12);
        // The data is not read, only its extent is checked. In a file of 1000 bytes with the data
        // at 900, a size of 100 passes and 101 is truncated.
        if (dataSize > size - next)
            return shortRead(bytes, "the data of entry " + std::to_string(archive.entries + 1));
        next += dataSize;

        uint8_t type = static_cast<uint8_t>(basic[6]);
        if (countsForNewest(type)) {
            uint32_t stamp = get32(basic.data() + 8);
            // A DOS stamp out of its range (0 from a writer that had no time) is no time.
            const bool unixStamp = static_cast<uint8_t>(basic[3]) == host::unixOs;
            if (unixStamp || standin::validDosStamp(stamp)) {
                // Both kinds of stamp become a time_t, so entries written under different systems
                // can be compared with each other.
                std::time_t when =
                    unixStamp ? static_cast<std::time_t>(stamp) : dos::localTimeOfStamp(stamp);
                if (!archive.newestEntry || when > *archive.newestEntry) archive.newestEntry = when;
            }
        }
        ++archive.entries;
        position = next;
    }
}

}  // namespace

// The steps depend on each other: the flags lie in the fixed part that the split fills in, and the
// walk needs the end that the extended headers give. When a problem is set, the archive is filled
// in only as far as the checks got.
Examined examineArchive(const ArchiveBytes& bytes) {
    Examined result;
    Archive& archive = result.archive;
    archive.fileSize = bytes.size();
    Found found = findMainHeader(bytes);
    if (found.problem) {
        result.problem = found.problem;
        return result;
    }
    archive.main.position = found.position;
    if ((result.problem = splitMainHeader(found.basic, archive.main))) return result;
    if (archive.main.flags() & flags::secured) {
        result.problem =
            problem(Failure::secured, "an ARJ-SECURED archive, which cannot be changed");
        return result;
    }
    if (archive.main.flags() & flags::multiVolume) {
        result.problem = problem(Failure::multiVolume,
                                 "one volume of a multi-volume archive, which cannot be changed");
        return result;
    }
    // Id and size word, basic header, CRC. The next call moves this on past the extended headers,
    // so position to end covers all that a new main header replaces.
    uint64_t position = found.position + 4 + found.basic.size() + 4;
    if ((result.problem = readExtended(bytes, position, &archive.main.extended))) return result;
    archive.main.end = position;
    result.problem = walkEntries(bytes, archive);
    return result;
}

PreparedComment prepareComment(std::string_view logo) {
    PreparedComment prepared;
    size_t end = logo.find(ctrlZ);
    // The cut comes before the checks, so neither a NUL nor excess length after Ctrl-Z counts
    // against the logo.
    if (end != std::string_view::npos) logo = logo.substr(0, end);
    prepared.bytes.reserve(logo.size());
    for (size_t i = 0; i < logo.size(); ++i) {
        // Only a CR directly before an LF is dropped: CR CR LF becomes CR LF, and a lone CR stays.
        if (logo[i] == '\r' && i + 1 < logo.size() && logo[i + 1] == '\n') continue;
        prepared.bytes.push_back(logo[i]);
    }
    if (prepared.bytes.find('\0') != std::string::npos) {
        prepared.problem =
            problem(Failure::badComment, "the logo holds a NUL byte, which would cut it short");
    } else if (prepared.bytes.size() > maxCommentLength) {
        prepared.problem = problem(Failure::badComment, "the logo is longer than the " +
                                                            std::to_string(maxCommentLength) +
                                                            " bytes an ARJ comment can hold");
    }
    return prepared;
}

PreparedComment readLogo(int fd) {
    // Every two bytes give at least one byte of comment, so this much is enough to tell that a
    // text is too long.
    constexpr size_t enough = 2 * maxCommentLength + 2;
    std::string raw;
    char chunk[4096];
    // Reading can stop at Ctrl-Z because the text is cut there anyway. If the limit were 100
    // bytes, 202 bytes without one would leave at least 101, already too many.
    while (raw.size() < enough && raw.find(ctrlZ) == std::string::npos) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            PreparedComment failed;
            failed.problem = problem(Failure::readError, std::strerror(errno));
            return failed;
        }
        // An empty file ends here at once and gives an empty comment, which is not a problem.
        if (got == 0) break;
        raw.append(chunk, static_cast<size_t>(got));
    }
    return prepareComment(raw);
}

uint32_t headerStamp(uint8_t hostOs, std::time_t now) {
    if (hostOs == host::unixOs) return static_cast<uint32_t>(now);
    std::tm parts{};
    // A DOS date has 7 bits for the years since 1980, so it reaches from 1980 to 2107; times
    // outside are moved to the nearest end.
    if (localtime_r(&now, &parts) == nullptr || parts.tm_year < 80)
        return 0x00210000;                       // 1980-01-01
    if (parts.tm_year > 207) return 0xFF9FBF7D;  // 2107-12-31 23:59:58
    uint32_t date =
        static_cast<uint32_t>((parts.tm_year - 80) << 9 | (parts.tm_mon + 1) << 5 | parts.tm_mday);
    uint32_t time =
        static_cast<uint32_t>(parts.tm_hour << 11 | parts.tm_min << 5 | parts.tm_sec / 2);
    // 2024-03-15 10:30:20 gives date 44 << 9 | 3 << 5 | 15 = 0x586F and time 10 << 11 | 30 << 5 |
    // 10 = 0x53CA, together 0x586F53CA. An odd second is rounded down.
    return date << 16 | time;
}

BuiltHeader buildMainHeader(const MainHeader& main, std::string_view comment, std::time_t now) {
    BuiltHeader built;
    std::string basic = main.fixed;
    std::string stamp;
    put32(stamp, headerStamp(main.hostOs(), now));
    // In the main header these 4 bytes are a stamp, while in an entry's header the same offset
    // holds the data size. The length of the fixed part must not change, since its first byte
    // states it.
    basic.replace(12, 4, stamp);
    basic.append(main.name).push_back('\0');
    basic.append(comment).push_back('\0');
    // A comment within its own limit can still be too long here, because the fixed part and the
    // name share the same space.
    if (basic.size() > maxBasicHeaderSize) {
        built.problem =
            problem(Failure::badComment, "the logo does not fit in this archive's main header");
        return built;
    }
    built.bytes.reserve(4 + basic.size() + 4 + main.extended.size());
    built.bytes.push_back(static_cast<char>(idLow));
    built.bytes.push_back(static_cast<char>(idHigh));
    put16(built.bytes, static_cast<uint32_t>(basic.size()));
    built.bytes.append(basic);
    // The CRC covers the basic header alone, without id and size word, and is taken only now that
    // the stamp and comment are in place.
    put32(built.bytes, crc32(basic.data(), basic.size()));
    // The extended headers go back unchanged with their own CRCs and closing zero word, so nothing
    // is added after them.
    built.bytes.append(main.extended);
    return built;
}

}  // namespace vorn::arj
