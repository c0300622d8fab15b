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
//   sweep BUILD_DIR [COUNT]
#include <fcntl.h>
#include <linux/magic.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sweep BUILD_DIR [COUNT]\n");
        return 2;
    }
    std::string buildDir = std::filesystem::absolute(argv[1]);
    int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    std::string idle = buildDir + "/bench/idle_interpreter";
    vorn::testing::ScratchDirectory scratch;
    std::string files = scratch / "files";
    std::string driveC = scratch / "drive_c";
    std::filesystem::create_directories(driveC + "/LOGO");
    std::string logo = driveC + "/LOGO/MYLOGO.DOC";
    vorn::testing::writeFile(logo, "A logo for the benchmark\r\nsecond line\r\n");
    struct statfs where {};
    ::statfs(scratch.path().c_str(), &where);
    bool onTmpfs = where.f_type == TMPFS_MAGIC;

    makeArchives(buildDir, files, count);
    Sweep sweep = runSweep(buildDir, files, driveC, "");
    makeArchives(buildDir, files, count);
    Sweep slowLink = runSweep(buildDir, files, driveC, "", kLinkDelay);
    makeArchives(buildDir, files, count);
    Sweep idleSweep = runSweep(buildDir, files, driveC, idle);
    makeArchives(buildDir, files, count);
    double plainLoop = shellLoop(files, logo, false);
    makeArchives(buildDir, files, count);
    double durableLoop = shellLoop(files, logo, true);
    makeArchives(buildDir, files, count);
    double starts = startMany(idle, count);
    double durable = durableWork(files);
    double floor = starts + durable;

    double loop = onTmpfs ? plainLoop : durableLoop;
    double ownShare = idleSweep.milliseconds / count - starts / count;
    std::printf("archives                          %d, on %s (%s)\n", count,
                onTmpfs ? "tmpfs" : "a disk", scratch.path().c_str());
    std::printf("vornall sweep                     %.0f ms (%.3f ms per archive)\n",
                sweep.milliseconds, sweep.milliseconds / count);
    std::printf(
        "vornall sweep, answers 50 ms late %.0f ms (%.0f ms more; goal for 100 archives: "
        "at most 350)\n",
        slowLink.milliseconds, slowLink.milliseconds - sweep.milliseconds);
    std::printf("zip -z / arj c -z loop            %.0f ms\n", plainLoop);
    std::printf("the same loop, durable            %.0f ms\n", durableLoop);
    std::printf("floor: %d starts + durable work   %.0f ms (%.0f + %.0f)\n", count, floor, starts,
                durable);
    std::printf("vornall with an idle interpreter  %.0f ms (%.3f ms per archive)\n",
                idleSweep.milliseconds, idleSweep.milliseconds / count);
    std::printf("idle interpreter start            %.3f ms\n", starts / count);
    std::printf("peak memory of any process        %ld KB\n",
                std::max(sweep.peakKilobytes, idleSweep.peakKilobytes));
    std::printf("%s loop / vornall               %.2f (goal: at least %s)\n",
                onTmpfs ? "plain  " : "durable", loop / sweep.milliseconds,
                onTmpfs ? "1.1" : "1.2");
    std::printf("vornall / floor                   %.2f\n", sweep.milliseconds / floor);
    std::printf("vornall's own share               %.3f ms per archive (goal: at most 0.5)\n",
                ownShare);
    return 0;
}
