// The DOS view of the POSIX file system, shared by the command interpreter, the archiver
// stand-ins and vorncore's own file operations.
//
// Drive letters map to directories (VORN_DRIVE_<letter>; C: defaults to
// $XDG_DATA_HOME/vorn/drive_c, Z: to /). Each component of a name matches case-insensitively,
// and names that are not valid upper-case 8.3 names are seen through 8.3 aliases.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::dos {

/// The directory that a drive letter (A-Z, either case) maps to, or nothing when unmapped.
std::optional<std::string> driveRoot(char letter);

/// Why a name could not be resolved.
enum class ResolveError { none, fileNotFound, pathNotFound };

struct Resolution {
    /// The POSIX path: of the existing file, or, for a missing last component, of the file to
    /// create (its directory resolved, the last component as written). For a missing directory,
    /// the place the file was looked for: what was found, then the rest as written.
    std::string path;
    bool exists = false;
    ResolveError error = ResolveError::none;
};

/// Resolves a DOS name (drive letter optional, "\" or "/" separating components, relative to
/// the current directory without a drive) through the drive map, case-insensitive matching
/// and 8.3 aliases. `error` is pathNotFound when a directory component is missing, and
/// fileNotFound when only the last component is.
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

/// The visible entries of a POSIX directory under their 8.3 names, "." and ".." first (except
/// at a drive's root), the rest in a stable order. Dot files are hidden and get no alias.
/// An alias names the same file while it exists: adding a file never changes it (the older
/// file claims first), unless the new file's own name is that very 8.3 name.
std::vector<DirectoryEntry> listDirectory(const std::string& posixDirectory);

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

/// The 8.3 names of the visible names of one directory, index for index. An exact upper-case
/// 8.3 name keeps itself; then each other name, in `claimOrder` (indices into `names`), takes
/// its upper-cased self when it differs from an 8.3 name only in case and that is free, else
/// the first free basis with a "~N" tail. The result is unique and depends on nothing but the
/// arguments; a name added last in the order changes no other name's result unless it is
/// itself exactly one of them. The directory listing orders by age (birth time, inode, name).
std::vector<ShortName> shortNamesOf(const std::vector<std::string>& names,
                                    const std::vector<size_t>& claimOrder);
/// shortNamesOf with the names claiming in the order given.
std::vector<ShortName> shortNamesOf(const std::vector<std::string>& names);

/// The DOS path of a POSIX directory ("C:\LOGO"), through the mapped drive that holds it
/// (the longest matching root), else Z:.
std::string dosPathOf(const std::string& posixDirectory);

}  // namespace vorn::dos
