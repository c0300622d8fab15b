#include "outside/arj_comment.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "dos/dos_time.h"
#include "outside/crc32.h"
#include "outside/stand_in.h"

namespace vorn::arj {

namespace {

constexpr unsigned char idLow = 0x60;
constexpr unsigned char idHigh = 0xEA;
constexpr uint8_t mainHeaderType = 2;
constexpr char ctrlZ = 0x1A;

uint16_t get16(const char* p) {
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
        uint16_t size = get16(word.data());
        if (raw != nullptr) raw->append(word);
        position += 2;
        if (size == 0) return {};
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
    constexpr size_t reach = 4 + maxBasicHeaderSize + 4;
    const uint64_t size = bytes.size();
    Found found;
    std::string window;
    for (uint64_t start = 0; start < size; start += block) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(size - start, block + reach));
        window.resize(want);
        size_t got = bytes.read(start, window.data(), want);
        if (got != want) {
            found.problem = problem(Failure::readError, "cannot read the archive");
            return found;
        }
        size_t limit = static_cast<size_t>(std::min<uint64_t>(block, want));
        const char* base = window.data();
        for (size_t at = 0; at < limit; ++at) {
            const void* hit = std::memchr(base + at, idLow, limit - at);
            if (hit == nullptr) break;
            at = static_cast<size_t>(static_cast<const char*>(hit) - base);
            // Only a header at the very start of the file tells why it is not an archive;
            // elsewhere 60 EA is as likely to be junk.
            const bool atStart = start + at == 0;
            if (at + 4 > want) {
                if (atStart) found.problem = shortRead(bytes, "the main header");
                continue;
            }
            if (static_cast<unsigned char>(base[at + 1]) != idHigh) continue;
            size_t n = get16(base + at + 2);
            if (n == 0 || n > maxBasicHeaderSize) continue;
            if (at + 4 + n + 4 > want) {
                if (atStart) found.problem = shortRead(bytes, "the main header");
                continue;
            }
            const char* basic = base + at + 4;
            if (crc32(basic, n) != get32(basic + n)) {
                if (atStart)
                    found.problem = problem(Failure::badCrc, "the main header fails its CRC");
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
            found.problem = {};
            return found;
        }
    }
    if (!found.problem) found.problem = problem(Failure::notArj, "not an ARJ archive");
    return found;
}

// Name and comment of the main header: two NUL-ended strings that fill the basic header.
Problem splitMainHeader(const std::string& basic, MainHeader& main) {
    size_t fixedSize = static_cast<uint8_t>(basic[0]);
    size_t nameEnd = basic.find('\0', fixedSize);
    size_t commentEnd = nameEnd == std::string::npos ? nameEnd : basic.find('\0', nameEnd + 1);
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
        if (n == 0) {
            archive.endMarker = position;
            return {};
        }
        if (n > maxBasicHeaderSize)
            return problem(Failure::damaged, "the header at " + offsetText(position) + " claims " +
                                                 std::to_string(n) + " bytes");
        if (!readExact(bytes, position + 4, n + 4, basic))
            return shortRead(bytes, "the header at " + offsetText(position));
        if (crc32(basic.data(), n) != get32(basic.data() + n))
            return problem(Failure::badCrc, "the header at " + offsetText(position) + " (entry " +
                                                std::to_string(archive.entries + 1) +
                                                ") fails its CRC");
        size_t fixedSize = static_cast<uint8_t>(basic[0]);
        if (fixedSize < minFixedSize || fixedSize > n)
            return problem(Failure::damaged,
                           "the header at " + offsetText(position) + " is malformed");
        uint64_t next = position + 4 + n + 4;
        if (Problem extended = readExtended(bytes, next, nullptr)) return extended;
        uint64_t dataSize = get32(basic.data() + 12);
        if (dataSize > size - next)
            return shortRead(bytes, "the data of entry " + std::to_string(archive.entries + 1));
        next += dataSize;

        uint8_t type = static_cast<uint8_t>(basic[6]);
        if (countsForNewest(type)) {
            uint32_t stamp = get32(basic.data() + 8);
            std::time_t when = static_cast<uint8_t>(basic[3]) == host::unixOs
                                   ? static_cast<std::time_t>(stamp)
                                   : dos::localTimeOfStamp(stamp);
            if (!archive.newestEntry || when > *archive.newestEntry) archive.newestEntry = when;
        }
        ++archive.entries;
        position = next;
    }
}

bool isFull(int error) {
    return error == ENOSPC || error == EDQUOT;
}

Problem writeFailure(int error, const std::string& what) {
    if (isFull(error)) return problem(Failure::diskFull, "disk full while " + what);
    return problem(Failure::writeError, what + " failed: " + std::strerror(error));
}

