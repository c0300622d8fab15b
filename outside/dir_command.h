// The interpreter's built-in DIR: a directory's entries under their 8.3 names, as DOS lists
// them, with the volume's serial and free space.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_names.h"

namespace vorn::interpreter {

/// Whether an 8.3 name (base, extension) matches a DIR pattern: "*" fills the rest of its part
/// with "?", "?" matches any character or none, a pattern without a dot means any extension.
/// Case-insensitive.
bool matchesPattern(std::string_view pattern, std::string_view base, std::string_view extension);

/// "1,234,567".
std::string groupThousands(uint64_t value);

/// A size as DIR shows it in a field of `width` characters (13 for an entry, in columns 14 to
/// 26; 14 for the footer's total, in columns 19 to 32): with thousands separators where that
/// fits ("9,999,999,999"), else plain digits ("10000000000"), else in whole units of 1024 with
/// the unit's letter K, M, G, T, P or E ("9765625000K").
std::string sizeField(uint64_t size, size_t width = 13);

/// What a DIR listing shows.
struct Listing {
    char drive = 'C';
    std::string directory;  // the DOS path, e.g. "C:\LOGO"
    uint32_t serial = 0;
    std::vector<dos::DirectoryEntry> entries;  // the matching ones, in order
    uint64_t bytesFree = 0;
};

/// The listing text: header, one line per entry, footer ("File not found" when there are no
/// entries); lines end in CR LF. Times are shown in local time.
std::string formatListing(const Listing& listing);
/// The same text handed to `write` in pieces, in order, until it gives false; whether every
/// piece was taken.
bool writeListing(const Listing& listing, const std::function<bool(std::string_view)>& write);

/// The entries of a listing one at a time: the next, or null after the last.
using NextEntry = std::function<const dos::DirectoryEntry*()>;
/// writeListing with the entries drawn from `next` as their lines are written, in place of
/// `listing.entries`, so that they need never be held all at once; `count` gets how many
/// there were.
bool writeListing(const Listing& listing, const NextEntry& next,
                  const std::function<bool(std::string_view)>& write, size_t& count);

/// DIR with its words (the command name first) writing to `output`: 0 when it listed
/// something, 1 when nothing matched or it failed, with the DOS message on standard error.
int runDir(const std::vector<std::string>& words, int output);

}  // namespace vorn::interpreter
