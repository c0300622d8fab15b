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
#include "dos/posix_io.h"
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
            return cannotOpen;
    }
    return fatal;
}

int statusFor(ReplaceFailure failure) {
    switch (failure) {
        case ReplaceFailure::none:
            return ok;
        case ReplaceFailure::readError:
        case ReplaceFailure::cannotCreate:
            return cannotOpen;
        case ReplaceFailure::diskFull:
            return diskFull;
        case ReplaceFailure::writeError:
        case ReplaceFailure::interrupted:
        case ReplaceFailure::unsynced:
            return fatal;
    }
    return fatal;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The switches, each taken once, its letter in either case. A new switch is one more row.
enum class Takes { nothing, name };  // "-X" alone, or "-Xname"
enum class Need { optional, required };
struct Switch {
    char letter;
    Takes takes;
    Need need;
    const char* placeholder;  // what the name stands for, in the usage ("LOGO")
    const char* named;        // and in words ("logo file")
    void (*apply)(ArjRequest& request, std::string_view name);
};
constexpr Switch switches[] = {
    {'s', Takes::nothing, Need::optional, "", "",
     [](ArjRequest& request, std::string_view) { request.setTime = true; }},
    {'z', Takes::name, Need::required, "LOGO", "logo file",
     [](ArjRequest& request, std::string_view name) { request.logo = name; }},
    // "Ignore ARJ_SW": this archiver reads no switches from the environment anyway.
    {'+', Takes::nothing, Need::optional, "", "", [](ArjRequest&, std::string_view) {}},
};
constexpr size_t switchCount = sizeof switches / sizeof switches[0];

// The row `word` is, if any: "-" and its letter, and nothing after it unless it takes a name.
const Switch* switchOf(std::string_view word) {
    if (word.size() < 2 || word[0] != '-') return nullptr;
    for (const Switch& row : switches)
        if (lower(word[1]) == row.letter && (row.takes == Takes::name || word.size() == 2))
            return &row;
    return nullptr;
}

ArjRequest refused(std::string message) {
    ArjRequest request;
    request.refusal = badParameters;
    request.message = std::move(message);
    return request;
}

}  // namespace

ArjRequest readArjRequest(const std::vector<std::string_view>& words) {
    if (words.empty()) return refused("no command given (" + std::string(usage) + ")");
    if (words[0].size() != 1 || lower(words[0][0]) != 'c')
        return refused("unknown command \"" + std::string(words[0]) +
                       "\": only C (comment) is supported (" + std::string(usage) + ")");
    ArjRequest request;
    bool seen[switchCount] = {};
    std::string_view names[switchCount];
    bool haveArchive = false;
    for (size_t at = 1; at < words.size(); ++at) {
        std::string_view word = words[at];
        // A switch counts once; any other word, even one that begins with "-", is the archive
        // name (a file may well be called -Z.ARJ or --HELP.ARJ).
        const Switch* row = switchOf(word);
        size_t index = row == nullptr ? switchCount : static_cast<size_t>(row - switches);
        if (row != nullptr && !seen[index]) {
            seen[index] = true;
            names[index] = word.substr(2);
            row->apply(request, names[index]);
        } else if (!haveArchive) {
            request.archive = std::string(word);
            haveArchive = true;
        } else {
            // A logo name with a blank in it arrives as two words; a real archiver would take
            // the second for the files to comment, which this one cannot do, so it refuses.
            return refused("unexpected word \"" + std::string(word) + "\" after " +
                           shownName(request.archive, "ARJ") +
                           " (only the archive comment can be set); the archive is left as it "
                           "was");
        }
    }
    if (!haveArchive) return refused("no archive name given (" + std::string(usage) + ")");
    const std::string shown = shownName(request.archive, "ARJ");
    for (size_t index = 0; index < switchCount; ++index) {
        const Switch& row = switches[index];
        std::string letter(1, row.letter);
        if (row.need == Need::required && !seen[index])
            return refused(shown + ": nothing to do without -" + letter + row.placeholder +
                           " (only the archive comment can be set)");
        if (seen[index] && row.takes == Takes::name && names[index].empty())
            return refused(shown + ": -" + letter + " names no " + row.named +
                           "; the archive is left as it was");
    }
    return request;
}

