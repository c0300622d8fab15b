/*
 * Reads the executable's path from /proc and cuts the directory out of it, so a failed lookup
 * leaves both empty.
 */
#include "dos/program_path.h"

#include <limits.h>
#include <unistd.h>

namespace vorn::dos {

std::optional<std::string> programPath() {
    char self[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
    // readlink truncates silently and writes no terminator, so a completely filled buffer counts
    // as failure.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof self || self[0] != '/')
        return std::nullopt;
    return std::string(self, static_cast<size_t>(length));
}

std::optional<std::string> programDirectory() {
    std::optional<std::string> path = programPath();
    if (!path) return std::nullopt;
    size_t slash = path->rfind('/');
    return path->substr(0, slash == 0 ? 1 : slash);
}

}  // namespace vorn::dos
