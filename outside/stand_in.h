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

/// The archive name as the user will recognise it: with the extension (".ZIP", ".ARJ") that
/// findArchive adds when the last component has none.
std::string shownName(std::string_view name, std::string_view defaultExtension);

/// Writes "<program>: <message>" and a line end to standard error.
void complain(std::string_view program, std::string_view message);

/// complain, then gives `status` back, for `return fail(...)`.
int fail(std::string_view program, int status, std::string_view message);

/// Writes `line` and a line end to standard output.
void say(std::string_view line);

}  // namespace vorn::standin
