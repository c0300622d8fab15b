// arj: sets the main-header comment of an ARJ archive from a logo file.
//
//   arj C [-S] -zLOGO ARCHIVE
//
// The command and the switch letters are taken in either case, the switches before or after the
// archive name; the name after -z keeps its case. Both names go through the DOS view of file
// names, and ARJ is added to an archive name whose last component has no extension. The
// archive is rewritten by atomic replacement: a copy with the new main header is made beside
// it, synced and renamed over it, so it holds the old or the new comment at every instant.
// -S sets the archive file's time to its newest entry.
//
// Exit status:
//    0  comment set
//    2  fatal: a write, sync or rename failed (the message says what the archive holds)
//    3  a header of the archive fails its CRC
//    4  an ARJ-SECURED archive
//    5  disk full
//    6  cannot open: no such archive, a directory, read-only, an unreadable logo file (or one
//       that is a FIFO or device), no temporary file can be made beside the archive, or
//       another stamp of it held it for the whole wait
//    7  bad parameters: no command or archive, no -z or an empty one, a word after the archive
//       name, or a logo that cannot be a comment (too long, holding a NUL)
//    9  not an ARJ archive: no main header, a damaged or truncated one, or one volume of a
//       multi-volume set
// On every status but 0, and 2 after the rename, the archive is left byte for byte as it was.
#pragma once

#include <string>
#include <vector>

namespace vorn::standin {

/// Runs the stand-in on its arguments (without the program name) and gives its exit status.
/// Writes only through descriptors 1 and 2, keeps no state between calls and closes all it
/// opens, so it may be called more than once in one process.
int runArj(const std::vector<std::string>& args);

}  // namespace vorn::standin