bool writeAll(int fd, const char* data, size_t count, off_t offset, int& error) {
    while (count > 0) {
        ssize_t written = ::pwrite(fd, data, count, offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        data += written;
        count -= static_cast<size_t>(written);
        offset += written;
    }
    return true;
}

// The signals that end a run wait while the copy exists, so that a run they end removes its
// copy first: only SIGKILL or a crash leaves a stray behind.
constexpr int endingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigemptyset(&ending_);
        for (int signal : endingSignals) sigaddset(&ending_, signal);
        held_ = ::sigprocmask(SIG_BLOCK, &ending_, &previous_) == 0;
    }
    ~EndingSignalsHeld() {
        if (held_) ::sigprocmask(SIG_SETMASK, &previous_, nullptr);  // a waiting one ends us now
    }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
    // One of them came (and was not held back already by the caller).
    bool arrived() const {
        sigset_t pending;
        if (!held_ || ::sigpending(&pending) != 0) return false;
        for (int signal : endingSignals)
            if (sigismember(&pending, signal) == 1 && sigismember(&previous_, signal) != 1)
                return true;
        return false;
    }

private:
    sigset_t ending_{};
    sigset_t previous_{};
    bool held_ = false;
};

Problem interrupted() {
    return problem(Failure::writeError, "interrupted by a signal; left as it was");
}

// Copies `count` bytes between two files. The kernel copies (and file systems that share
// extents copy nothing) where both offsets sit alike in their pages; a new comment of another
// length shifts the rest of the archive by a few bytes, where the kernel's copy takes twice as
// long as one through a buffer, with writes that fill whole pages of the copy. The copy's
// blocks are reserved first (its size left alone, so a failed copy shows no tail of zeros):
// allocated as it is written, the sync at the end would wait on that too. A buffer of 1 MiB
// took 0.7 times as long as 128 KiB on ext4, 4 MiB far longer.
Problem copyRange(int from, off_t fromOffset, int to, off_t toOffset, uint64_t count,
                  const EndingSignalsHeld& signals) {
    static const off_t page = ::sysconf(_SC_PAGESIZE);
    bool kernel = (fromOffset - toOffset) % page == 0;
    while (kernel && count > 0) {
        if (signals.arrived()) return interrupted();
        // Steps short enough that an ending signal waits a fraction of a second at most.
        size_t step = static_cast<size_t>(std::min<uint64_t>(count, 64u << 20));
        ssize_t copied = ::copy_file_range(from, &fromOffset, to, &toOffset, step, 0);
        if (copied > 0) {
            count -= static_cast<uint64_t>(copied);
            continue;
        }
        if (copied == 0) return problem(Failure::writeError, "the archive shrank while copied");
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return writeFailure(errno, "copying the archive");
        kernel = false;
    }
    constexpr size_t chunk = 1024 * 1024;
    if (count > chunk)  // only a hint: a file system without it copies all the same
        (void)::fallocate(to, FALLOC_FL_KEEP_SIZE, toOffset, static_cast<off_t>(count));
    // No larger than the copy: a small archive must not pay for a large buffer.
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(count, chunk)));
    // The first step ends where a chunk of the copy ends.
    size_t step = chunk - static_cast<size_t>(toOffset % static_cast<off_t>(chunk));
    while (count > 0) {
        if (signals.arrived()) return interrupted();
        step = static_cast<size_t>(std::min<uint64_t>(count, step));
        ssize_t got = ::pread(from, buffer.data(), step, fromOffset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return problem(Failure::readError, "cannot read the archive");
        if (got == 0) return problem(Failure::writeError, "the archive shrank while copied");
        int error = 0;
        if (!writeAll(to, buffer.data(), static_cast<size_t>(got), toOffset, error))
            return writeFailure(error, "copying the archive");
        fromOffset += got;
        toOffset += got;
        count -= static_cast<uint64_t>(got);
        step = chunk;
    }
    return {};
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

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
    uint64_t position = found.position + 4 + found.basic.size() + 4;
    if ((result.problem = readExtended(bytes, position, &archive.main.extended))) return result;
    archive.main.end = position;
    result.problem = walkEntries(bytes, archive);
    return result;
}

PreparedComment prepareComment(std::string_view logo) {
    PreparedComment prepared;
    size_t end = logo.find(ctrlZ);
    if (end != std::string_view::npos) logo = logo.substr(0, end);
    prepared.bytes.reserve(logo.size());
    for (size_t i = 0; i < logo.size(); ++i) {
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
    while (raw.size() < enough && raw.find(ctrlZ) == std::string::npos) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            PreparedComment failed;
            failed.problem = problem(Failure::readError, std::strerror(errno));
            return failed;
        }
        if (got == 0) break;
        raw.append(chunk, static_cast<size_t>(got));
    }
    return prepareComment(raw);
}

