#include "outside/arj.h"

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

namespace vorn::standin {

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

int statusFor(arj::Failure failure) {
    using arj::Failure;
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

struct Request {
    bool setTime = false;
    bool haveLogo = false;
    std::string logo;
    std::string archive;
};

int run(const std::vector<std::string_view>& words) {
    if (words.empty())
        return fail(program, badParameters,
                    std::string("no command given (") + std::string(usage) + ")");
    if (words[0].size() != 1 || lower(words[0][0]) != 'c')
        return fail(program, badParameters,
                    "unknown command \"" + std::string(words[0]) +
                        "\": only C (comment) is supported (" + std::string(usage) + ")");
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
            return fail(program, badParameters,
                        "unexpected word \"" + std::string(word) + "\" after " +
                            shownName(request.archive, "ARJ") +
                            " (only the archive comment can be set); the "
                            "archive is left as it was");
        }
    }
    if (!haveArchive)
        return fail(program, badParameters,
                    std::string("no archive name given (") + std::string(usage) + ")");
    const std::string shown = shownName(request.archive, "ARJ");
    if (!request.haveLogo)
        return fail(program, badParameters,
                    shown +
                        ": nothing to do without -zLOGO (only the archive "
                        "comment can be set)");
    if (request.logo.empty())
        return fail(program, badParameters,
                    shown +
                        ": -z names no logo file; the archive is left as it "
                        "was");

    ArchiveLookup lookup = findArchive(request.archive, "ARJ");
    if (!lookup.found) return fail(program, cannotOpen, shown + ": " + lookup.problem);

    // Locked from the first read to the rename, so that two stamps never take each other's copy
    // or temporary file.
    LockedArchive locked = openLockedArchive(lookup.path, O_RDONLY);
    if (locked.busy) return fail(program, cannotOpen, busyMessage(shown));
    if (locked.fd < 0)
        return fail(program, cannotOpen, shown + ": cannot open: " + std::strerror(locked.error));
    int fd = locked.fd;
    arj::FileBytes bytes(fd);
    arj::Examined examined = arj::examineArchive(bytes);
    if (examined.problem) {
        ::close(fd);
        return fail(program, statusFor(examined.problem.failure),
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
        return fail(program, cannotOpen, shown + ": cannot be changed: " + std::strerror(error));
    }

    dos::Resolution logoName = dos::resolve(request.logo);
    // Without waiting on a FIFO that no one writes; a FIFO or device is refused just below.
    int logoFd =
        logoName.exists ? ::open(logoName.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (logoFd < 0) {
        std::string why = logoName.exists ? std::strerror(errno) : unresolvedReason(logoName);
        ::close(fd);
        return fail(program, cannotOpen,
                    "cannot open the logo file " + withRealPlace(request.logo, logoName.path) +
                        ": " + why + "; " + shown + " left as it was");
    }
    if (isDeviceOrPipe(logoFd)) {
        ::close(logoFd);
        ::close(fd);
        return fail(program, cannotOpen,
                    "the logo file " + request.logo + " is a FIFO, device or socket, not a file; " +
                        shown + " left as it was");
    }
    arj::PreparedComment comment = arj::readLogo(logoFd);
    ::close(logoFd);
    if (comment.problem) {
        ::close(fd);
        if (comment.problem.failure == arj::Failure::readError)
            return fail(program, cannotOpen,
                        "cannot read the logo file " + request.logo + ": " +
                            comment.problem.message + "; " + shown + " left as it was");
        return fail(
            program, badParameters,
            request.logo + ": " + comment.problem.message + "; " + shown + " left as it was");
    }

    arj::BuiltHeader header =
        arj::buildMainHeader(examined.archive.main, comment.bytes, std::time(nullptr));
    if (header.problem) {
        ::close(fd);
        return fail(program, statusFor(header.problem.failure),
                    shown + ": " + header.problem.message + "; left as it was");
    }

    arj::ReplaceOptions options;
    if (request.setTime) options.modificationTime = examined.archive.newestEntry;
    arj::Problem replaced =
        arj::replaceArchive(lookup.path, fd, examined.archive, header.bytes, options);
    ::close(fd);
    if (replaced) {
        bool replacedAnyway = replaced.failure == arj::Failure::unsynced;
        return fail(program, statusFor(replaced.failure),
                    shown + ": " + replaced.message + (replacedAnyway ? "" : "; left as it was"));
    }
    say("arj: comment of " + shown + " set (" + std::to_string(comment.bytes.size()) + " bytes)");
    return ok;
}

}  // namespace

int runArj(const std::vector<std::string>& args) {
    std::vector<std::string_view> words(args.begin(), args.end());
    return run(words);
}

}  // namespace vorn::standin
