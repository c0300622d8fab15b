#include "outside/interpreter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "dos/posix_io.h"
#include "dos/program_path.h"
#include "dos/short_names.h"
#include "dos/standard_swap.h"
#include "outside/arj.h"
#include "outside/command_support.h"
#include "outside/dir_command.h"
#include "outside/pkzip.h"
#include "outside/stand_in.h"

extern char** environ;

namespace vorn::interpreter {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isRedirection(char c) {
    return c == '<' || c == '>';
}

using dos::equalIgnoringCase;
using dos::upper;

bool isExecutableFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> findIn(const std::string& directory,
                                  const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        std::string exact = directory + "/" + candidate;
        if (isExecutableFile(exact)) return exact;
    }
    std::vector<std::string> names;
    if (!standin::forEachName(directory,
                              [&names](std::string_view name) { names.emplace_back(name); }))
        return std::nullopt;
    std::sort(names.begin(), names.end());
    for (const std::string& candidate : candidates)
        for (const std::string& name : names)
            if (equalIgnoringCase(name, candidate) && isExecutableFile(directory + "/" + name))
                return directory + "/" + name;
    return std::nullopt;
}

// The mode a new file gets: 0666 less the umask, as open(2) would give it.
mode_t newFileMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void setBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// A fresh regular file renamed over `path`, which may be a link or one name of several: the
// link's target and the other names keep what they hold. `keep` (or -1) is copied in first.
FileDescriptor replaceWithFreshFile(const std::string& path, int keep, OutputMode mode) {
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string pattern = directory + ".vorn-out-XXXXXX";
    FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) return fd;
    bool ok = ::fchmod(fd.get(), newFileMode()) == 0;
    if (ok && keep >= 0) {
        char chunk[65536];
        uint64_t at = 0;
        for (;;) {
            ReadOutcome got = preadAll(keep, chunk, sizeof chunk, at);
            if (got.error != 0 || writeAll(fd.get(), std::string_view(chunk, got.done)) != 0) {
                ok = false;
                break;
            }
            if (got.done < sizeof chunk) break;
            at += got.done;
        }
    }
    if (!ok || ::rename(pattern.c_str(), path.c_str()) != 0) {
        int error = errno;
        fd.reset();
        ::unlink(pattern.c_str());
        errno = error;
        return fd;
    }
    if (mode == OutputMode::append) ::fcntl(fd.get(), F_SETFL, O_APPEND);
    return fd;
}

/// Opens an output target for `>` or `>>`: never through a symbolic link, never into a file
/// that has other names (either is replaced by a fresh file), never a FIFO, device or socket.
/// None held, with errno set (EEXIST for a name that is no file), when it cannot.
FileDescriptor openOutputFile(const std::string& path, OutputMode mode) {
    int append = mode == OutputMode::append ? O_APPEND : 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0) {
            if (errno != ENOENT) return FileDescriptor();
            FileDescriptor fd(::open(
                path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | append, 0666));
            if (fd || errno != EEXIST) return fd;
            continue;  // made by someone else meanwhile: look again
        }
        if (S_ISLNK(named.st_mode)) {
            // Appending would need the target's contents, which are not this directory's.
            if (mode == OutputMode::append) {
                errno = EACCES;
                return FileDescriptor();
            }
            return replaceWithFreshFile(path, -1, mode);
        }
        if (!S_ISREG(named.st_mode)) {
            errno = EEXIST;
            return FileDescriptor();
        }
        FileDescriptor fd(
            ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | append));
        if (!fd) {
            if (errno == ELOOP || errno == ENOENT) continue;  // changed meanwhile
            return fd;
        }
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_ino != named.st_ino || opened.st_dev != named.st_dev)
            continue;
        if (opened.st_nlink > 1) {
            fd.reset();
            if (mode == OutputMode::truncate) return replaceWithFreshFile(path, -1, mode);
            // The other names keep the old contents; this one gets them too, then the output.
            FileDescriptor old(
                ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!old) return old;
            return replaceWithFreshFile(path, old.get(), mode);
        }
        setBlocking(fd.get());
        if (mode == OutputMode::truncate && ::ftruncate(fd.get(), 0) != 0) {
            int error = errno;
            fd.reset();
            errno = error;
        }
        return fd;
    }
    errno = EBUSY;
    return FileDescriptor();
}

/// "C:\LOGO\MYLOGO.DOC (/home/u/.local/share/vorn/drive_c/LOGO/MYLOGO.DOC): File not found":
/// a missing input (most often a logo) named with the real place it was looked for, since the
/// DOS name alone does not say where drive C: is.
std::string missingInput(const std::string& dosName, const dos::Resolution& found,
                         const std::string& problem) {
    return standin::withRealPlace(dosName, found.path) + ": " + problem;
}

