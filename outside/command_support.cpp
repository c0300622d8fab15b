#include "outside/command_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/posix_io.h"
#include "outside/stand_in.h"

namespace vorn::interpreter {

// Names and words from the command line may hold control bytes; none reaches the terminal raw.
void message(std::string_view text) {
    std::string line = standin::printable(text);
    line += "\r\n";
    writeAll(STDERR_FILENO, line);
}

bool isDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string unresolved(const dos::Resolution& found) {
    if (found.error == dos::ResolveError::accessDenied) return "Access denied";
    if (found.error == dos::ResolveError::fileNotFound) return "File not found";
    if (found.unsetDrive != 0)
        return "Path not found (" + standin::unsetDriveNote(found.unsetDrive) + ")";
    return "Path not found";
}

}  // namespace vorn::interpreter
