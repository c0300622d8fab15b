// The durable replacement of a file by a changed copy of itself: the copy made beside it, synced
// and renamed over it, so that at every instant the file is whole, old or new. Signals that
// would end the process wait while the copy exists, so that the copy goes with the run.
//
// Nothing here throws; every failure is a value with a class and a message for the user.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "outside/problem.h"

namespace vorn::standin {

enum class ReplaceFailure {
    none,
    readError,     // the original could not be read, or changed while it was read
    cannotCreate,  // no temporary file could be made beside the original
    diskFull,      // the file system ran out of space while writing
    writeError,    // a write, sync or rename failed
    interrupted,   // a signal that ends the process came; the copy is gone
    unsynced,      // the file was replaced, but its directory could not be synced
};

/// Its message says what failed, never what became of the original.
using ReplaceProblem = Problem<ReplaceFailure>;

/// What the new file holds: the original's bytes before `keepBefore`, then `insert`, then the
/// original's bytes from `resumeAt` up to `originalSize`.
struct Splice {
    uint64_t keepBefore = 0;
    std::string_view insert;
    uint64_t resumeAt = 0;
    uint64_t originalSize = 0;  // as it was when the caller read it
};

/// The steps of the replacement, in order.
enum class ReplaceStep {
    removeStray,      // remove what a killed run left under the temporary name
    createTemporary,  // an unnamed file in the directory where the file system allows one
    writeHead,        // the kept bytes, then the inserted ones
    copyRest,         // the rest of the original, by the kernel where it can
    finishTemporary,  // owner, mode and modification time of the new file
    syncTemporary,
    nameTemporary,  // an unnamed copy gets the temporary name
    rename,         // over the original: the one instant at which the file changes
    syncDirectory,
    done,
};

/// How the copy starts out.
enum class TemporaryKind {
    unnamedWhereSupported,  // O_TMPFILE, named only from its last sync to the rename
    named,                  // under the temporary name from the start, as without O_TMPFILE
};

struct ReplaceOptions {
    /// The new file's modification time; else it is now.
    std::optional<std::time_t> modificationTime;
    TemporaryKind temporary = TemporaryKind::unnamedWhereSupported;
    /// For tests: ends the replacement before this step, leaving what a kill there leaves.
    ReplaceStep stopBefore = ReplaceStep::done;
    /// For tests: called as each step begins, as a signal or a change could come there.
    std::function<void(ReplaceStep)> beforeStep;
};

/// The one temporary name of `path`: a dot file in the same directory, ".NAME.vorn-tmp" (a long
/// NAME cut short and told apart by a hash of it), so that DIR does not list it and the next
/// run finds what a killed one left with one look-up.
std::string temporaryPathFor(const std::string& path);

/// Replaces the regular file at `path` (no link), open for reading in `fd`, by the copy that
/// `splice` describes. The caller holds a lock that keeps every other replacement of `path`
/// out. What a killed run left under the temporary name is removed first; one that a live run
/// still holds (it is locked while it exists) refuses the replacement. The copy takes the
/// original's owner (where allowed) and mode, is synced and renamed over `path`, and the
/// directory is synced. Signals whose action is to end the process are held from the copy's
/// creation to the rename; one that came is acted on once the copy is removed
/// (`interrupted`, if its handler lets the process go on). On every failure before the rename
/// the copy is removed and the original is untouched.
ReplaceProblem replaceFile(const std::string& path, int fd, const Splice& splice,
                           const ReplaceOptions& options = {});

}  // namespace vorn::standin