uint32_t headerStamp(uint8_t hostOs, std::time_t now) {
    if (hostOs == host::unixOs) return static_cast<uint32_t>(now);
    std::tm parts{};
    if (localtime_r(&now, &parts) == nullptr || parts.tm_year < 80)
        return 0x00210000;                       // 1980-01-01
    if (parts.tm_year > 207) return 0xFF9FBF7D;  // 2107-12-31 23:59:58
    uint32_t date =
        static_cast<uint32_t>((parts.tm_year - 80) << 9 | (parts.tm_mon + 1) << 5 | parts.tm_mday);
    uint32_t time =
        static_cast<uint32_t>(parts.tm_hour << 11 | parts.tm_min << 5 | parts.tm_sec / 2);
    return date << 16 | time;
}

BuiltHeader buildMainHeader(const MainHeader& main, std::string_view comment, std::time_t now) {
    BuiltHeader built;
    std::string basic = main.fixed;
    std::string stamp;
    put32(stamp, headerStamp(main.hostOs(), now));
    basic.replace(12, 4, stamp);
    basic.append(main.name).push_back('\0');
    basic.append(comment).push_back('\0');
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
    put32(built.bytes, crc32(basic.data(), basic.size()));
    built.bytes.append(main.extended);
    return built;
}

namespace {

constexpr std::string_view temporarySuffix = ".vorn-tmp";
constexpr size_t runTagLength = 16;

// Short enough to stay within NAME_MAX for any archive name.
std::string temporaryStem(const std::string& archivePath) {
    size_t slash = archivePath.rfind('/');
    std::string name = slash == std::string::npos ? archivePath : archivePath.substr(slash + 1);
    return "." + name.substr(0, 200) + ".";
}

std::string directoryPart(const std::string& archivePath) {
    size_t slash = archivePath.rfind('/');
    return slash == std::string::npos ? "" : archivePath.substr(0, slash + 1);
}

std::string runTag() {
    unsigned char random[runTagLength / 2] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        uint64_t mixed = static_cast<uint64_t>(::getpid()) << 32 ^
                         static_cast<uint64_t>(std::time(nullptr)) ^
                         reinterpret_cast<uintptr_t>(&mixed);
        std::memcpy(random, &mixed, sizeof random);
    }
    static const char hex[] = "0123456789abcdef";
    std::string tag;
    for (unsigned char byte : random) {
        tag += hex[byte >> 4];
        tag += hex[byte & 15];
    }
    return tag;
}

// A temporary of this archive: ".NAME.<16 hex>.vorn-tmp", or ".NAME.vorn-tmp" as runs made
// before the names were per run.
bool isTemporaryName(const std::string& stem, std::string_view name) {
    if (!name.starts_with(stem)) return false;
    std::string_view rest = name.substr(stem.size());
    if (rest == temporarySuffix.substr(1)) return true;
    if (rest.size() != runTagLength + temporarySuffix.size()) return false;
    if (rest.substr(runTagLength) != temporarySuffix) return false;
    return rest.substr(0, runTagLength).find_first_not_of("0123456789abcdef") ==
           std::string_view::npos;
}

}  // namespace

std::string temporaryPathFor(const std::string& archivePath) {
    return directoryPart(archivePath) + temporaryStem(archivePath) + runTag() +
           std::string(temporarySuffix);
}

std::vector<std::string> temporariesOf(const std::string& archivePath) {
    std::vector<std::string> found;
    std::string directory = directoryPart(archivePath);
    std::string stem = temporaryStem(archivePath);
    standin::forEachName(directory, [&](std::string_view name) {
        if (isTemporaryName(stem, name)) found.push_back(directory + std::string(name));
    });
    std::sort(found.begin(), found.end());
    return found;
}

namespace {

// Removes the temporaries of killed runs: a live run holds a lock on its own until it is
// renamed or removed, so one that can be locked has no owner any more.
Problem removeStrays(const std::string& archivePath) {
    for (const std::string& stray : temporariesOf(archivePath)) {
        int fd = ::open(stray.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            // A link or something else of that name is not ours to judge; it is only removed.
            if (::unlink(stray.c_str()) != 0 && errno != ENOENT)
                return problem(Failure::cannotCreate, "cannot remove the old temporary file " +
                                                          stray + ": " + std::strerror(errno));
            continue;
        }
        bool ownerless = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        struct stat opened {
        }, named{};
        bool same = ::fstat(fd, &opened) == 0 && ::lstat(stray.c_str(), &named) == 0 &&
                    opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
        if (ownerless && same && ::unlink(stray.c_str()) != 0 && errno != ENOENT) {
            int error = errno;
            ::close(fd);
            return problem(Failure::cannotCreate, "cannot remove the old temporary file " + stray +
                                                      ": " + std::strerror(error));
        }
        ::close(fd);
    }
    return {};
}

}  // namespace

