#include "outside/stand_in.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dos_names.h"
#include "dos/posix_io.h"

namespace vorn::standin {

namespace {

// Code page 437 glyphs of the control bytes 0x00-0x1F and of the bytes 0x80-0xFF.
constexpr char16_t kLowGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char16_t kDeleteGlyph = 0x2302;
constexpr char16_t kHighGlyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Handles code points up to 0xFFFF only, which is enough for the char16_t glyph tables. For
// example 0x2190 takes the last branch and becomes E2 86 90.
void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Must not be called with 0x20 to 0x7E: those bytes have no table entry, and the last branch would
// index kHighGlyphs below zero.
void appendGlyph(std::string& out, unsigned char byte) {
    if (byte < 0x20)
        appendUtf8(out, kLowGlyphs[byte]);
    else if (byte == 0x7F)
        appendUtf8(out, kDeleteGlyph);
    else
        appendUtf8(out, kHighGlyphs[byte - 0x80]);
}

// The length of the valid UTF-8 sequence at `at` that encodes no control, or 0.
size_t printableSequence(std::string_view text, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    // Leads 0x80 to 0xC1 give 0, being continuation bytes or starts of overlong forms. Leads above
    // 0xF4 come out as 3 here and are turned away by the next test.
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
    // The shift leaves just the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    char32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    // Indexed by length, the smallest code that needs that many bytes. E0 80 80 decodes to 0,
    // below 0x800, and is refused as overlong; surrogates and codes past 0x10FFFF fail in the same
    // test.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    // C1 controls: a terminal may act on them as it does on ESC sequences.
    if (code >= 0x80 && code < 0xA0) return 0;
    return length;
}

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
    // A view into `name`, so it must not be read once the extension has been appended, which may
    // move the buffer.
    std::string_view last = lastComponent(name);
    if (last.empty()) {
        lookup.problem = "no archive name given";
        return lookup;
    }
    // Looks at the last component alone: "A.B\LOGO" gets the extension although its directory has
    // a dot, while "LOGO." keeps its bare dot and gets none.
    if (last.find('.') == std::string_view::npos) {
        name += '.';
        name += defaultExtension;
    }

    dos::Resolution resolution = dos::resolve(name);
    // Set before the checks, so a failed lookup still carries the place that was tried.
    lookup.path = resolution.path;
    if (resolution.error != dos::ResolveError::none || !resolution.exists) {
        lookup.problem = unresolvedReason(resolution);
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

std::string unresolvedReason(const dos::Resolution& resolution) {
    switch (resolution.error) {
        case dos::ResolveError::accessDenied:
            return "permission denied";
        case dos::ResolveError::pathNotFound:
            if (resolution.unsetDrive != 0)
                return "path not found (" + unsetDriveNote(resolution.unsetDrive) + ")";
            return "path not found";
        // Also reached with no error at all, when the name resolved but nothing exists there.
        default:
            return "not found";
    }
}

std::string unsetDriveNote(char letter) {
    return std::string("drive ") + letter + ": is not set; VORN_DRIVE_" + letter + " would set it";
}

double stampWaitSeconds() {
    const char* set = std::getenv("VORN_STAMP_WAIT");
    if (set && *set) {
        char* end = nullptr;
        double seconds = std::strtod(set, &end);
        // The whole value must be a number from 0 to just under a day, so "5s", "-1", "nan" and
        // "inf" fall back to 30. The upper bound also keeps the conversion to clock ticks in
        // openLockedArchive from overflowing.
        if (end && *end == '\0' && seconds >= 0 && seconds < 86400) return seconds;
    }
    return 30;
}

LockedArchive openLockedArchive(const std::string& path, int flags) {
    LockedArchive locked;
    // Fixed once, outside both loops, so that opening the path again after a replacement does not
    // start the wait afresh.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(stampWaitSeconds()));
    for (;;) {
        // A flock belongs to the open file description. Without O_CLOEXEC a program started
        // meanwhile would inherit the descriptor and could keep the lock after this one is closed.
        FileDescriptor fd(::open(path.c_str(), flags | O_CLOEXEC));
        if (!fd) {
            locked.error = errno;
            return locked;
        }
        bool held = false;
        for (;;) {
            // Polled without blocking, because a blocking flock could not observe the deadline.
            // The attempt comes before the time check, so a wait of 0 seconds still tries once.
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
                held = true;
                break;
            }
            // A signal that noteInterruption did not record is no reason to stop. One that arrives
            // during the sleep is caught below, after the next failed attempt.
            if (errno == EINTR && interruption() == 0) continue;
            if (errno == EINTR || interruption() != 0) {
                // Stopped while it waits: the archive is not touched.
                locked.error = EINTR;
                return locked;
            }
            if (errno != EWOULDBLOCK) {
                // No locks on this file system (some network ones): go on as before locks.
                locked.fd = fd.release();
                locked.unlocked = true;
                return locked;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            ::usleep(20 * 1000);
        }
        if (!held) {
            locked.busy = true;
            return locked;
        }
        struct stat opened {
        }, named{};
        // Device and inode together identify a file. A path that has vanished counts as replaced
        // too, and the next open then reports the reason.
        if (::fstat(fd.get(), &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            locked.fd = fd.release();
            return locked;
        }
        // Replaced while this run waited: the lock that counts is on the new file.
        fd.reset();
        if (std::chrono::steady_clock::now() >= deadline) {
            locked.busy = true;
            return locked;
        }
    }
}

std::string busyMessage(std::string_view shown) {
    char seconds[32];
    // %g drops trailing zeros, so the message says "30" or "0.5".
    std::snprintf(seconds, sizeof seconds, "%g", stampWaitSeconds());
    return std::string(shown) + ": another stamp of this archive was still at work after " +
           seconds + " seconds; left as it was";
}

void openClosedStandardDescriptors() {
    // Ascending order matters: open gives the lowest free descriptor, which is `fd` only when all
    // below it are in use. Any other result means /dev/null could not be placed there, and the
    // loop ends.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) != fd) return;
}

bool isDeviceOrPipe(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ||
        S_ISSOCK(status.st_mode))
        return true;
    int flags = ::fcntl(fd, F_GETFL);
    // Status flags sit on the open file description, so duplicates of `fd` lose O_NONBLOCK as
    // well.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return false;
}

std::string printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += text[at++];
            continue;
        }
        // A refused sequence is consumed one byte at a time, so decoding picks up again at the
        // next byte. The C1 control C2 9B is thus shown as two glyphs, "┬¢".
        size_t length = byte >= 0x80 ? printableSequence(text, at) : 0;
        if (length > 0) {
            shown.append(text.substr(at, length));
            at += length;
        } else {
            appendGlyph(shown, byte);
            ++at;
        }
    }
    return shown;
}

