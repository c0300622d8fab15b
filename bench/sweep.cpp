// A VORNALL sweep of many small archives (half ZIP, half ARJ) in a terminal, in one run beside:
//   - the shell loop of Info-ZIP zip and Debian arj over the same files, as it is and made as
//     durable as our stamps are (`sync "$f" .` after each stamp);
//   - the floor: one start of a do-nothing program per archive, plus the durable work of a
//     stamp (one synced write for a ZIP; a synced copy renamed over the archive and a synced
//     directory for an ARJ);
//   - VORNALL's own share per archive: the sweep with a do-nothing interpreter, less that
//     interpreter's start;
//   - the same sweep over a slow link: every answer of the terminal 50 ms late, as over SSH to
//     a server far away.
// The fixtures are made afresh and flushed to disk before every timed run, so that no run pays
// for writing back files it did not write. The work directory is under $TMPDIR.
//
//   sweep BUILD_DIR [COUNT...]          (by default 100 1,000 5,000 20,000 and 50,000 archives)
//   sweep --linking BUILD_DIR [COUNT...] only the sweep, with COMSPEC unset (the interpreter
//                                       inside VORNALL) and set to the bundled interpreter (a
//                                       process per archive), 7 runs of each, interleaved: how
//                                       the programs' linking weighs on a sweep
#include <fcntl.h>
#include <linux/magic.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The slow link's delay of every answer of the terminal.
constexpr std::chrono::milliseconds kLinkDelay{50};

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "sweep: %s\n", why.c_str());
    std::exit(1);
}

// Everything written so far in the file system of `directory` reaches the disk.
void flush(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) die("cannot flush " + directory);
    ::close(fd);
}

void makeArchives(const std::string& buildDir, const std::string& directory, int count) {
    std::filesystem::remove_all(directory);
    auto made = vorn::testing::runCommand(
        {buildDir + "/tools/make_archives", "many", directory, std::to_string(count)});
    if (made.status != 0) die("make_archives failed: " + made.out);
    flush(directory);
}

std::vector<std::string> filesEnding(const std::string& directory, const std::string& suffix) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::string name = entry.path().string();
        if (name.size() > suffix.size() && name.ends_with(suffix)) found.push_back(name);
    }
    return found;
}

struct Sweep {
    double milliseconds = 0;
    long peakKilobytes = 0;  // the largest of every process of the sweep
};

// VORNALL in a terminal over `files`, in a process of its own so that its peak memory and that
// of everything it starts is all that is measured.
Sweep runSweep(const std::string& buildDir, const std::string& files, const std::string& driveC,
               const std::string& interpreter,
               std::chrono::milliseconds answerDelay = std::chrono::milliseconds(0)) {
    int report[2];
    if (::pipe(report) != 0) die("pipe");
    pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        vorn::PtyOptions options;
        options.argv = {buildDir + "/bin/vornall"};
        options.environment = vorn::testing::programEnvironment(driveC);
        if (!interpreter.empty()) options.environment->push_back("COMSPEC=" + interpreter);
        options.workingDirectory = files;
        options.answerDelay = answerDelay;
        Sweep sweep;
        auto start = Clock::now();
        {
            vorn::PtySession session(options);
            vorn::ExitStatus status = session.waitExit(std::chrono::minutes(30));
            sweep.milliseconds = millisecondsSince(start);
            if (!status.exited || status.code != 0) {
                std::fprintf(stderr, "vornall did not end normally\n%s\n",
                             session.screen().dump().c_str());
                ::_exit(1);
            }
        }
        struct rusage usage {};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        sweep.peakKilobytes = usage.ru_maxrss;
        ssize_t written = ::write(report[1], &sweep, sizeof sweep);
        ::_exit(written == sizeof sweep ? 0 : 1);
    }
    ::close(report[1]);
    Sweep sweep;
    ssize_t got = ::read(report[0], &sweep, sizeof sweep);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got != sizeof sweep || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die("the sweep failed");
    return sweep;
}

