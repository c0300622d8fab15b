/*
 * Runs a child through fork and exec, collects what it writes through pipes until their other ends
 * are closed, and turns how it ended into one number. Failures up to the fork throw; a failed step
 * in the child can only show as its exit status. The helpers beside it build the child's
 * environment and shell words or take its output apart. The held interpreter is a generated shell
 * script that shares no memory with the test: one marker file says that a command line waits, the
 * other lets it go on.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tests/support/scratch_directory.h"

namespace vorn::testing {

namespace {

// An entry of -1 is a pipe end that was not opened and is skipped, so this also serves a pair
// whose creation failed.
void closeBoth(int fds[2]) {
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) ::close(fds[i]);
}

// Reads both pipes to their end at once, so that neither fills up while the other is read.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* into[2] = {&out, &err};
    char buffer[4096];
    // Counts the pipes still open; a descriptor of -1 (no separate error pipe) is not counted, and
    // poll ignores negative entries.
    for (int open = (outFd >= 0) + (errFd >= 0); open > 0;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up without POLLIN also counts as ready: the read then returns what is left,
            // and at last 0, which closes the pipe here.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            into[i]->append(buffer, static_cast<size_t>(got));
        }
    }
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty()) throw std::invalid_argument("runProgram: no program");
    // Given bytes come from a regular file, as a redirection would give them.
    std::optional<ScratchDirectory> inputHolder;
    // The holder declared above must outlive the child: its destructor removes the input file.
    std::string inputPath = options.inputFile.empty() ? "/dev/null" : options.inputFile;
    if (options.input) {
        inputHolder.emplace();
        inputPath = *inputHolder / "input";
        writeFile(inputPath, *options.input);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends themselves out of the program; the copies dup2 makes on 1
    // and 2 do not inherit that flag and stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 ||
        (options.errorApart && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
        closeBoth(outPipe);
        throw std::runtime_error("runProgram: pipe failed");
    }
    pid_t child = ::fork();
    if (child < 0) {
        closeBoth(outPipe);
        closeBoth(errPipe);
        throw std::runtime_error("runProgram: fork failed");
    }
    if (child == 0) {
        int input = ::open(inputPath.c_str(), O_RDONLY);
        if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(outPipe[1], 1) < 0 ||
            ::dup2(options.errorApart ? errPipe[1] : outPipe[1], 2) < 0)
            ::_exit(126);
        // Cleared before the caller's entries are set, so that a test can still pass its own
        // COMSPEC or ZIPOPT.
        for (const char* name : {"ZIPOPT", "ZIP", "UNZIP", "UNZIPOPT", "ARJ_SW", "COMSPEC"})
            ::unsetenv(name);
        for (const auto& [name, value] : options.environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
        // Groups first, user last: after setuid the process no longer has the right to change its
        // groups. Input and directory were already opened with the test's own rights.
        if (options.asNobody &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    // While this process held a writing end, drain would never see the end of the pipe.
    if (errPipe[1] >= 0) ::close(errPipe[1]);
    ProgramRun run;
    // Drained before waiting: a child blocked on a full pipe would never end.
    drain(outPipe[0], errPipe[0], run.out, run.err);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit(3) gives 3, a death by signal 9 gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

ProgramRun runCommand(const std::vector<std::string>& argv, const std::string& directory) {
    return runProgram(argv, {.directory = directory});
}

std::string shellQuoted(const std::string& word) {
    // Inside single quotes nothing is special but the quote itself, which is closed, escaped
    // and opened again.
    std::string quoted = "'";
    // The word it's becomes 'it'\''s'; an empty word becomes '' and still counts as a word.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

size_t occurrences(std::string_view text, std::string_view part) {
    size_t count = 0;
    // The search goes on one character after the last hit, not after its end: "aa" is found 3
    // times in "aaaa".
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

HeldInterpreter::HeldInterpreter(const std::string& directory, const std::string& bundled)
    : script_(directory + "/held-interpreter"),
      holding_(directory + "/held-interpreter.holding"),
      go_(directory + "/held-interpreter.go") {
    // Marks left by an earlier interpreter in the same directory would report a wait that is not
    // there, or let the first line through at once.
    std::filesystem::remove(holding_);
    std::filesystem::remove(go_);
    writeFile(script_,
              "#!/bin/sh\n"
              "case \"$1\" in\n"
              "*ARJ*|*PKZIP*) if [ ! -e " +
                  shellQuoted(go_) + " ]; then : > " + shellQuoted(holding_) + "; while [ ! -e " +
                  shellQuoted(go_) +
                  " ]; do sleep 0.01; done; fi ;;\n"
                  "esac\n"
                  "exec " +
                  shellQuoted(bundled) + " \"$@\"\n");
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
}

bool HeldInterpreter::holding() const {
    return exists(holding_);
}

void HeldInterpreter::release() {
    writeFile(go_, "");
}

std::vector<std::string> programEnvironment(const std::string& driveC) {
    // Each run's kept aliases beside its drive C:, so that no run's count of file operations
    // depends on another's.
    std::string state = std::filesystem::path(driveC).parent_path() / "state";
    // This is the complete list, not additions to the current environment; a variable that is not
    // set here is left out rather than passed empty.
    std::vector<std::string> environment = {"TERM=xterm", "VORN_DRIVE_C=" + driveC,
                                            "XDG_STATE_HOME=" + state};
    for (const char* name : {"PATH", "HOME", "TZ", "LANG"})
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    return environment;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\r\nb" gives "a" and "b<no CR LF>"; a final CR LF adds no empty line, and empty text gives
    // no lines.
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace vorn::testing