/// Opens a redirection target through the DOS view; none held after telling the user why not.
FileDescriptor openRedirection(const std::string& dosName, bool forOutput, OutputMode mode) {
    dos::Resolution found = dos::resolve(dosName);
    if (!forOutput) {
        if (!found.exists) {
            message(missingInput(dosName, found, unresolved(found)));
            return FileDescriptor();
        }
        // A FIFO or device would block the command or feed it what is no file's contents.
        FileDescriptor fd(::open(found.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            message(
                missingInput(dosName, found, errno == EACCES ? "Access denied" : "File not found"));
            return fd;
        }
        // A directory is left to the program, which says it cannot read it.
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0 ||
            (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))) {
            message("Not a file - " + dosName);
            return FileDescriptor();
        }
        setBlocking(fd.get());
        return fd;
    }
    if (found.error == dos::ResolveError::pathNotFound ||
        found.error == dos::ResolveError::accessDenied) {
        message(unresolved(found));
        return FileDescriptor();
    }
    if (found.path.empty()) {
        message("Path not found");
        return FileDescriptor();
    }
    if (found.exists && isDirectory(found.path)) {
        message("File creation error");
        return FileDescriptor();
    }
    FileDescriptor fd = openOutputFile(found.path, mode);
    if (!fd) {
        int error = errno;
        if (error == EEXIST)
            message("Not a file - " + dosName);
        else
            message(error == EACCES ? "Access denied" : "File creation error");
    }
    return fd;
}

// How programs are started while the interpreter runs inside another program; unset: spawned
// here.
ProgramStart programStart;

int runProgram(const std::string& path, const std::vector<std::string>& words, int input,
               int output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);

    // The child gets the signals the interpreter ignores while it waits.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    // Ctrl+C at the terminal is the program's to handle; the interpreter outlives it.
    StandardSwap quiet;
    quiet.setSignal(SIGINT, SIG_IGN);
    quiet.setSignal(SIGQUIT, SIG_IGN);

    int spawned = 0;
    int status = 0;
    if (programStart) {
        int ended = programStart(path, argv.data(), input, output);
        if (ended < 0)
            spawned = -ended;
        else
            status = ended;
    } else {
        pid_t child = 0;
        spawned = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), environ);
        if (spawned == 0) {
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    quiet.restoreSignals();

    if (spawned != 0) {
        message(spawned == ENOMEM ? "Insufficient memory" : "Bad command or file name");
        return 126;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

using StandInEntry = int (*)(const std::vector<std::string>&);

/// The entry of the bundled archiver at `path`, when it is one: those run inside the interpreter.
StandInEntry bundledStandIn(const std::string& path, const std::optional<std::string>& bundled) {
    if (!bundled) return nullptr;
    if (path == *bundled + "/arj") return standin::runArj;
    if (path == *bundled + "/pkzip") return standin::runPkzip;
    return nullptr;
}

// Whether the interpreter runs inside the program that would have started it.
volatile sig_atomic_t inProcess = false;

// A signal that would have ended the archiver as a process of its own ends the interpreter with
// the status it would then have given; nothing is undone, as nothing would have been. Inside
// the program, the archiver is told to stop, as it would have been stopped.
void endAsTheChildWould(int signal) {
    if (inProcess) {
        standin::noteInterruption(signal);
        return;
    }
    ::_exit(128 + signal);
}

/// Runs a bundled archiver in this process, as though it were a child: standard input and output
/// redirected for the call and put back after, interrupt, quit and a broken pipe ending it.
int runBuiltIn(StandInEntry entry, const std::vector<std::string>& words, int input, int output) {
    StandardSwap swap;
    for (auto [from, standard] : {std::pair{input, STDIN_FILENO}, {output, STDOUT_FILENO}}) {
        if (from >= 0 && !swap.swap(standard, from)) {
            swap.restore();
            message("Insufficient memory");
            return 126;
        }
    }
    for (int signal : {SIGINT, SIGQUIT, SIGPIPE}) swap.setSignal(signal, endAsTheChildWould);
    standin::clearInterruption();
    int status = entry(std::vector<std::string>(words.begin() + 1, words.end()));
    swap.restore();
    if (int signal = standin::interruption(); signal != 0) status = 128 + signal;
    standin::clearInterruption();
    return status;
}

}  // namespace

ParsedLine parseLine(std::string_view line) {
    ParsedLine parsed;
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < line.size() && isBlank(line[i])) ++i;
    };
    auto takeRun = [&] {
        size_t start = i;
        while (i < line.size() && !isBlank(line[i]) && !isRedirection(line[i])) ++i;
        return std::string(line.substr(start, i - start));
    };
    while (true) {
        skipBlanks();
        if (i >= line.size()) break;
        char c = line[i];
        if (isRedirection(c)) {
            ++i;
            OutputMode mode = OutputMode::truncate;
            if (c == '>' && i < line.size() && line[i] == '>') {
                mode = OutputMode::append;
                ++i;
            }
            skipBlanks();
            std::string name = takeRun();
            if (name.empty()) {
                parsed.syntaxError = true;
                continue;
            }
            if (c == '<') {
                parsed.input = name;
            } else {
                parsed.output = name;
                parsed.outputMode = mode;
            }
            continue;
        }
        parsed.words.push_back(takeRun());
    }
    return parsed;
}

