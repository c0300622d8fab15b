#include "outside/pkzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "outside/stand_in.h"
#include "outside/zip_comment.h"

namespace vorn::standin {

namespace {

constexpr std::string_view program = "pkzip";

enum Status {
    ok = 0,
    truncated = 2,
    badArchive = 3,
    badComment = 7,
    readFailed = 11,
    nothingToDo = 12,
    writeFailed = 14,
    cannotOpen = 15,
    badArguments = 16,
};

int statusFor(zip::Failure failure) {
    using zip::Failure;
    switch (failure) {
        case Failure::none:
            return ok;
        case Failure::truncated:
            return truncated;
        case Failure::notZip:
        case Failure::badStructure:
        case Failure::multiDisk:
            return badArchive;
        case Failure::badComment:
            return badComment;
        case Failure::readError:
            return readFailed;
        case Failure::writeError:
            return writeFailed;
        case Failure::diskFull:
            return cannotOpen;
    }
    return badArchive;
}

int run(const std::vector<std::string_view>& words) {
    bool setTime = false;
    bool editComment = false;
    bool quiet = false;
    size_t at = 0;
    for (; at < words.size(); ++at) {
        std::string_view word = words[at];
        if ((word == "-o" || word == "-O") && !setTime) {
            setTime = true;
        } else if (word == "-z" && !editComment) {
            editComment = true;
        } else if (word == "-q" && !quiet) {
            quiet = true;
        } else {
            break;
        }
    }
    if (at == words.size())
        return fail(program, badArguments,
                    "no archive name given (usage: pkzip [-o] -z [-q] ARCHIVE < COMMENT)");
    std::string_view name = words[at];
    std::string shown = shownName(name, "ZIP");
    // A logo name with a blank in it arrives as more words; a real archiver would take them for
    // files to add, which this one cannot do, so it changes nothing rather than guess.
    if (at + 1 < words.size()) {
        std::string_view extra = words[at + 1];
        if (!extra.empty() && extra[0] == '-')
            return fail(program, badArguments,
                        "unknown switch \"" + std::string(extra) + "\" after the archive name; " +
                            shown + " left as it was");
        return fail(program, badArguments,
                    "unexpected word \"" + std::string(extra) + "\" after " + shown +
                        " (only a comment can be set); the archive is left as it was");
    }
    if (!editComment)
        return fail(program, badArguments,
                    "nothing to do without -z (only the archive comment can be set)");

    ArchiveLookup lookup = findArchive(name, "ZIP");
    if (!lookup.found) return fail(program, nothingToDo, shown + ": " + lookup.problem);

    // Locked from the first read to the last write, so that two stamps never mix their bytes.
    LockedArchive locked = openLockedArchive(lookup.path, O_RDWR);
    int openError = locked.fd < 0 && !locked.busy ? locked.error : 0;
    // Without write access, still say what is wrong with the archive if anything is.
    if (openError != 0) locked = openLockedArchive(lookup.path, O_RDONLY);
    if (locked.busy) return fail(program, cannotOpen, busyMessage(shown));
    if (locked.fd < 0)
        return fail(program, readFailed, shown + ": cannot open: " + std::strerror(locked.error));
    int fd = locked.fd;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return fail(program, nothingToDo, shown + ": not a regular file");
    }

    zip::FileBytes bytes(fd);
    zip::Located located = zip::locateEndRecord(bytes);
    if (located.problem) {
        ::close(fd);
        return fail(program, statusFor(located.problem.failure),
                    shown + ": " + located.problem.message + "; left as it was");
    }
    // No write bit at all is the read-only attribute, which holds even for the superuser.
    if (openError == 0 && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) openError = EACCES;
    if (openError != 0) {
        ::close(fd);
        return fail(program, cannotOpen,
                    shown + ": cannot open for writing: " + std::strerror(openError));
    }

    // A pipe is the usual way to hand a comment over; a terminal or other device is not a
    // comment (and a closed standard input is /dev/null by now).
    struct stat input {};
    if (::fstat(STDIN_FILENO, &input) == 0 &&
        (S_ISCHR(input.st_mode) || S_ISBLK(input.st_mode) || S_ISSOCK(input.st_mode))) {
        ::close(fd);
        return fail(program, readFailed,
                    shown +
                        ": the comment must come from a file on standard input, not from a "
                        "device; left as it was");
    }
    zip::PreparedComment comment = zip::readComment(STDIN_FILENO);
    if (comment.problem) {
        ::close(fd);
        return fail(program, statusFor(comment.problem.failure),
                    shown + ": " + comment.problem.message + "; left as it was");
    }

    if (auto failed = zip::writeComment(fd, located.record, comment.bytes)) {
        ::close(fd);
        return fail(program, statusFor(failed.failure), shown + ": " + failed.message);
    }
    if (setTime) {
        if (located.record.newestEntry) {
            if (auto failed = zip::setModificationTime(fd, *located.record.newestEntry)) {
                ::close(fd);
                return fail(program, statusFor(failed.failure),
                            shown + ": comment set, but " + failed.message);
            }
        } else if (!quiet) {
            complain(program, shown + ": no entries to take a time from; time not set");
        }
    }
    if (::close(fd) != 0)
        return fail(program, writeFailed,
                    shown + ": closing failed: " + std::strerror(errno) + "; the comment is set");

    if (!quiet) {
        // The comment is set; a closed standard output changes nothing.
        say(std::string(program) + ": comment of " + shown + " set (" +
            std::to_string(comment.bytes.size()) + " bytes)");
    }
    return ok;
}

}  // namespace

int runPkzip(const std::vector<std::string>& args) {
    std::vector<std::string_view> words(args.begin(), args.end());
    return run(words);
}

}  // namespace vorn::standin