namespace {

int stamp(const ArjRequest& request, const ArjSeams& seams) {
    const std::string shown = shownName(request.archive, "ARJ");
    ArchiveLookup lookup = findArchive(request.archive, "ARJ");
    if (!lookup.found) return fail(program, cannotOpen, shown + ": " + lookup.problem);
    if (seams.beforeOpen) seams.beforeOpen(lookup.path);

    // Locked from the first read to the rename, so that two stamps never take each other's copy
    // or temporary file. Whatever has taken the name since it was checked, the open never waits
    // (a FIFO would block it for good) and follows no link; only a regular file goes on.
    LockedArchive locked = openLockedArchive(lookup.path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (locked.busy) return fail(program, cannotOpen, busyMessage(shown));
    const FileDescriptor archive(locked.fd);
    const std::string notRegular = shown + ": not a regular file; left as it was";
    if (!archive && locked.error == ELOOP) return fail(program, cannotOpen, notRegular);
    if (!archive)
        return fail(program, cannotOpen, shown + ": cannot open: " + std::strerror(locked.error));
    struct stat attributes {};
    if (::fstat(archive.get(), &attributes) != 0 || !S_ISREG(attributes.st_mode))
        return fail(program, cannotOpen, notRegular);

    arj::FileBytes bytes(archive.get());
    arj::Examined examined = arj::examineArchive(bytes);
    if (examined.problem)
        return fail(program, statusFor(examined.problem.failure),
                    shown + ": " + examined.problem.message + "; left as it was");
    // A read-only archive stays as it is, as it would under DOS, even though a rename could
    // replace it. No write bit at all is the read-only attribute, which holds even for the
    // superuser.
    bool readOnly = (attributes.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    if (readOnly || ::access(lookup.path.c_str(), W_OK) != 0) {
        int error = readOnly ? EACCES : errno;
        return fail(program, cannotOpen, shown + ": cannot be changed: " + std::strerror(error));
    }

    dos::Resolution logoName = dos::resolve(request.logo);
    // Without waiting on a FIFO that no one writes; a FIFO or device is refused just below.
    const FileDescriptor logo(
        logoName.exists ? ::open(logoName.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1);
    if (!logo) {
        std::string why = logoName.exists ? std::strerror(errno) : unresolvedReason(logoName);
        return fail(program, cannotOpen,
                    "cannot open the logo file " + withRealPlace(request.logo, logoName.path) +
                        ": " + why + "; " + shown + " left as it was");
    }
    if (isDeviceOrPipe(logo.get()))
        return fail(program, cannotOpen,
                    "the logo file " + request.logo + " is a FIFO, device or socket, not a file; " +
                        shown + " left as it was");
    arj::PreparedComment comment = arj::readLogo(logo.get());
    if (comment.problem) {
        if (comment.problem.failure == arj::Failure::readError)
            return fail(program, cannotOpen,
                        "cannot read the logo file " + request.logo + ": " +
                            comment.problem.message + "; " + shown + " left as it was");
        return fail(
            program, badParameters,
            request.logo + ": " + comment.problem.message + "; " + shown + " left as it was");
    }

    const arj::Archive& found = examined.archive;
    arj::BuiltHeader header = arj::buildMainHeader(found.main, comment.bytes, std::time(nullptr));
    if (header.problem)
        return fail(program, statusFor(header.problem.failure),
                    shown + ": " + header.problem.message + "; left as it was");

    ReplaceOptions options;
    if (request.setTime) options.modificationTime = found.newestEntry;
    options.temporary = seams.temporary;
    options.beforeStep = seams.beforeStep;
    const Splice splice{found.main.position, header.bytes, found.main.end, found.fileSize};
    if (ReplaceProblem replaced = replaceFile(lookup.path, archive.get(), splice, options)) {
        if (replaced.failure == ReplaceFailure::unsynced)
            return fail(program, fatal, shown + ": the comment is set, but " + replaced.message);
        return fail(program, statusFor(replaced.failure),
                    shown + ": " + replaced.message + "; left as it was");
    }
    // A note, not a failure: the stamp is done, so it goes with the other words of success.
    if (request.setTime && !options.modificationTime)
        say("arj: " + shown + ": no entry with a valid date and time; time not set");
    say("arj: comment of " + shown + " set (" + std::to_string(comment.bytes.size()) + " bytes)");
    return ok;
}

}  // namespace

int runArj(const std::vector<std::string>& args) {
    return runArj(args, ArjSeams{});
}

int runArj(const std::vector<std::string>& args, const ArjSeams& seams) {
    ArjRequest request = readArjRequest(std::vector<std::string_view>(args.begin(), args.end()));
    if (request.refusal != 0) return fail(program, request.refusal, request.message);
    return stamp(request, seams);
}

}  // namespace vorn::standin
