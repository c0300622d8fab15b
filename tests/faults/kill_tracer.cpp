// Runs a program and every process it starts under ptrace, and kills with SIGKILL at one chosen
// instant: right before or right after a system call that can change a file or start or end a
// process. Between two such calls nothing on disk changes, so these instants are all the states
// a kill can leave behind, and the same index always names the same instant: a seeded choice of
// index reproduces a kill exactly, where a timer would not.
//
//   kill_tracer REPORT INDEX one|all|run=COMMAND -- PROGRAM ARGUMENTS...
//
// INDEX -1 kills nothing and only counts the instants. "one" kills the process at the instant
// (the others go on), "all" kills every traced process at once, "run=COMMAND" kills nothing but
// runs COMMAND with /bin/sh while the traced processes wait: a change to the directory, or a
// signal, at an exact point of a sweep ($TRACED_PROGRAM holds the program's process id).
// A process that has started a child is held stopped until that child has ended, so that no
// two traced processes ever run at once and the order of the instants does not depend on the
// scheduler (the sweep's processes only ever wait for their children anyway).
//
// REPORT receives
//   instants N
//   killed PROGRAM SYSCALL before|after      (or "killed none"; for run=, the instant it ran at)
//   at I PROGRAM SYSCALL before|after        (one line for every instant I)
//   directory-reads PROGRAM DIRECTORY N      (getdents calls, for each directory any program read)
// The tracer's exit status is the program's, or 128 + signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Calls that change a file or a directory; a kill on either side of one of them leaves a
// different state behind.
const std::set<long> kFileCalls = {
    SYS_write,     SYS_pwrite64,        SYS_writev,   SYS_pwritev, SYS_ftruncate,
    SYS_truncate,  SYS_fdatasync,       SYS_fsync,    SYS_rename,  SYS_renameat,
    SYS_renameat2, SYS_copy_file_range, SYS_sendfile, SYS_unlink,  SYS_unlinkat,
    SYS_open,      SYS_openat,          SYS_fchmod,   SYS_fchown,  SYS_utimensat,
    SYS_close,     SYS_fallocate,       SYS_link,     SYS_linkat,  SYS_mkdir};
// Calls that start, wait for or replace a process: kills between the steps of a sweep.
const std::set<long> kProcessCalls = {SYS_execve, SYS_wait4, SYS_waitid,
                                      SYS_clone,  SYS_vfork, SYS_fork};
// The programs in which a file call counts: the stand-ins, and the programs that run them inside
// themselves. Everything else would only add instants that leave nothing different on disk.
const std::set<std::string> kFileChangers = {"arj",     "pkzip",   "command",
                                             "vornall", "vornark", "vornpak"};

struct Tracee {
    std::string program;
    pid_t parent = 0;           // the traced process that started it, while it waits for it
    bool firstStopSeen = true;  // false until the stop a new process makes before it runs
    bool held = false;          // stopped until its child has ended
    int heldSignal = 0;         // the signal to deliver when it goes on
};

std::string programOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(pid));
    char target[4096];
    ssize_t length = ::readlink(path, target, sizeof target - 1);
    if (length <= 0) return "?";
    std::string name(target, static_cast<size_t>(length));
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

const char* syscallName(long number) {
    switch (number) {
        case SYS_write:
            return "write";
        case SYS_pwrite64:
            return "pwrite64";
        case SYS_ftruncate:
            return "ftruncate";
        case SYS_fdatasync:
            return "fdatasync";
        case SYS_fsync:
            return "fsync";
        case SYS_rename:
            return "rename";
        case SYS_renameat:
            return "renameat";
        case SYS_renameat2:
            return "renameat2";
        case SYS_copy_file_range:
            return "copy_file_range";
        case SYS_unlink:
            return "unlink";
        case SYS_unlinkat:
            return "unlinkat";
        case SYS_openat:
            return "openat";
        case SYS_open:
            return "open";
        case SYS_fchmod:
            return "fchmod";
        case SYS_fchown:
            return "fchown";
        case SYS_utimensat:
            return "utimensat";
        case SYS_close:
            return "close";
        case SYS_linkat:
            return "linkat";
        case SYS_execve:
            return "execve";
        case SYS_wait4:
            return "wait4";
        case SYS_waitid:
            return "waitid";
        case SYS_clone:
            return "clone";
        case SYS_vfork:
            return "vfork";
        default:
            return "other";
    }
}

// What the descriptor `fd` of process `pid` is open on.
std::string pathOf(pid_t pid, int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/fd/%d", static_cast<int>(pid), fd);
    char target[4096];
    ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length <= 0 ? "?" : std::string(target, static_cast<size_t>(length));
}

