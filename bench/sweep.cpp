// A VORNALL sweep of many small archives (half ZIP, half ARJ) in a terminal, set beside a shell
// loop that stamps the same files with Info-ZIP zip and Debian arj, and beside the floor: starting
// the same number of processes that the sweep starts (the interpreter and one archiver per
// archive) and doing nothing in them.
//
//   sweep BUILD_DIR [COUNT]
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void makeArchives(const std::string& buildDir, const std::string& directory, int count) {
    std::filesystem::remove_all(directory);
    auto made = vorn::testing::runCommand(
        {buildDir + "/tools/make_archives", "many", directory, std::to_string(count)});
    if (made.status != 0) {
        std::fprintf(stderr, "make_archives failed: %s\n", made.out.c_str());
        std::exit(1);
    }
}

double spawnFloor(int processes) {
    const char* argv[] = {"/bin/true", nullptr};
    auto start = Clock::now();
    for (int i = 0; i < processes; ++i) {
        pid_t pid;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            std::exit(1);
        int status;
        waitpid(pid, &status, 0);
    }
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
    vorn::testing::ScratchDirectory scratch;
    std::string files = scratch / "files";
    std::filesystem::create_directories(scratch / "drive_c/LOGO");
    std::string logo = scratch / "drive_c/LOGO/MYLOGO.DOC";
    vorn::testing::writeFile(logo, "A logo for the benchmark\r\nsecond line\r\n");

    makeArchives(buildDir, files, count);
    vorn::PtyOptions options;
    options.argv = {buildDir + "/bin/vornall"};
    options.environment = vorn::testing::programEnvironment(scratch / "drive_c");
    options.workingDirectory = files;
    auto start = Clock::now();
    vorn::PtySession session(options);
    vorn::ExitStatus status = session.waitExit(std::chrono::minutes(30));
    double sweep = millisecondsSince(start);
    if (!status.exited || status.code != 0) {
        std::fprintf(stderr, "vornall did not end normally\n%s\n", session.screen().dump().c_str());
        return 1;
    }

    makeArchives(buildDir, files, count);
    start = Clock::now();
    auto loop = vorn::testing::runCommand(
        {"sh", "-c",
         "for f in *.ZIP; do zip -q -o -z \"$f\" < \"$1\"; done; "
         "for f in *.ARJ; do arj c \"$f\" -s -z\"$1\" -+ -y > /dev/null; done",
         "sweep", logo},
        files);
    double shellLoop = millisecondsSince(start);
    if (loop.status != 0) std::fprintf(stderr, "shell loop: %s\n", loop.out.c_str());

    double floor = spawnFloor(2 * count + 1);
    std::printf("archives                    %d\n", count);
    std::printf("vornall sweep               %.0f ms (%.2f ms per archive)\n", sweep,
                sweep / count);
    std::printf("zip -z / arj c -z loop      %.0f ms\n", shellLoop);
    std::printf("floor: %d process starts  %.0f ms\n", 2 * count + 1, floor);
    std::printf("sweep / floor               %.2f (goal: at most 1.5)\n", sweep / floor);
    return 0;
}
