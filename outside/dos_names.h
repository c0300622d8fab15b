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
    /// create (its directory resolved, the last component as written).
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
/// An alias names the same file for as long as the directory's other visible names stay the same.
std::vector<DirectoryEntry> listDirectory(const std::string& posixDirectory);

/// The DOS path of a POSIX directory ("C:\LOGO"), through the mapped drive that holds it
/// (the longest matching root), else Z:.
std::string dosPathOf(const std::string& posixDirectory);

}  // namespace vorn::dos
