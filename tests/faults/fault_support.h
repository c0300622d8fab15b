// What the fault tests share: checks that an archive is in one of the states a stamp may leave
// (old comment, new comment, for ZIP also none, and every other byte as it was), a fingerprint
// of a whole directory tree, and the kill tracer.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vorn::faults {

/// Where the kill tracer and the programs are.
std::string tracerPath();

/// What the tracer reported: how many kill instants it saw and what it killed ("none" when the
/// index lay beyond the last instant).
struct TracerReport {
    long instants = -1;
    std::string killed;
    std::vector<std::string> seen;  // every instant: "PROGRAM SYSCALL before|after"
    /// getdents calls, by program and then by the directory read.
    std::map<std::string, std::map<std::string, long>> directoryReads;
    /// The index of the `occurrence`-th (from 0) instant named `what`; -1 when there is none.
    long indexOf(const std::string& what, int occurrence = 0) const;
};
TracerReport readTracerReport(const std::string& path);

/// The argv that runs `program` under the tracer, killing at `index` (-1: count only).
enum class KillScope { one, all };
std::vector<std::string> underTracer(const std::string& report, long index, KillScope scope,
                                     const std::vector<std::string>& program);
/// The argv that runs `program` under the tracer, running `command` (sh, in the program's
/// directory) at instant `index` while the program waits.
std::vector<std::string> underTracerRunning(const std::string& report, long index,
                                            const std::string& command,
                                            const std::vector<std::string>& program);

/// Empty when `now` is `before` with its ZIP comment read as the old one, `newComment` or
/// nothing, every byte up to the comment length field the same, and behind the end record the
/// old bytes, the new comment alone, or, while the stamp is under way, the old bytes, zeros and
/// the stamp's mark, with the new comment written over them (the in-place write truncates
/// last); else what is wrong.
std::string zipStateProblem(const std::string& before, const std::string& newComment,
                            const std::string& now);
/// The comment of a ZIP file as its end record gives it (the caller's own reading; an independent
/// reader confirms it).
std::string zipCommentOf(const std::string& bytes);

/// The byte offset at which the entries of an ARJ archive start: behind the main header and
/// its extended headers. std::string::npos when there is no main header.
size_t arjEntriesStart(const std::string& bytes);
/// Empty when `now` has the same bytes as `before` from the first entry on.
std::string arjEntriesProblem(const std::string& before, const std::string& now);

/// A fingerprint of every entry under `root`: path -> kind, mode, link target or contents.
/// Symbolic links are not followed; `alsoFollow` adds the files given (e.g. link targets).
using TreePrint = std::map<std::string, std::string>;
TreePrint fingerprint(const std::string& root, const std::vector<std::string>& alsoFollow = {});
/// The differences between two fingerprints, one line each, for failure messages.
std::string differences(const TreePrint& before, const TreePrint& after);

}  // namespace vorn::faults
