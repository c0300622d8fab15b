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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/short_names.h"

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

/// One visible entry of a directory, as DIR lists it: what its line shows.
struct DirectoryEntry {
    uint64_t size = 0;
    std::time_t modified = 0;
    ShortName name;  // the 8.3 name it is listed under; "." and ".." as they are
    bool directory = false;
    // Which file it is, so that a listing can tell the file it is being written to.
    uint64_t device = 0;
    uint64_t inode = 0;
};

/// The visible entries of a POSIX directory under their 8.3 names, "." and ".." first (except
/// at a drive's root), the rest in a stable order. Dot files are hidden and get no alias.
/// An alias, once given, stays with its name for as long as the name is there, in this
/// process and in every later one (dos/alias_store.h), whatever is added or removed; after
/// the name is gone it is given for a day to no other name but one equal to it but for case.
///
/// The names and their aliases are worked out when it is made; each entry is described as it
/// is reached, so a directory however large costs its names and their 8.3 names, not an entry
/// per name.
class DirectoryListing {
public:
    explicit DirectoryListing(const std::string& posixDirectory);
    /// errno when the directory could not be read (it has no entries then), else 0.
    int error() const { return error_; }
    /// The next entry that can still be described; false after the last.
    bool next(DirectoryEntry& entry);

private:
    bool describe(std::string_view name, DirectoryEntry& entry) const;

    std::string directory_;
    int error_ = 0;
    std::vector<const char*> dots_;  // "." and "..", still to come
    NameList names_;
    std::vector<ShortName> shortNames_;  // index for index with `names_`
    size_t next_ = 0;
};

struct ListedDirectory {
    std::vector<DirectoryEntry> entries;
    int error = 0;  // errno when the directory could not be read (no entries then)
};

/// Every entry of a DirectoryListing at once.
ListedDirectory listDirectory(const std::string& posixDirectory);

/// The 8.3 name that the listing of its directory shows a visible file under (kept as the
/// listing keeps it); nothing for a hidden name or one that is not there.
std::optional<ShortName> listedShortName(const std::string& posixPath);

/// The DOS path of a POSIX directory ("C:\LOGO"), through the mapped drive that holds it
/// (the longest matching root), else Z:.
std::string dosPathOf(const std::string& posixDirectory);

}  // namespace vorn::dos
