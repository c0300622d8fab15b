#include "outside/dir_command.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>

#include "dos/posix_io.h"
#include "dos/short_names.h"
#include "dos/standard_swap.h"
#include "outside/command_support.h"

namespace vorn::interpreter {

namespace {

using dos::upper;

/// One part of a pattern as the fixed-width template DOS compares with: "*" becomes "?"s.
std::string patternTemplate(std::string_view part, size_t width) {
    std::string result;
    for (char c : part) {
        if (result.size() == width) break;
        if (c == '*') {
            result.append(width - result.size(), '?');
            break;
        }
        result += upper(c);
    }
    result.append(width - result.size(), ' ');
    return result;
}

bool matchesTemplate(const std::string& pattern, std::string_view name, size_t width) {
    if (name.size() > width) return false;
    std::string padded(name);
    padded.append(width - padded.size(), ' ');
    for (size_t i = 0; i < width; ++i)
        if (pattern[i] != '?' && pattern[i] != upper(padded[i])) return false;
    return true;
}

std::string formatDate(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100);
    return text;
}

std::string formatTime(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[32];
    std::snprintf(text, sizeof text, "%2d:%02d%c", hour, local.tm_min,
                  local.tm_hour < 12 ? 'a' : 'p');
    return text;
}

std::string padRight(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

std::string padLeft(const std::string& text, size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

/// A volume serial that stays the same for a drive root: FNV-1a over its device and inode.
uint32_t serialOf(const std::string& root) {
    struct stat status {};
    if (::stat(root.c_str(), &status) != 0) return 0;
    uint32_t hash = 2166136261u;
    auto mix = [&hash](uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= static_cast<uint8_t>(value >> (8 * i));
            hash *= 16777619u;
        }
    };
    mix(static_cast<uint64_t>(status.st_dev));
    mix(static_cast<uint64_t>(status.st_ino));
    return hash;
}

int listDirectory(const std::vector<std::string>& words, int output) {
    std::optional<std::string> target;
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i][0] == '/') {
            message("Invalid switch - " + words[i]);
            return 1;
        }
        if (target) {
            message("Too many parameters - " + words[i]);
            return 1;
        }
        target = words[i];
    }

    std::string directory = ".";
    std::string pattern = "*.*";
    if (target) {
        dos::Resolution whole = dos::resolve(*target);
        if (whole.exists && isDirectory(whole.path)) {
            directory = whole.path;
        } else {
            size_t split = target->find_last_of("\\/");
            std::string parent;
            if (split != std::string::npos) {
                parent = target->substr(0, split + 1);
                pattern = target->substr(split + 1);
            } else if (target->size() >= 2 && (*target)[1] == ':') {
                parent = target->substr(0, 2);
                pattern = target->substr(2);
            } else {
                pattern = *target;
            }
            if (!parent.empty()) {
                dos::Resolution found = dos::resolve(parent);
                if (!found.exists || !isDirectory(found.path)) {
                    message(found.error == dos::ResolveError::accessDenied || found.unsetDrive
                                ? unresolved(found)
                                : "Path not found");
                    return 1;
                }
                directory = found.path;
            }
        }
    }

    dos::DirectoryListing listed(directory);
    if (listed.error() != 0) {
        message(listed.error() == EACCES ? "Access denied" : "Path not found");
        return 1;
    }
    Listing listing;
    listing.directory = dos::dosPathOf(directory);
    listing.drive = listing.directory[0];
    std::optional<std::string> root = dos::driveRoot(listing.drive);
    listing.serial = serialOf(root.value_or("/"));
    struct statvfs volume {};
    if (::statvfs(directory.c_str(), &volume) == 0)
        listing.bytesFree = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;

    // The file the listing goes to is shown as it was when the listing began, as DOS shows a
    // file it is still writing, not with the pieces written so far.
    struct stat written {};
    bool toFile = ::fstat(output, &written) == 0 && S_ISREG(written.st_mode);
    dos::DirectoryEntry entry;
    auto next = [&]() -> const dos::DirectoryEntry* {
        while (listed.next(entry)) {
            if (!matchesPattern(pattern, entry.name.base(), entry.name.extension())) continue;
            if (toFile && entry.device == static_cast<uint64_t>(written.st_dev) &&
                entry.inode == static_cast<uint64_t>(written.st_ino)) {
                entry.size = static_cast<uint64_t>(written.st_size);
                entry.modified = written.st_mtime;
            }
            return &entry;
        }
        return nullptr;
    };
    int failure = 0;
    size_t count = 0;
    writeListing(
        listing, next,
        [output, &failure](std::string_view piece) {
            failure = writeAll(output, piece);
            return failure == 0;
        },
        count);
    if (failure != 0) {
        message(failure == ENOSPC  ? "Insufficient disk space"
                : failure == EFBIG ? "Write fault error writing device (the listing is larger "
                                     "than the file-size limit allows)"
                                   : "Write fault error writing device");
        return 1;
    }
    return count == 0 ? 1 : 0;
}

}  // namespace

