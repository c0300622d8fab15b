#include "outside/pkzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/posix_io.h"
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
        case Failure::encrypted:
        case Failure::multiDisk:
        case Failure::trailingData:
            return badArchive;
        case Failure::badComment:
            return badComment;
        case Failure::readError:
            return readFailed;
        case Failure::writeError:
        case Failure::interrupted:
            return writeFailed;
        case Failure::diskFull:
            return cannotOpen;
    }
    return badArchive;
}

// The switches, each in the spellings it takes and the flag it sets. Each counts once: the same
// switch again is the archive's name, for a swept archive may well be called -Z.ZIP.
struct Flags {
    bool setTime = false;
    bool editComment = false;
    bool quiet = false;
};
struct Switch {
    std::string_view spellings[2];  // a switch of one spelling leaves the second empty
    bool Flags::*flag;
    bool spelledAs(std::string_view word) const {
        for (std::string_view spelling : spellings)
            if (!spelling.empty() && word == spelling) return true;
        return false;
    }
};
constexpr Switch switches[] = {
    {{"-o", "-O"}, &Flags::setTime},
    {{"-z"}, &Flags::editComment},
    {{"-q"}, &Flags::quiet},
};

PkzipWords refuse(std::string message) {
    return {std::nullopt, badArguments, std::move(message)};
}

int run(const PkzipRequest& request) {
    const std::string shown = shownName(request.archive, "ZIP");
    ArchiveLookup lookup = findArchive(request.archive, "ZIP");
    if (!lookup.found) return fail(program, nothingToDo, shown + ": " + lookup.problem);

    // The comment is read, within its limit, before the archive is locked, so that a slow or
    // endless one never holds the archive. A pipe is the usual way to hand it over; a terminal
    // or other device is not a comment (and a closed standard input is /dev/null by now).
    struct stat input {};
    if (::fstat(STDIN_FILENO, &input) == 0 &&
        (S_ISCHR(input.st_mode) || S_ISBLK(input.st_mode) || S_ISSOCK(input.st_mode)))
        return fail(program, readFailed,
                    shown +
                        ": the comment must come from a file on standard input, not from a "
                        "device; left as it was");
    zip::PreparedComment comment = zip::readComment(STDIN_FILENO);
    if (comment.problem)
        return fail(program, statusFor(comment.problem.failure),
                    shown + ": " + comment.problem.message + "; left as it was");

    // Locked from the first read to the last write, so that two stamps never mix their bytes.
    LockedArchive locked = openLockedArchive(lookup.path, O_RDWR);
    int openError = locked.fd < 0 && !locked.busy ? locked.error : 0;
    // Without write access, still say what is wrong with the archive if anything is.
    if (openError != 0) locked = openLockedArchive(lookup.path, O_RDONLY);
    if (locked.busy) return fail(program, cannotOpen, busyMessage(shown));
    if (locked.fd < 0)
        return fail(program, readFailed, shown + ": cannot open: " + std::strerror(locked.error));
    FileDescriptor archive(locked.fd);
    struct stat status {};
    if (::fstat(archive.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return fail(program, nothingToDo, shown + ": not a regular file");

    zip::Located located = zip::locateEndRecord(zip::FileBytes(archive.get()));
    if (located.problem)
        return fail(program, statusFor(located.problem.failure),
                    shown + ": " + located.problem.message + "; left as it was");
    // No write bit at all is the read-only attribute, which holds even for the superuser.
    if (openError == 0 && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) openError = EACCES;
    if (openError != 0)
        return fail(program, cannotOpen,
                    shown + ": cannot open for writing: " + std::strerror(openError));

    std::optional<std::time_t> time;
    if (request.setTime) time = located.record.newestEntry;
    if (auto failed = zip::writeComment(archive.get(), located.record, comment.bytes, time))
        return fail(program, statusFor(failed.failure), shown + ": " + failed.message);
    if (::close(archive.release()) != 0)
        return fail(program, writeFailed,
                    shown + ": closing failed: " + std::strerror(errno) + "; the comment is set");

    if (!request.quiet) {
        if (request.setTime && !time)
            say(std::string(program) + ": " + shown +
                ": no entry with a valid date and time; time not set");
        // The comment is set; a closed standard output changes nothing.
        say(std::string(program) + ": comment of " + shown + " set (" +
            std::to_string(comment.bytes.size()) + " bytes)");
    }
    return ok;
}

}  // namespace

PkzipWords readPkzipWords(const std::vector<std::string>& words) {
    Flags flags;
    size_t at = 0;
    for (; at < words.size(); ++at) {
        const Switch* given = nullptr;
        for (const Switch& each : switches)
            if (each.spelledAs(words[at]) && !(flags.*each.flag)) given = &each;
        if (given == nullptr) break;
        flags.*given->flag = true;
    }
    if (at == words.size())
        return refuse("no archive name given (usage: pkzip [-o] -z [-q] ARCHIVE < COMMENT)");
    const std::string& name = words[at];
    // A logo name with a blank in it arrives as more words; a real archiver would take them for
    // files to add, which this one cannot do, so it changes nothing rather than guess.
    if (at + 1 < words.size()) {
        const std::string& extra = words[at + 1];
        std::string shown = shownName(name, "ZIP");
        if (!extra.empty() && extra[0] == '-')
            return refuse("unknown switch \"" + extra + "\" after the archive name; " + shown +
                          " left as it was");
        return refuse("unexpected word \"" + extra + "\" after " + shown +
                      " (only a comment can be set); the archive is left as it was");
    }
    if (!flags.editComment)
        return refuse("nothing to do without -z (only the archive comment can be set)");
    return {PkzipRequest{name, flags.setTime, flags.quiet}, ok, {}};
}

int runPkzip(const std::vector<std::string>& args) {
    PkzipWords read = readPkzipWords(args);
    if (!read.request) return fail(program, read.status, read.refusal);
    return run(*read.request);
}

}  // namespace vorn::standin
