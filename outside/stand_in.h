// What the two archiver stand-ins share: finding the archive a DOS name designates, and
// telling the user why nothing was done.
#pragma once

#include <string>
#include <string_view>

namespace vorn::standin {

/// The archive a name designates: through the DOS view of file names, with the default
/// extension ("ZIP", "ARJ") added when the last component has none.
struct ArchiveLookup {
    std::string path;  // POSIX path of the archive (a symbolic link is followed to its target)
    bool found = false;
    std::string problem;  // why not found: missing, a directory, not a regular file, ...
};
ArchiveLookup findArchive(std::string_view dosName, std::string_view defaultExtension);

/// Writes "<program>: <message>" and a line end to standard error.
void complain(std::string_view program, std::string_view message);

}  // namespace vorn::standin