bool matchesPattern(std::string_view pattern, std::string_view base, std::string_view extension) {
    size_t dot = pattern.rfind('.');
    std::string_view basePattern = pattern.substr(0, dot);
    std::string_view extensionPattern =
        dot == std::string_view::npos ? "*" : pattern.substr(dot + 1);
    // "." and ".." have no extension part to split off.
    if (base == "." || base == "..") {
        if (dot == 0 || basePattern.empty()) return false;
    }
    return matchesTemplate(patternTemplate(basePattern, 8), base, 8) &&
           matchesTemplate(patternTemplate(extensionPattern, 3), extension, 3);
}

std::string groupThousands(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string result;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) result += ',';
        result += digits[i];
    }
    return result;
}

std::string sizeField(uint64_t size, size_t width) {
    std::string grouped = groupThousands(size);
    if (grouped.size() <= width) return grouped;
    std::string digits = std::to_string(size);
    if (digits.size() <= width) return digits;
    // Whole units of 1024 with their letter, so the blank before the field stays.
    const char units[] = "KMGTPE";
    for (int unit = 0;; ++unit) {
        size /= 1024;
        digits = std::to_string(size);
        if (digits.size() < width || unit == 5) return digits + units[unit];
    }
}

bool writeListing(const Listing& listing, const std::function<bool(std::string_view)>& write) {
    size_t at = 0;
    size_t count = 0;
    return writeListing(
        listing, [&]() { return at < listing.entries.size() ? &listing.entries[at++] : nullptr; },
        write, count);
}

bool writeListing(const Listing& listing, const NextEntry& next,
                  const std::function<bool(std::string_view)>& write, size_t& count) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "%04X-%04X", static_cast<unsigned>(listing.serial >> 16),
                  static_cast<unsigned>(listing.serial & 0xFFFF));
    std::string text = "\r\n";
    text += std::string(" Volume in drive ") + listing.drive + " has no label\r\n";
    text += std::string(" Volume Serial Number is ") + serial + "\r\n";
    text += " Directory of " + listing.directory + "\r\n\r\n";
    count = 0;
    const dos::DirectoryEntry* entry = next();
    if (!entry) return write(text + "File not found\r\n");

    // Handed on in pieces: the text of a large directory need never be held whole.
    constexpr size_t kPiece = 32 * 1024;
    text.reserve(kPiece + 100);
    uint64_t total = 0;
    for (; entry; entry = next()) {
        if (text.size() >= kPiece) {
            if (!write(text)) return false;
            text.clear();
        }
        text += padRight(std::string(entry->name.base()), 8) + ' ' +
                padRight(std::string(entry->name.extension()), 3);
        text +=
            entry->directory ? std::string(" <DIR>        ") : padLeft(sizeField(entry->size), 14);
        text += ' ' + formatDate(entry->modified) + "  " + formatTime(entry->modified) + "\r\n";
        if (!entry->directory) total += entry->size;
        ++count;
    }
    // The total's field is columns 18 to 32; column 18 stays blank, as column 13 does above.
    text += padLeft(std::to_string(count), 9) + " file(s) " + padLeft(sizeField(total, 14), 14) +
            " bytes\r\n";
    text += padLeft(groupThousands(listing.bytesFree), 32) + " bytes free\r\n";
    return write(text);
}

std::string formatListing(const Listing& listing) {
    std::string text;
    writeListing(listing, [&text](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

int runDir(const std::vector<std::string>& words, int output) {
    // A closed reader must not kill the interpreter mid-listing, and a listing past the
    // file-size limit is a failed write it can report; neither may change the signals of a
    // process it runs inside, so both are put back after.
    StandardSwap quiet;
    quiet.setSignal(SIGPIPE, SIG_IGN);
    quiet.setSignal(SIGXFSZ, SIG_IGN);
    return listDirectory(words, output);
}

}  // namespace vorn::interpreter
