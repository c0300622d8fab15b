#include "outside/durable_replacement.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dos/posix_io.h"
#include "outside/stand_in.h"

namespace vorn::standin {

namespace {

ReplaceProblem problem(ReplaceFailure failure, std::string message) {
    return {failure, std::move(message)};
}

bool isFull(int error) {
    return error == ENOSPC || error == EDQUOT;
}

ReplaceProblem writeFailure(int error, const std::string& what) {
    if (isFull(error)) return problem(ReplaceFailure::diskFull, "disk full while " + what);
    return problem(ReplaceFailure::writeError, what + " failed: " + writeErrorText(error));
}

ReplaceProblem interrupted() {
    return problem(ReplaceFailure::interrupted, "interrupted by a signal");
}

// Signals a fault can raise: held back, the kernel would end the process at once, past every
// handler (and a host's crash handler gives the terminal back). They get a handler instead that
// removes a named copy and passes the signal on. SIGABRT is among them because abort() unblocks
// it anyway.
constexpr int faultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
constexpr size_t faultCount = sizeof faultSignals / sizeof faultSignals[0];

// What the fault handler needs; one replacement runs at a time in a process.
volatile sig_atomic_t copyNamed = 0;
volatile sig_atomic_t faultCame = 0;
char copyPath[PATH_MAX];
struct sigaction faultPrevious[faultCount];
bool faultInstalled[faultCount];

void restoreFaultHandlers() {
    for (size_t i = 0; i < faultCount; ++i) {
        if (faultInstalled[i]) ::sigaction(faultSignals[i], &faultPrevious[i], nullptr);
        faultInstalled[i] = false;
    }
}

extern "C" void removeCopyAndPassOn(int signal) {
    if (copyNamed) ::unlink(copyPath);
    copyNamed = 0;
    faultCame = 1;
    restoreFaultHandlers();
    // Waits until this handler returns, then reaches the handler that was there before; a
    // fault would come back by itself, but one sent by kill(2) would not.
    ::raise(signal);
}

// From the copy's creation to the rename: the signals that would end the process wait, so that
// a run they end removes its copy first; only SIGKILL can leave one behind. Those the caller
// holds back are the caller's, and one that is ignored counts for nothing (held, it still
// waits, and is dropped when let through). At the end the handlers and the mask are as they
// were, and a signal that waits reaches the handler that was there.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        copyNamed = 0;
        faultCame = 0;
        struct sigaction handler {};
        handler.sa_handler = removeCopyAndPassOn;
        handler.sa_flags = SA_ONSTACK;
        sigemptyset(&handler.sa_mask);
        for (size_t i = 0; i < faultCount; ++i) {
            faultInstalled[i] = ::sigaction(faultSignals[i], &handler, &faultPrevious[i]) == 0;
            const struct sigaction& was = faultPrevious[i];
            if (faultInstalled[i] && !(was.sa_flags & SA_SIGINFO) && was.sa_handler == SIG_IGN) {
                ::sigaction(faultSignals[i], &was, nullptr);
                faultInstalled[i] = false;
            }
        }
    }
    ~EndingSignalsHeld() {
        copyNamed = 0;
        restoreFaultHandlers();
    }  // then the mask as it was: a waiting signal acts now
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

    /// One of them came, is not ignored, and was not held back by the caller already.
    bool arrived() const { return faultCame || held_.arrived(); }

    /// The fault handler removes the copy under `path` from now on, until `unnamed`.
    static void named(const std::string& path) {
        std::snprintf(copyPath, sizeof copyPath, "%s", path.c_str());
        copyNamed = 1;
    }
    static void unnamed() { copyNamed = 0; }

private:
    SignalsHeldBack held_;  // made first, undone last
};

