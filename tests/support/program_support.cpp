/*
 * Gives tests temporary directories, whole-file reads and writes, and a fork-and-exec runner that
 * collects a command's output and status. The two comment readers start their tool through
 * runCommand and pick the comment out of the merged output. When that output is unusable they
 * return text starting with "<unreadable: ", whereas a failed file write, directory creation, pipe
 * or fork throws.
 */
#include "tests/support/program_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vorn::testing {

ScratchDirectory::ScratchDirectory() {
    std::string pattern = std::filesystem::temp_directory_path() / "vorn-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

bool exists(const std::string& path) {
    std::error_code ignored;
    // symlink_status does not follow a link, so a dangling symbolic link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& directory) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        for (const char* name : {"ZIPOPT", "ZIP", "UNZIP", "UNZIPOPT", "ARJ_SW"}) unsetenv(name);
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Without this close the parent would hold a write end itself and read would never report end
    // of file. The output is drained before waitpid, since a child blocked on a full pipe could
    // not exit.
    close(pipeFds[1]);
    CommandResult result;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by signal 9 gives 137. The child code above uses 126 for a failed chdir and
    // 127 for a failed exec.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::vector<std::string> programEnvironment(const std::string& driveC) {
    std::vector<std::string> environment = {"TERM=xterm", "VORN_DRIVE_C=" + driveC};
    // Names unset in this process are left out rather than passed on as empty.
    for (const char* name : {"PATH", "HOME", "TZ", "LANG"})
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    return environment;
}

std::string zipComment(const std::string& path) {
    CommandResult result = runCommand(
        {"python3", "-c",
         "import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).comment)",
         path});
    if (result.status != 0) return "<unreadable: " + result.output + ">";
    return result.output;
}

std::string arjListedComment(const std::string& path) {
    CommandResult result = runCommand({"/usr/bin/arj", "l", path, "-+"});
    size_t created = result.output.find("Archive created:");
    if (created == std::string::npos) return "<unreadable: " + result.output + ">";
    size_t start = result.output.find('\n', created) + 1;
    size_t header = result.output.find("Filename", start);
    return result.output.substr(start,
                                header == std::string::npos ? std::string::npos : header - start);
}

}  // namespace vorn::testing
