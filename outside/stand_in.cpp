#include "outside/stand_in.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dos/dos_names.h"

namespace vorn::standin {

namespace {

// The last component starts after the last separator or the drive colon.
std::string_view lastComponent(std::string_view name) {
    size_t cut = name.find_last_of("\\/:");
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

}  // namespace

ArchiveLookup findArchive(std::string_view dosName, std::string_view defaultExtension) {
    ArchiveLookup lookup;
    if (dosName.empty()) {
        lookup.problem = "no archive name given";
        return lookup;
    }
    std::string name(dosName);
    std::string_view last = lastComponent(name);
    if (last.empty()) {
        lookup.problem = "no archive name given";
        return lookup;
    }
    if (last.find('.') == std::string_view::npos) {
        name += '.';
        name += defaultExtension;
    }

    dos::Resolution resolution = dos::resolve(name);
    lookup.path = resolution.path;
    if (resolution.error == dos::ResolveError::pathNotFound) {
        lookup.problem = "path not found";
        return lookup;
    }
    if (resolution.error != dos::ResolveError::none || !resolution.exists) {
        lookup.problem = "not found";
        return lookup;
    }

    // stat follows symbolic links, so a link to a directory counts as a directory.
    struct stat status {};
    if (::stat(resolution.path.c_str(), &status) != 0) {
        lookup.problem = std::strerror(errno);
        return lookup;
    }
    if (S_ISDIR(status.st_mode)) {
        lookup.problem = "is a directory";
        return lookup;
    }
    if (!S_ISREG(status.st_mode)) {
        lookup.problem = "not a regular file";
        return lookup;
    }

    // The archive is changed through its target, so a replacing rename lands there and the
    // link stays a link.
    char target[PATH_MAX];
    if (::realpath(resolution.path.c_str(), target) == nullptr) {
        lookup.problem = std::strerror(errno);
        return lookup;
    }
    lookup.path = target;
    lookup.found = true;
    return lookup;
}

std::string shownName(std::string_view name, std::string_view defaultExtension) {
    std::string_view last = lastComponent(name);
    std::string shown(name);
    if (!last.empty() && last.find('.') == std::string_view::npos)
        shown.append(".").append(defaultExtension);
    return shown;
}

namespace {

// One write, so that lines of a parent and a child never interleave mid-line.
void writeLine(int fd, const std::string& line) {
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (written == 0) return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace

void complain(std::string_view program, std::string_view message) {
    std::string line;
    line.reserve(program.size() + message.size() + 3);
    line.append(program).append(": ").append(message).push_back('\n');
    writeLine(STDERR_FILENO, line);
}

int fail(std::string_view program, int status, std::string_view message) {
    complain(program, message);
    return status;
}

void say(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    writeLine(STDOUT_FILENO, line);
}

}  // namespace vorn::standin