std::string shownName(std::string_view name, std::string_view defaultExtension) {
    std::string_view last = lastComponent(name);
    std::string shown(name);
    // The same rule as in findArchive; the two must change together, or messages would name a
    // different file from the one opened. A name ending in a separator or colon is left alone.
    if (!last.empty() && last.find('.') == std::string_view::npos)
        shown.append(".").append(defaultExtension);
    return shown;
}

void complain(std::string_view program, std::string_view message) {
    // A stand-in stopped as its process would have been killed says nothing more.
    if (interruption() != 0) return;
    std::string line;
    line.reserve(program.size() + message.size() + 3);
    line.append(program).append(": ").append(printable(message)).push_back('\n');
    // One write, so that lines of a parent and a child never interleave mid-line.
    writeAll(STDERR_FILENO, line);
}

int fail(std::string_view program, int status, std::string_view message) {
    complain(program, message);
    return status;
}

void say(std::string_view text) {
    if (interruption() != 0) return;
    std::string line = printable(text);
    line.push_back('\n');
    writeAll(STDOUT_FILENO, line);
}

// Read with a buffer on the stack, not opendir's 32 KB from the heap: a fresh process would
// fault in every page of that for a directory of a few names.
bool forEachName(const std::string& directory, const std::function<void(std::string_view)>& each) {
    FileDescriptor fd(::open(directory.empty() ? "." : directory.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    // The kernel fills this with packed dirent64 records that are read in place, hence the
    // alignment.
    alignas(dirent64) char buffer[4096];
    for (;;) {
        ssize_t got = ::getdents64(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            // The name points into `buffer`, which the next getdents64 overwrites: a callback that
            // keeps it must copy it.
            each(entry->d_name);
            // Records vary in length with their names, so d_reclen, not sizeof, leads to the next.
            at += entry->d_reclen;
        }
    }
    return true;
}

// Not std::filesystem: it would bring the C++ locales into every start of the interpreter.
std::string absolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    // With a null buffer getcwd allocates the result, which is why it is freed below.
    char* current = ::getcwd(nullptr, 0);
    if (!current) return path;
    std::string result = current;
    std::free(current);
    // In the root directory the slash is already there; adding another would give "//NAME".
    if (result.empty() || result.back() != '/') result += '/';
    return result + path;
}

std::string withRealPlace(std::string_view name, const std::string& path) {
    std::string shown(name);
    if (!path.empty()) shown += " (" + absolutePath(path) + ")";
    return shown;
}

namespace {
// Written from a signal handler, for which volatile sig_atomic_t is the plain type the language
// permits. A later signal replaces an earlier one.
volatile sig_atomic_t interruptedBy = 0;
}  // namespace

void noteInterruption(int signal) {
    interruptedBy = signal;
}

int interruption() {
    return interruptedBy;
}

void clearInterruption() {
    interruptedBy = 0;
}

namespace {

// Every signal whose default is to end the process and that no fault raises; the real-time ones
// are added to them. Held back, a fault would end the process at once, past every handler.
constexpr int endingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM,   SIGUSR1,
                                 SIGUSR2, SIGPIPE,   SIGALRM, SIGXCPU,   SIGXFSZ,
                                 SIGIO,   SIGVTALRM, SIGPROF, SIGSTKFLT, SIGPWR};

bool ignored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
           current.sa_handler == SIG_IGN;
}

}  // namespace

SignalsHeldBack::SignalsHeldBack() {
    sigemptyset(&held_);
    for (int signal : endingSignals) sigaddset(&held_, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&held_, signal);
    holding_ = ::sigprocmask(SIG_BLOCK, &held_, &previous_) == 0;
}

SignalsHeldBack::~SignalsHeldBack() {
    if (holding_) ::sigprocmask(SIG_SETMASK, &previous_, nullptr);  // a waiting one acts now
}

// One that is ignored counts for nothing: held, it still waits, and is dropped when let through.
bool SignalsHeldBack::arrived() const {
    sigset_t pending;
    if (!holding_ || ::sigpending(&pending) != 0) return false;
    for (int signal = 1; signal <= SIGRTMAX; ++signal)
        if (sigismember(&held_, signal) == 1 && sigismember(&pending, signal) == 1 &&
            sigismember(&previous_, signal) != 1 && !ignored(signal))
            return true;
    return false;
}

void ignoreFileSizeSignal() {
    ::signal(SIGXFSZ, SIG_IGN);
}

std::string writeErrorText(int error) {
    if (error == EFBIG)
        return std::string(std::strerror(error)) +
               ": the file would grow past the file size limit (ulimit -f)";
    return std::strerror(error);
}

}  // namespace vorn::standin