double shellLoop(const std::string& files, const std::string& logo, bool durable) {
    std::string after = durable ? " && sync \"$f\" ." : "";
    auto start = Clock::now();
    auto loop = vorn::testing::runCommand(
        {"sh", "-c",
         "for f in *.ZIP; do zip -q -o -z \"$f\" < \"$1\"" + after +
             "; done; "
             "for f in *.ARJ; do arj c \"$f\" -s -z\"$1\" -+ -y > /dev/null" +
             after + "; done",
         "sweep", logo},
        files);
    double elapsed = millisecondsSince(start);
    if (loop.status != 0) die("shell loop: " + loop.out);
    return elapsed;
}

double startMany(const std::string& program, int processes) {
    std::string line = "/C X";
    char* argv[] = {const_cast<char*>(program.c_str()), line.data(), nullptr};
    auto start = Clock::now();
    for (int i = 0; i < processes; ++i) {
        pid_t pid;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) die("spawn");
        int status;
        ::waitpid(pid, &status, 0);
    }
    return millisecondsSince(start);
}

// The durable work of the stamps alone: a ZIP's last byte written back in place and synced; an
// ARJ copied by the kernel to a synced file renamed over it, and the directory synced.
double durableWork(const std::string& files) {
    auto start = Clock::now();
    for (const std::string& path : filesEnding(files, ".ZIP")) {
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        off_t size = fd < 0 ? -1 : ::lseek(fd, 0, SEEK_END);
        char last = 0;
        if (size <= 0 || ::pread(fd, &last, 1, size - 1) != 1 ||
            ::pwrite(fd, &last, 1, size - 1) != 1 || ::fdatasync(fd) != 0)
            die("durable work on " + path);
        ::close(fd);
    }
    int directory = ::open(files.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& path : filesEnding(files, ".ARJ")) {
        std::string copy = files + "/.copy";
        int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int to = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        off_t size = from < 0 ? -1 : ::lseek(from, 0, SEEK_END);
        off_t copied = 0;
        while (size > 0 && to >= 0 && copied < size) {
            off_t at = copied;
            ssize_t done =
                ::copy_file_range(from, &at, to, nullptr, static_cast<size_t>(size - copied), 0);
            if (done <= 0) break;
            copied += done;
        }
        if (size <= 0 || copied != size || ::fsync(to) != 0 ||
            ::rename(copy.c_str(), path.c_str()) != 0 || ::fsync(directory) != 0)
            die("durable work on " + path + ": " + std::strerror(errno));
        ::close(from);
        ::close(to);
    }
    ::close(directory);
    return millisecondsSince(start);
}

struct Figures {
    int count = 0;
    double sweep = 0;
    double slowLink = 0;
    double idleSweep = 0;
    double plainLoop = 0;
    double durableLoop = 0;
    double starts = 0;
    double durable = 0;
    long peakKilobytes = 0;
};

Figures measure(const std::string& buildDir, const vorn::testing::ScratchDirectory& scratch,
                int count) {
    const std::string idle = buildDir + "/bench/idle_interpreter";
    const std::string files = scratch / "files";
    const std::string driveC = scratch / "drive_c";
    const std::string logo = driveC + "/LOGO/MYLOGO.DOC";
    Figures figures;
    figures.count = count;
    makeArchives(buildDir, files, count);
    Sweep sweep = runSweep(buildDir, files, driveC, "");
    figures.sweep = sweep.milliseconds;
    makeArchives(buildDir, files, count);
    figures.slowLink = runSweep(buildDir, files, driveC, "", kLinkDelay).milliseconds;
    makeArchives(buildDir, files, count);
    Sweep idleSweep = runSweep(buildDir, files, driveC, idle);
    figures.idleSweep = idleSweep.milliseconds;
    figures.peakKilobytes = std::max(sweep.peakKilobytes, idleSweep.peakKilobytes);
    makeArchives(buildDir, files, count);
    figures.plainLoop = shellLoop(files, logo, false);
    makeArchives(buildDir, files, count);
    figures.durableLoop = shellLoop(files, logo, true);
    makeArchives(buildDir, files, count);
    figures.starts = startMany(idle, count);
    figures.durable = durableWork(files);
    return figures;
}