// Reading a directory changes nothing, so it is no instant; it is only counted.
bool isDirectoryRead(long number) {
#ifdef SYS_getdents
    if (number == SYS_getdents) return true;
#endif
    return number == SYS_getdents64;
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: kill_tracer REPORT INDEX one|all -- PROGRAM ARGUMENTS...\n");
    std::exit(125);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || std::strcmp(argv[4], "--") != 0) usage();
    const char* reportPath = argv[1];
    const long killAt = std::strtol(argv[2], nullptr, 10);
    const bool killAll = std::strcmp(argv[3], "all") == 0;
    const bool runCommand = std::strncmp(argv[3], "run=", 4) == 0;
    if (!killAll && !runCommand && std::strcmp(argv[3], "one") != 0) usage();

    pid_t child = ::fork();
    if (child < 0) return 125;
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        ::execvp(argv[5], argv + 5);
        std::perror(argv[5]);
        _exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return 125;
    long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                   PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, options) != 0) {
        std::perror("kill_tracer: ptrace");
        ::kill(child, SIGKILL);
        return 125;
    }
    std::map<pid_t, Tracee> tracees{{child, {programOf(child)}}};
    ::setenv("TRACED_PROGRAM", std::to_string(child).c_str(), 1);
    ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);

    long instants = 0;
    std::string killed = "none";
    std::vector<std::string> seen;
    std::map<std::pair<std::string, std::string>, long> directoryReads;
    std::set<pid_t> ended;
    int childStatus = 125;

    auto hasLiveChild = [&tracees](pid_t parent) {
        for (const auto& [pid, tracee] : tracees)
            if (tracee.parent == parent) return true;
        return false;
    };
    // Lets a process go on to its next stop, unless a child of its own still runs.
    auto resume = [&](pid_t pid, int signal) {
        Tracee& tracee = tracees[pid];
        if (hasLiveChild(pid)) {
            tracee.held = true;
            tracee.heldSignal = signal;
            return;
        }
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, signal);
    };

    while (!tracees.empty()) {
        pid_t pid = ::waitpid(-1, &status, __WALL);
        if (pid < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (pid == child)
                childStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            auto gone = tracees.find(pid);
            pid_t parent = gone == tracees.end() ? 0 : gone->second.parent;
            if (gone != tracees.end()) tracees.erase(gone);
            ended.insert(pid);
            auto waiting = tracees.find(parent);
            if (waiting != tracees.end() && waiting->second.held && !hasLiveChild(parent)) {
                waiting->second.held = false;
                ::ptrace(PTRACE_SYSCALL, parent, nullptr, waiting->second.heldSignal);
            }
            continue;
        }
        if (!WIFSTOPPED(status)) continue;
        auto found = tracees.find(pid);
        if (found == tracees.end()) {
            // A new process, stopped before its first instruction, ahead of its parent's event.
            tracees[pid] = {programOf(pid)};
            ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
            continue;
        }
        if (!found->second.firstStopSeen) {
            // The same stop, after the parent's event announced the process.
            found->second.firstStopSeen = true;
            found->second.program = programOf(pid);
            ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
            continue;
        }
        int signal = WSTOPSIG(status);
        int event = status >> 16;
        int deliver = 0;
        if (signal == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
            static std::map<pid_t, long> pending;
            long number = -1;
            bool before = info.op == PTRACE_SYSCALL_INFO_ENTRY;
            if (before) {
                number = static_cast<long>(info.entry.nr);
                pending[pid] = number;
            } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
                number = pending.count(pid) ? pending[pid] : -1;
            }
            const std::string& program = found->second.program;
            if (before && isDirectoryRead(number))
                ++directoryReads[{program, pathOf(pid, static_cast<int>(info.entry.args[0]))}];
            bool counts = kProcessCalls.count(number) ||
                          (kFileChangers.count(program) && kFileCalls.count(number));
            if (counts) {
                std::string instant =
                    program + " " + syscallName(number) + (before ? " before" : " after");
                seen.push_back(instant);
                if (instants == killAt) {
                    killed = instant;
                    if (runCommand) {
                        if (std::system(argv[3] + 4) != 0)
                            std::fprintf(stderr, "kill_tracer: %s failed\n", argv[3] + 4);
                    } else if (killAll) {
                        for (auto& [other, tracee] : tracees) ::kill(other, SIGKILL);
                    } else {
                        ::kill(pid, SIGKILL);
                    }
                }
                ++instants;
            }
        } else if (signal == SIGTRAP && event == PTRACE_EVENT_EXEC) {
            found->second.program = programOf(pid);
        } else if (signal == SIGTRAP &&
                   (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK)) {
            // A new process: its parent waits here until it has ended. (Threads, announced by
            // PTRACE_EVENT_CLONE, run alongside.)
            unsigned long announced = 0;
            ::ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &announced);
            auto born = static_cast<pid_t>(announced);
            if (!ended.count(born)) {
                auto [entry, isNew] = tracees.try_emplace(born);
                if (isNew) entry->second.firstStopSeen = false;
                entry->second.parent = pid;
            }
        } else if (signal == SIGTRAP && event != 0) {
            // Clone events: the new thread reports itself on its own.
        } else {
            deliver = signal;
        }
        resume(pid, deliver);
    }

    if (FILE* report = std::fopen(reportPath, "w")) {
        std::fprintf(report, "instants %ld\nkilled %s\n", instants, killed.c_str());
        for (size_t at = 0; at < seen.size(); ++at)
            std::fprintf(report, "at %zu %s\n", at, seen[at].c_str());
        for (const auto& [read, count] : directoryReads)
            std::fprintf(report, "directory-reads %s %s %ld\n", read.first.c_str(),
                         read.second.c_str(), count);
        std::fclose(report);
    }
    return childStatus;
}