std::optional<std::string> bundledDirectory() {
    return dos::programDirectory();
}

std::optional<std::string> findProgram(std::string_view name,
                                       const std::optional<std::string>& bundled,
                                       std::string_view searchPath) {
    if (name.empty()) return std::nullopt;
    std::vector<std::string> candidates{std::string(name)};
    if (name.size() > 4) {
        std::string_view suffix = name.substr(name.size() - 4);
        for (const char* dosSuffix : {".COM", ".EXE", ".BAT"})
            if (equalIgnoringCase(suffix, dosSuffix))
                candidates.emplace_back(name.substr(0, name.size() - 4));
    }

    if (name.find_first_of("\\/:") != std::string_view::npos) {
        for (const std::string& candidate : candidates) {
            dos::Resolution found = dos::resolve(candidate);
            if (found.exists && isExecutableFile(found.path)) return found.path;
        }
        return std::nullopt;
    }

    if (bundled)
        if (std::optional<std::string> found = findIn(*bundled, candidates)) return found;
    while (!searchPath.empty()) {
        size_t colon = searchPath.find(':');
        std::string directory(searchPath.substr(0, colon));
        searchPath =
            colon == std::string_view::npos ? std::string_view() : searchPath.substr(colon + 1);
        // An empty entry would mean the current directory: the directory of the archives.
        if (directory.empty()) continue;
        if (std::optional<std::string> found = findIn(directory, candidates)) return found;
    }
    return std::nullopt;
}

int runCommandLine(std::string_view line) {
    return runCommandLine(line, bundledDirectory());
}

int runCommandLine(std::string_view line, const std::optional<std::string>& bundled) {
    ParsedLine parsed = parseLine(line);
    if (parsed.syntaxError) {
        message("Syntax error");
        return 1;
    }

    FileDescriptor input;
    if (parsed.input && !(input = openRedirection(*parsed.input, false, OutputMode::truncate)))
        return 1;
    FileDescriptor output;
    if (parsed.output && !(output = openRedirection(*parsed.output, true, parsed.outputMode)))
        return 1;
    if (parsed.words.empty()) return 0;

    const std::string& command = parsed.words.front();
    if (equalIgnoringCase(command, "DIR")) {
        return runDir(parsed.words, output ? output.get() : STDOUT_FILENO);
    }

    const char* path = std::getenv("PATH");
    std::optional<std::string> program = findProgram(command, bundled, path ? path : "");
    if (!program) {
        message("Bad command or file name");
        return 127;
    }
    // The bundled archivers need no process of their own; anything else found runs as one.
    if (StandInEntry entry = bundledStandIn(*program, bundled))
        return runBuiltIn(entry, parsed.words, input.get(), output.get());
    return runProgram(*program, parsed.words, input.get(), output.get());
}

int runTail(std::string_view tail, const std::optional<std::string>& bundled) {
    if (tail.empty()) {
        message("This command interpreter runs one command line: command /C LINE");
        return 0;
    }
    bool wellFormed = tail.size() >= 2 && tail[0] == '/' && (tail[1] == 'C' || tail[1] == 'c') &&
                      (tail.size() == 2 || tail[2] == ' ');
    if (!wellFormed) {
        message("Invalid parameter - use: command /C LINE");
        return 1;
    }
    return runCommandLine(tail.size() > 2 ? tail.substr(3) : std::string_view(), bundled);
}

int runInProcess(std::string_view tail, const std::string& bundled, const ProgramStart& start) {
    inProcess = true;
    programStart = start;
    int status = runTail(tail, bundled);
    programStart = nullptr;
    inProcess = false;
    return status;
}

}  // namespace vorn::interpreter