// The sweep alone, with COMSPEC unset and set, runs interleaved so that both see the same load;
// the median of each.
int measureLinking(const std::string& buildDir, const std::vector<int>& counts) {
    vorn::testing::ScratchDirectory scratch;
    std::filesystem::create_directories(scratch / "drive_c/LOGO");
    vorn::testing::writeFile(scratch / "drive_c/LOGO/MYLOGO.DOC",
                             "A logo for the benchmark\r\nsecond line\r\n");
    const std::string files = scratch / "files";
    const std::string driveC = scratch / "drive_c";
    const std::string bundled = buildDir + "/libexec/vorn/command";
    std::printf("%6s %12s %10s %12s %10s   (ms, median of 7; per archive where marked)\n", "count",
                "no COMSPEC", "/arch", "COMSPEC set", "/arch");
    for (int count : counts) {
        std::vector<double> inside, outside;
        for (int run = 0; run < 7; ++run) {
            makeArchives(buildDir, files, count);
            inside.push_back(runSweep(buildDir, files, driveC, "").milliseconds);
            makeArchives(buildDir, files, count);
            outside.push_back(runSweep(buildDir, files, driveC, bundled).milliseconds);
        }
        std::sort(inside.begin(), inside.end());
        std::sort(outside.begin(), outside.end());
        std::printf("%6d %12.1f %10.3f %12.1f %10.3f\n", count, inside[3], inside[3] / count,
                    outside[3], outside[3] / count);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--linking") {
        std::vector<int> counts;
        for (int i = 3; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
        if (counts.empty()) counts = {100, 1000};
        return measureLinking(std::filesystem::absolute(argv[2]), counts);
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: sweep BUILD_DIR [COUNT...]\n");
        return 2;
    }
    std::string buildDir = std::filesystem::absolute(argv[1]);
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {100, 1000, 5000, 20000, 50000};
    vorn::testing::ScratchDirectory scratch;
    std::filesystem::create_directories(scratch / "drive_c/LOGO");
    vorn::testing::writeFile(scratch / "drive_c/LOGO/MYLOGO.DOC",
                             "A logo for the benchmark\r\nsecond line\r\n");
    struct statfs where {};
    ::statfs(scratch.path().c_str(), &where);
    bool onTmpfs = where.f_type == TMPFS_MAGIC;
    std::printf("on %s (%s); times in ms, per archive where marked\n", onTmpfs ? "tmpfs" : "a disk",
                scratch.path().c_str());
    std::printf("%6s %9s %8s %9s %9s %9s %8s %8s %8s %8s %9s %7s\n", "count", "vornall", "/arch",
                "plain", "durable", "floor", "start", "plain/v", "dura/v", "own", "50ms+",
                "peakKB");
    std::vector<Figures> all;
    for (int count : counts) {
        Figures f = measure(buildDir, scratch, count);
        all.push_back(f);
        std::printf("%6d %9.0f %8.3f %9.0f %9.0f %9.0f %8.3f %8.2f %8.2f %8.3f %9.0f %7ld\n",
                    f.count, f.sweep, f.sweep / f.count, f.plainLoop, f.durableLoop,
                    f.starts + f.durable, f.starts / f.count, f.plainLoop / f.sweep,
                    f.durableLoop / f.sweep, f.idleSweep / f.count - f.starts / f.count,
                    f.slowLink - f.sweep, f.peakKilobytes);
        std::fflush(stdout);
    }
    std::printf(
        "columns: vornall = the sweep; plain, durable = the shell loops; floor = one start of a "
        "do-nothing program per archive plus the durable work; start = one such start; "
        "plain/v, dura/v = loop / vornall; own = vornall's own share per archive (with an idle "
        "interpreter of its own, less its start); 50ms+ = what answers 50 ms late add\n");
    if (all.size() >= 2) {
        // Against 1,000 where it was measured: below that the run's fixed cost (the start, the
        // question, the listing) is most of what an archive costs.
        const Figures* base = &all.front();
        for (const Figures& f : all)
            if (f.count == 1000) base = &f;
        const Figures& last = all.back();
        std::printf("cost per archive at %d / at %d: %.2f (goal: at most 1.2)\n", last.count,
                    base->count, (last.sweep / last.count) / (base->sweep / base->count));
    }
    for (const Figures& f : all)
        if (f.count == 20000)
            std::printf("peak memory at 20000: %.1f MB (goal: under 4)\n",
                        static_cast<double>(f.peakKilobytes) / 1024);
    std::printf(
        "goals: tmpfs plain/v at least 3 at 1000; disk plain/v at least 1.5 and dura/v "
        "at least 3; 50ms+ at most 350 at 100\n");
    return 0;
}
