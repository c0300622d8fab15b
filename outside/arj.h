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
//    2  fatal: a write, sync or rename failed (the message says what the archive holds), or a
//       signal that ends the process came while the copy was made and its handler returned
//    3  a header of the archive fails its CRC
//    4  an ARJ-SECURED archive
//    5  disk full
//    6  cannot open: no such archive, a directory or anything but a regular file (also when it
//       became one after the name was checked), read-only, an unreadable logo file (or one
//       that is a FIFO or device), no temporary file can be made beside the archive, or
//       another stamp of it held it for the whole wait
//    7  bad parameters: no command or archive, no -z or an empty one, a word after the archive
//       name, or a logo that cannot be a comment (too long, holding a NUL)
//    9  not an ARJ archive: no main header, a damaged or truncated one, or one volume of a
//       multi-volume set
// On every status but 0, and 2 after the rename, the archive is left byte for byte as it was.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/durable_replacement.h"

namespace vorn::standin {

/// What arj's words ask for, or why they are refused.
struct ArjRequest {
    bool setTime = false;  // -S
    std::string logo;      // the name after -z
    std::string archive;   // as given, without the default extension
    int refusal = 0;       // the exit status of a refusal; 0 when the words make a request
    std::string message;   // why they were refused
};

/// Reads the words after the program name: the command C, then the switches and the archive
/// name in any order. Refuses (status 7) no command or another one, a word after the archive
/// name, no archive name, no -z or one that names nothing.
ArjRequest readArjRequest(const std::vector<std::string_view>& words);

/// Where a test can step into a stamp. The program's own entry passes none; nothing from
/// outside can reach them.
struct ArjSeams {
    /// Called with the archive's path once its name has been checked, before it is opened.
    std::function<void(const std::string& path)> beforeOpen;
    /// How the copy of the archive starts out.
    TemporaryKind temporary = TemporaryKind::unnamedWhereSupported;
    /// Called as each step of the replacement begins.
    std::function<void(ReplaceStep)> beforeStep;
};

/// Runs the stand-in on its arguments (without the program name) and gives its exit status.
/// Writes only through descriptors 1 and 2, keeps no state between calls and closes all it
/// opens, so it may be called more than once in one process. Signals that would end the
/// process are held while the copy exists (outside/durable_replacement.h), and never past the
/// call.
int runArj(const std::vector<std::string>& args);
int runArj(const std::vector<std::string>& args, const ArjSeams& seams);

}  // namespace vorn::standin
