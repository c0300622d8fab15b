// pkzip: sets the comment of a ZIP archive from standard input, in place.
//
//   pkzip [-o] [-z] [-q] ARCHIVE < COMMENT
//
// The switches -o (or -O), -z and -q come in any order before the archive name, each once; the
// first other word is the name, even when it begins with "-" (a file may well be called -Z.ZIP).
// ZIP is added when its last component has no extension. -o sets the archive's time to its newest
// entry, -q keeps a successful run silent.
//
// Exit status:
//    0  comment set
//    2  archive truncated: a record or its comment runs past the end of the file
//    3  not a ZIP archive, a damaged structure, or part of a multi-disk set
//    7  comment refused: over 65,535 bytes, or holding "PK\5\6"
//   11  the archive or the comment could not be read
//   12  nothing to do: no such archive, or the name is a directory or not a regular file
//   14  a write failed part-way (the message says what the archive holds now)
//   15  the archive cannot be opened for writing, is read-only, or the disk has no room
//   16  bad arguments: no name, no -z, or words after the name
// On every status but 0 and 14 the archive is left byte for byte as it was.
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

int statusFor(vorn::zip::Failure failure) {
    using vorn::zip::Failure;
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

// The name as the user will recognise it: with the extension that the lookup adds.
std::string shownName(std::string_view name) {
    size_t cut = name.find_last_of("\\/:");
    std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    std::string shown(name);
    if (!last.empty() && last.find('.') == std::string_view::npos) shown += ".ZIP";
    return shown;
}

int fail(int status, std::string_view message) {
    vorn::standin::complain(program, message);
    return status;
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
        return fail(badArguments,
                    "no archive name given (usage: pkzip [-o] -z [-q] ARCHIVE < COMMENT)");
    std::string_view name = words[at];
    std::string shown = shownName(name);
    // A logo name with a blank in it arrives as more words; a real archiver would take them for
    // files to add, which this one cannot do, so it changes nothing rather than guess.
    if (at + 1 < words.size()) {
        std::string_view extra = words[at + 1];
        if (!extra.empty() && extra[0] == '-')
            return fail(badArguments, "unknown switch \"" + std::string(extra) +
                                          "\" after the archive name; " + shown +
                                          " left as it was");
        return fail(badArguments,
                    "unexpected word \"" + std::string(extra) + "\" after " + shown +
                        " (only a comment can be set); the archive is left as it was");
    }
    if (!editComment)
        return fail(badArguments, "nothing to do without -z (only the archive comment can be set)");

    vorn::standin::ArchiveLookup lookup = vorn::standin::findArchive(name, "ZIP");
    if (!lookup.found) return fail(nothingToDo, shown + ": " + lookup.problem);

    int fd = ::open(lookup.path.c_str(), O_RDWR | O_CLOEXEC);
    int openError = fd < 0 ? errno : 0;
    // Without write access, still say what is wrong with the archive if anything is.
    if (fd < 0) fd = ::open(lookup.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(readFailed, shown + ": cannot open: " + std::strerror(errno));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return fail(nothingToDo, shown + ": not a regular file");
    }

    vorn::zip::FileBytes bytes(fd);
    vorn::zip::Located located = vorn::zip::locateEndRecord(bytes);
    if (located.problem) {
        ::close(fd);
        return fail(statusFor(located.problem.failure),
                    shown + ": " + located.problem.message + "; left as it was");
    }
    // No write bit at all is the read-only attribute, which holds even for the superuser.
    if (openError == 0 && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) openError = EACCES;
    if (openError != 0) {
        ::close(fd);
        return fail(cannotOpen, shown + ": cannot open for writing: " + std::strerror(openError));
    }

    vorn::zip::PreparedComment comment = vorn::zip::readComment(STDIN_FILENO);
    if (comment.problem) {
        ::close(fd);
        return fail(statusFor(comment.problem.failure),
                    shown + ": " + comment.problem.message + "; left as it was");
    }

    if (auto failed = vorn::zip::writeComment(fd, located.record, comment.bytes)) {
        ::close(fd);
        return fail(statusFor(failed.failure), shown + ": " + failed.message);
    }
    if (setTime) {
        if (located.record.newestEntry) {
            if (auto failed = vorn::zip::setModificationTime(fd, *located.record.newestEntry)) {
                ::close(fd);
                return fail(statusFor(failed.failure),
                            shown + ": comment set, but " + failed.message);
            }
        } else if (!quiet) {
            vorn::standin::complain(program,
                                    shown + ": no entries to take a time from; time not set");
        }
    }
    if (::close(fd) != 0)
        return fail(writeFailed, shown + ": closing failed: " + std::strerror(errno));

    if (!quiet) {
        std::string line = std::string(program) + ": comment of " + shown + " set (" +
                           std::to_string(comment.bytes.size()) + " bytes)\n";
        ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
        (void)written;  // the comment is set; a closed standard output changes nothing
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> words(argv + 1, argv + argc);
    return run(words);
}