// Copies `count` bytes between two files. The kernel copies (and file systems that share
// extents copy nothing) where both offsets sit alike in their pages; a new comment of another
// length shifts the rest of the archive by a few bytes, where the kernel's copy takes twice as
// long as one through a buffer, which reads whole chunks of the source. The copy's
// blocks are reserved first (its size left alone, so a failed copy shows no tail of zeros):
// allocated as it is written, the sync at the end would wait on that too. A buffer of 1 MiB
// took 0.7 times as long as 128 KiB on ext4, 4 MiB far longer.
ReplaceProblem copyRange(int from, off_t fromOffset, int to, off_t toOffset, uint64_t count,
                         const EndingSignalsHeld& signals) {
    static const off_t page = ::sysconf(_SC_PAGESIZE);
    bool kernel = (fromOffset - toOffset) % page == 0;
    while (kernel && count > 0) {
        if (signals.arrived()) return interrupted();
        // Steps short enough that an ending signal waits a fraction of a second at most.
        size_t step = static_cast<size_t>(std::min<uint64_t>(count, 64u << 20));
        ssize_t copied = ::copy_file_range(from, &fromOffset, to, &toOffset, step, 0);
        if (copied > 0) {
            count -= static_cast<uint64_t>(copied);
            continue;
        }
        if (copied == 0)
            return problem(ReplaceFailure::writeError, "the file shrank while it was copied");
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return writeFailure(errno, "copying the file");
        kernel = false;
    }
    constexpr size_t chunk = 1024 * 1024;
    if (count > chunk)  // only a hint: a file system without it copies all the same
        (void)::fallocate(to, FALLOC_FL_KEEP_SIZE, toOffset, static_cast<off_t>(count));
    // No larger than the copy: a small file must not pay for a large buffer.
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(count, chunk)));
    // Reads go by whole chunks of the source, where its pages and blocks lie (the first step
    // ends where one ends); the writes take the shift. Under other disk load the reverse, reads
    // at shifted offsets into page-aligned writes, took three times as long.
    size_t step = chunk - static_cast<size_t>(fromOffset % static_cast<off_t>(chunk));
    while (count > 0) {
        if (signals.arrived()) return interrupted();
        step = static_cast<size_t>(std::min<uint64_t>(count, step));
        // Not preadAll: an interrupted read looks for an ending signal before it reads again.
        ssize_t got = ::pread(from, buffer.data(), step, fromOffset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            return problem(ReplaceFailure::readError,
                           std::string("cannot read the file: ") + std::strerror(errno));
        if (got == 0)
            return problem(ReplaceFailure::writeError, "the file shrank while it was copied");
        if (int error = pwriteAll(to, std::string_view(buffer.data(), static_cast<size_t>(got)),
                                  static_cast<uint64_t>(toOffset));
            error != 0)
            return writeFailure(error, "copying the file");
        fromOffset += got;
        toOffset += got;
        count -= static_cast<uint64_t>(got);
        step = chunk;
    }
    return {};
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

constexpr std::string_view temporarySuffix = ".vorn-tmp";
constexpr size_t nameMax = 255;
constexpr size_t keptOfLongName = 200;

uint64_t nameHash(std::string_view name) {
    uint64_t hash = 0xCBF29CE484222325u;  // FNV-1a
    for (unsigned char byte : name) hash = (hash ^ byte) * 0x100000001B3u;
    return hash;
}

// What a killed run left under the temporary name goes; one that a live run holds locked stays,
// and so does the replacement.
ReplaceProblem removeStray(const std::string& temporary) {
    FileDescriptor stray(::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!stray) {
        if (errno == ENOENT) return {};
        // A link or something else of that name is not ours to judge; it is only removed.
        if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
            return problem(
                ReplaceFailure::cannotCreate,
                "cannot remove the old temporary file " + temporary + ": " + std::strerror(errno));
        return {};
    }
    // A file system without locks has no live owners to tell.
    if (::flock(stray.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return problem(ReplaceFailure::cannotCreate,
                       "the temporary file " + temporary + " is held by another run");
    struct stat opened {
    }, named{};
    bool same = ::fstat(stray.get(), &opened) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
                opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
    if (same && ::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return problem(ReplaceFailure::cannotCreate, "cannot remove the old temporary file " +
                                                         temporary + ": " + std::strerror(errno));
    return {};
}

// The magic link through which an unnamed file is given a name (linkat(2) with
// AT_SYMLINK_FOLLOW; AT_EMPTY_PATH would need a capability).
std::string procLink(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

struct Created {
    FileDescriptor fd;
    bool named = false;
    ReplaceProblem problem;
};

// An unnamed file in `directory` where the file system has them and /proc can name it later;
// else a new file under `temporary`. Locked from the start: the mark of a live run.
Created createCopy(const std::string& directory, const std::string& temporary, TemporaryKind kind) {
    Created created;
    if (kind == TemporaryKind::unnamedWhereSupported) {
        created.fd.reset(::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        // Without /proc it could not be named at the end. Any other failure is met again,
        // and told, when the named file is made.
        if (created.fd && ::access(procLink(created.fd.get()).c_str(), F_OK) != 0)
            created.fd.reset();
    }
    if (!created.fd) {
        EndingSignalsHeld::named(temporary);
        created.fd.reset(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!created.fd) {
            EndingSignalsHeld::unnamed();
            int error = errno;
            if (isFull(error))
                created.problem =
                    problem(ReplaceFailure::diskFull, "disk full: no room for a copy");
            else
                created.problem = problem(
                    ReplaceFailure::cannotCreate,
                    "cannot make a temporary file in " + directory + ": " + std::strerror(error));
            return created;
        }
        created.named = true;
    }
    (void)::flock(created.fd.get(), LOCK_EX | LOCK_NB);
    return created;
}

}  // namespace

std::string temporaryPathFor(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (1 + name.size() + temporarySuffix.size() <= nameMax)
        return directory + "." + name + std::string(temporarySuffix);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(nameHash(name)));
    return directory + "." + name.substr(0, keptOfLongName) + "~" + hash +
           std::string(temporarySuffix);
}

ReplaceProblem replaceFile(const std::string& path, int fd, const Splice& splice,
                           const ReplaceOptions& options) {
    const auto stopsBefore = [&](ReplaceStep step) {
        if (options.beforeStep) options.beforeStep(step);
        return options.stopBefore == step;
    };
    struct stat original {};
    if (::fstat(fd, &original) != 0)
        return problem(ReplaceFailure::readError,
                       std::string("cannot read the file: ") + std::strerror(errno));
    if (static_cast<uint64_t>(original.st_size) != splice.originalSize)
        return problem(ReplaceFailure::readError, "the file changed while it was read");
    const std::string temporary = temporaryPathFor(path);
    const std::string directory = directoryOf(path);

    if (stopsBefore(ReplaceStep::removeStray)) return {};
    if (ReplaceProblem stray = removeStray(temporary)) return stray;

    if (stopsBefore(ReplaceStep::createTemporary)) return {};
    const EndingSignalsHeld signals;
    Created copy = createCopy(directory, temporary, options.temporary);
    if (copy.problem) return copy.problem;
    bool named = copy.named;
    // Before the rename nothing of the original has changed: drop the copy and say why. An
    // unnamed one goes with its descriptor.
    const auto abandon = [&](ReplaceProblem why) {
        if (named) ::unlink(temporary.c_str());
        return why;
    };
    const int to = copy.fd.get();

    if (stopsBefore(ReplaceStep::writeHead)) return {};
    const off_t insertAt = static_cast<off_t>(splice.keepBefore);
    if (ReplaceProblem copied = copyRange(fd, 0, to, 0, splice.keepBefore, signals))
        return abandon(copied);
    int error = pwriteAll(to, splice.insert, static_cast<uint64_t>(insertAt));
    if (error != 0) return abandon(writeFailure(error, "writing the copy"));

    if (stopsBefore(ReplaceStep::copyRest)) return {};
    if (ReplaceProblem copied = copyRange(fd, static_cast<off_t>(splice.resumeAt), to,
                                          insertAt + static_cast<off_t>(splice.insert.size()),
                                          splice.originalSize - splice.resumeAt, signals))
        return abandon(copied);

    if (stopsBefore(ReplaceStep::finishTemporary)) return {};
    // The owner where the caller may give it (root), else at least the group; then the mode,
    // which a change of owner may have cleared bits of.
    if (::fchown(to, original.st_uid, original.st_gid) != 0)
        (void)!::fchown(to, static_cast<uid_t>(-1), original.st_gid);
    if (::fchmod(to, original.st_mode & 07777) != 0)
        return abandon(writeFailure(errno, "setting the mode of the copy"));
    if (options.modificationTime) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {*options.modificationTime, 0}};
        if (::futimens(to, times) != 0)
            return abandon(writeFailure(errno, "setting the time of the copy"));
    }

    if (stopsBefore(ReplaceStep::syncTemporary)) return {};
    if (::fsync(to) != 0) return abandon(writeFailure(errno, "syncing the copy"));

    if (stopsBefore(ReplaceStep::nameTemporary)) return {};
    if (!named) {
        EndingSignalsHeld::named(temporary);
        if (::linkat(AT_FDCWD, procLink(to).c_str(), AT_FDCWD, temporary.c_str(),
                     AT_SYMLINK_FOLLOW) != 0) {
            error = errno;
            EndingSignalsHeld::unnamed();
            if (error == EEXIST)
                return problem(ReplaceFailure::cannotCreate,
                               "the temporary file " + temporary + " was made by another run");
            return writeFailure(error, "naming the copy");
        }
        named = true;
    }

    if (stopsBefore(ReplaceStep::rename)) return {};
    if (signals.arrived()) return abandon(interrupted());
    // Only a file system without locks lets another run near the name; its file is not ours.
    struct stat made {
    }, under{};
    if (::fstat(to, &made) != 0 || ::lstat(temporary.c_str(), &under) != 0 ||
        made.st_ino != under.st_ino || made.st_dev != under.st_dev) {
        EndingSignalsHeld::unnamed();
        return problem(ReplaceFailure::writeError,
                       "the temporary file " + temporary + " was replaced by another run");
    }
    EndingSignalsHeld::unnamed();
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        ::unlink(temporary.c_str());
        return problem(ReplaceFailure::writeError,
                       std::string("cannot replace the file: ") + std::strerror(error));
    }

    if (stopsBefore(ReplaceStep::syncDirectory)) return {};
    // The rename is durable only once the directory is.
    FileDescriptor directoryFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directoryFd || ::fsync(directoryFd.get()) != 0)
        return problem(ReplaceFailure::unsynced,
                       std::string("the directory could not be synced: ") + std::strerror(errno));
    return {};
}

}  // namespace vorn::standin