Problem replaceArchive(const std::string& archivePath, int archiveFd, const Archive& archive,
                       std::string_view newHeader, const ReplaceOptions& options) {
    const auto stopsBefore = [&](ReplaceStep step) { return options.stopBefore == step; };
    struct stat original {};
    if (::fstat(archiveFd, &original) != 0)
        return problem(Failure::readError,
                       std::string("cannot read the archive: ") + std::strerror(errno));
    if (static_cast<uint64_t>(original.st_size) != archive.fileSize)
        return problem(Failure::readError, "the archive changed while it was read");
    const std::string temporary = temporaryPathFor(archivePath);

    if (stopsBefore(ReplaceStep::removeStray)) return {};
    if (Problem stray = removeStrays(archivePath)) return stray;

    if (stopsBefore(ReplaceStep::createTemporary)) return {};
    const EndingSignalsHeld signals;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        int error = errno;
        if (isFull(error)) return problem(Failure::diskFull, "disk full: no room for a copy");
        return problem(Failure::cannotCreate, "cannot make a temporary file in " +
                                                  directoryOf(archivePath) + ": " +
                                                  std::strerror(error));
    }
    // Held until the copy is renamed or removed: the mark of a live run for removeStrays.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    // Before the rename nothing of the archive has changed: drop the copy and say why.
    const auto abandon = [&](Problem why) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return why;
    };
    const auto killed = [&]() {
        ::close(fd);
        return Problem{};
    };

    if (stopsBefore(ReplaceStep::writeHeader)) return killed();
    const off_t headerAt = static_cast<off_t>(archive.main.position);
    if (Problem copied = copyRange(archiveFd, 0, fd, 0, archive.main.position, signals))
        return abandon(copied);
    int error = 0;
    if (!writeAll(fd, newHeader.data(), newHeader.size(), headerAt, error))
        return abandon(writeFailure(error, "writing the new header"));

    if (stopsBefore(ReplaceStep::copyRest)) return killed();
    if (Problem copied = copyRange(archiveFd, static_cast<off_t>(archive.main.end), fd,
                                   headerAt + static_cast<off_t>(newHeader.size()),
                                   archive.fileSize - archive.main.end, signals))
        return abandon(copied);

    if (stopsBefore(ReplaceStep::finishTemporary)) return killed();
    // The owner where the caller may give it (root), else at least the group; then the mode,
    // which a change of owner may have cleared bits of.
    if (::fchown(fd, original.st_uid, original.st_gid) != 0)
        (void)!::fchown(fd, static_cast<uid_t>(-1), original.st_gid);
    if (::fchmod(fd, original.st_mode & 07777) != 0)
        return abandon(writeFailure(errno, "setting the mode of the copy"));
    if (options.modificationTime) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {*options.modificationTime, 0}};
        if (::futimens(fd, times) != 0)
            return abandon(writeFailure(errno, "setting the time of the copy"));
    }

    if (stopsBefore(ReplaceStep::syncTemporary)) return killed();
    if (::fsync(fd) != 0) return abandon(writeFailure(errno, "syncing the copy"));
    if (signals.arrived()) return abandon(interrupted());
    if (::close(fd) != 0) {
        error = errno;
        ::unlink(temporary.c_str());
        return writeFailure(error, "closing the copy");
    }

    if (stopsBefore(ReplaceStep::rename)) return {};
    if (::rename(temporary.c_str(), archivePath.c_str()) != 0) {
        error = errno;
        ::unlink(temporary.c_str());
        return problem(Failure::writeError,
                       std::string("cannot replace the archive: ") + std::strerror(error));
    }

    if (stopsBefore(ReplaceStep::syncDirectory)) return {};
    // The rename is durable only once the directory is.
    std::string directory = directoryOf(archivePath);
    int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0 || ::fsync(directoryFd) != 0) {
        error = errno;
        if (directoryFd >= 0) ::close(directoryFd);
        return problem(Failure::unsynced,
                       std::string("the comment is set, but the directory could not be synced: ") +
                           std::strerror(error));
    }
    ::close(directoryFd);
    return {};
}

}  // namespace vorn::arj
