// The DOS view of the POSIX file system, shared by the command interpreter, the archiver
// stand-ins and vorncore's own file operations.
//
// Drive letters map to directories (VORN_DRIVE_<letter>; C: defaults to
// $XDG_DATA_HOME/vorn/drive_c, Z: to /). Each component of a name matches case-insensitively,
// and names that are not valid upper-case 8.3 names are seen through 8.3 aliases, which are
// kept once given (dos/alias_store.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::dos {

/// The directory that a drive letter (A-Z, either case) maps to, or nothing when unmapped.
std::optional<std::string> driveRoot(char letter);

/// The user's home directory: $HOME when it is an absolute path (a relative one is ignored),
/// else the user's entry in /etc/passwd, else "/".
std::string userHome();

/// Why a name could not be resolved.
enum class ResolveError { none, fileNotFound, pathNotFound, accessDenied };

struct Resolution {
    /// The POSIX path: of the existing file, or, for a missing last component, of the file to
    /// create (its directory resolved, the last component as written). For a missing directory,
    /// the place the file was looked for: what was found, then the rest as written.
    std::string path;
    bool exists = false;
    ResolveError error = ResolveError::none;
    /// The drive letter (upper case) of a name on a drive that no VORN_DRIVE_<letter> sets.
    char unsetDrive = 0;
};

/// Resolves a DOS name (drive letter optional, "\" or "/" separating components, relative to
/// the current directory without a drive) through the drive map, case-insensitive matching
/// and 8.3 aliases. `error` is pathNotFound when a directory component is missing or the drive
/// is not set, fileNotFound when only the last component is, and accessDenied when a directory
/// on the way cannot be read or searched, so that whether the name is there cannot be known.
/// An alias that was given to a file now gone is fileNotFound, even where another file has
/// that very name.
Resolution resolve(std::string_view dosName);

/// One visible entry of a directory, as DIR lists it.
struct DirectoryEntry {
    std::string posixName;  // the name on disk
    std::string base;       // 8.3 base name, upper case, 1-8 characters
    std::string extension;  // 8.3 extension, upper case, 0-3 characters
    bool directory = false;
    uint64_t size = 0;
    std::time_t modified = 0;
    /// "BASE.EXT" (or "BASE" without an extension).
    std::string shortName() const { return extension.empty() ? base : base + "." + extension; }
};

struct ListedDirectory {
    std::vector<DirectoryEntry> entries;
    int error = 0;  // errno when the directory could not be read (no entries then)
};

/// The visible entries of a POSIX directory under their 8.3 names, "." and ".." first (except
/// at a drive's root), the rest in a stable order. Dot files are hidden and get no alias.
/// An alias, once given, stays with its name for as long as the name is there, in this
/// process and in every later one (dos/alias_store.h), whatever is added or removed; after
/// the name is gone it is given for a day to no other name but one equal to it but for case.
ListedDirectory listDirectory(const std::string& posixDirectory);

/// An 8.3 name: upper-case base of 1-8 and extension of 0-3 valid short-name characters.
struct ShortName {
    std::string base;
    std::string extension;
    bool lossy = false;     // a character had to be replaced by "_"
    bool caseOnly = false;  // the long name differs from this only in case
    bool exact = false;     // the long name is this very name
    /// "BASE.EXT" (or "BASE" without an extension).
    std::string text() const { return extension.empty() ? base : base + "." + extension; }
};

/// The basis of a long name's 8.3 name, before any "~N" tail: upper case, invalid characters
/// (and every byte that is not ASCII) replaced by "_", blanks and leading dots removed, all but
/// the last dot dropped, base and extension cut to 8 and 3.
ShortName shortNameBasis(std::string_view longName);

/// The 8.3 names already given in a directory.
struct GivenAliases {
    std::map<std::string, std::string> byName;  // a name there now, and its alias
    std::set<std::string> held;                 // aliases of names that are gone
};

/// The 8.3 names of the visible names of one directory, index for index. A name keeps the
/// alias `given` holds for it, when that alias is one the name could have been given; an
/// exact upper-case 8.3 name keeps itself where no other name holds it; then each other name,
/// in `claimOrder` (indices into `names`; any left out claim last, in index order), takes its
/// upper-cased self when it differs from an 8.3 name only in case and that is free, else the
/// first free basis with a "~N" tail. Held aliases are given to no one. The result is unique
/// and depends on nothing but the arguments. The directory listing orders by age (birth time,
/// inode, name).
std::vector<ShortName> shortNamesOf(const std::vector<std::string>& names,
                                    const std::vector<size_t>& claimOrder,
                                    const GivenAliases& given);
/// shortNamesOf with nothing given yet.
std::vector<ShortName> shortNamesOf(const std::vector<std::string>& names,
                                    const std::vector<size_t>& claimOrder);
/// shortNamesOf with nothing given yet and the names claiming in the order given.
std::vector<ShortName> shortNamesOf(const std::vector<std::string>& names);

/// The DOS path of a POSIX directory ("C:\LOGO"), through the mapped drive that holds it
/// (the longest matching root), else Z:.
std::string dosPathOf(const std::string& posixDirectory);

}  // namespace vorn::dos
