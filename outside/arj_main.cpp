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
//    6  cannot open: no such archive, a directory, read-only, an unreadable logo file, or no
//       temporary file can be made beside the archive
//    7  bad parameters: no command or archive, no -z or an empty one, a word after the archive
//       name, or a logo that cannot be a comment (too long, holding a NUL)
//    9  not an ARJ archive: no main header, a damaged or truncated one, or one volume of a
//       multi-volume set
// On every status but 0, and 2 after the rename, the archive is left byte for byte as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_names.h"
#include "outside/arj_comment.h"
#include "outside/stand_in.h"

namespace {

constexpr std::string_view program = "arj";
constexpr std::string_view usage = "usage: arj C [-S] -zLOGO ARCHIVE";

enum Status {
    ok = 0,
    fatal = 2,
    crcError = 3,
    secured = 4,
    diskFull = 5,
    cannotOpen = 6,
    badParameters = 7,
    notArj = 9,
};

int statusFor(vorn::arj::Failure failure) {
    using vorn::arj::Failure;
    switch (failure) {
        case Failure::none:
            return ok;
        case Failure::notArj:
        case Failure::damaged:
        case Failure::truncated:
        case Failure::multiVolume:
            return notArj;
        case Failure::badCrc:
            return crcError;
        case Failure::secured:
            return secured;
        case Failure::badComment:
            return badParameters;
        case Failure::readError:
        case Failure::cannotCreate:
            return cannotOpen;
        case Failure::diskFull:
            return diskFull;
        case Failure::writeError:
        case Failure::unsynced:
            return fatal;
    }
    return fatal;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The name as the user will recognise it: with the extension that the lookup adds.
std::string shownName(std::string_view name) {
    size_t cut = name.find_last_of("\\/:");
    std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    std::string shown(name);
    if (!last.empty() && last.find('.') == std::string_view::npos) shown += ".ARJ";
    return shown;
}

int fail(int status, std::string_view message) {
    vorn::standin::complain(program, message);
    return status;
}

void say(const std::string& line) {
    std::string text = line + "\n";
    std::string_view left = text;
    while (!left.empty()) {
        ssize_t written = ::write(STDOUT_FILENO, left.data(), left.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        left.remove_prefix(static_cast<size_t>(written));
    }
}

struct Request {
    bool setTime = false;
    bool haveLogo = false;
    std::string logo;
    std::string archive;
};

int run(const std::vector<std::string_view>& words) {
    if (words.empty())
        return fail(badParameters, std::string("no command given (") + std::string(usage) + ")");
    if (words[0].size() != 1 || lower(words[0][0]) != 'c')
        return fail(badParameters, "unknown command \"" + std::string(words[0]) +
                                       "\": only C (comment) is supported (" + std::string(usage) +
                                       ")");
    Request request;
    bool haveArchive = false;
    bool ignoredEnvironment = false;
    for (size_t at = 1; at < words.size(); ++at) {
        std::string_view word = words[at];
        // A switch counts once; any other word, even one that begins with "-", is the archive
        // name (a file may well be called -Z.ARJ or --HELP.ARJ).
        char letter = word.size() >= 2 && word[0] == '-' ? lower(word[1]) : 0;
        if (letter == 's' && word.size() == 2 && !request.setTime) {
            request.setTime = true;
        } else if (letter == 'z' && !request.haveLogo) {
            request.haveLogo = true;
            request.logo = std::string(word.substr(2));
        } else if (word == "-+" && !ignoredEnvironment) {
            // "Ignore ARJ_SW": this archiver reads no switches from the environment anyway.
            ignoredEnvironment = true;
        } else if (!haveArchive) {
            request.archive = std::string(word);
            haveArchive = true;
        } else {
            // A logo name with a blank in it arrives as two words; a real archiver would take
            // the second for the files to comment, which this one cannot do, so it refuses.
            return fail(badParameters, "unexpected word \"" + std::string(word) + "\" after " +
                                           shownName(request.archive) +
                                           " (only the archive comment can be set); the "
                                           "archive is left as it was");
        }
    }
    if (!haveArchive)
        return fail(badParameters,
                    std::string("no archive name given (") + std::string(usage) + ")");
    const std::string shown = shownName(request.archive);
    if (!request.haveLogo)
        return fail(badParameters, shown +
                                       ": nothing to do without -zLOGO (only the archive "
                                       "comment can be set)");
    if (request.logo.empty())
        return fail(badParameters, shown +
                                       ": -z names no logo file; the archive is left as it "
                                       "was");

    vorn::standin::ArchiveLookup lookup = vorn::standin::findArchive(request.archive, "ARJ");
    if (!lookup.found) return fail(cannotOpen, shown + ": " + lookup.problem);

    int fd = ::open(lookup.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(cannotOpen, shown + ": cannot open: " + std::strerror(errno));
    vorn::arj::FileBytes bytes(fd);
    vorn::arj::Examined examined = vorn::arj::examineArchive(bytes);
    if (examined.problem) {
        ::close(fd);
        return fail(statusFor(examined.problem.failure),
                    shown + ": " + examined.problem.message + "; left as it was");
    }
    // A read-only archive stays as it is, as it would under DOS, even though a rename could
    // replace it.
    // No write bit at all is the read-only attribute, which holds even for the superuser.
    struct stat attributes {};
    bool readOnly =
        ::fstat(fd, &attributes) == 0 && (attributes.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    if (readOnly || ::access(lookup.path.c_str(), W_OK) != 0) {
        int error = readOnly ? EACCES : errno;
        ::close(fd);
        return fail(cannotOpen, shown + ": cannot be changed: " + std::strerror(error));
    }

    vorn::dos::Resolution logoName = vorn::dos::resolve(request.logo);
    int logoFd = logoName.exists ? ::open(logoName.path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (logoFd < 0) {
        std::string why = logoName.exists ? std::strerror(errno) : "not found";
        ::close(fd);
        return fail(cannotOpen, "cannot open the logo file " + request.logo + ": " + why + "; " +
                                    shown + " left as it was");
    }
    vorn::arj::PreparedComment comment = vorn::arj::readLogo(logoFd);
    ::close(logoFd);
    if (comment.problem) {
        ::close(fd);
        if (comment.problem.failure == vorn::arj::Failure::readError)
            return fail(cannotOpen, "cannot read the logo file " + request.logo + ": " +
                                        comment.problem.message + "; " + shown + " left as it was");
        return fail(badParameters, request.logo + ": " + comment.problem.message + "; " + shown +
                                       " left as it was");
    }

    vorn::arj::BuiltHeader header =
        vorn::arj::buildMainHeader(examined.archive.main, comment.bytes, std::time(nullptr));
    if (header.problem) {
        ::close(fd);
        return fail(statusFor(header.problem.failure),
                    shown + ": " + header.problem.message + "; left as it was");
    }

    vorn::arj::ReplaceOptions options;
    if (request.setTime) options.modificationTime = examined.archive.newestEntry;
    vorn::arj::Problem replaced =
        vorn::arj::replaceArchive(lookup.path, fd, examined.archive, header.bytes, options);
    ::close(fd);
    if (replaced) {
        bool replacedAnyway = replaced.failure == vorn::arj::Failure::unsynced;
        return fail(statusFor(replaced.failure),
                    shown + ": " + replaced.message + (replacedAnyway ? "" : "; left as it was"));
    }
    say("arj: comment of " + shown + " set (" + std::to_string(comment.bytes.size()) + " bytes)");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> words(argv + 1, argv + argc);
    return run(words);
}
