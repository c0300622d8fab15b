// What the whole-program tests share: scratch directories, files, running a command, and the
// environment the programs run in (drive C: inside the scratch directory, no COMSPEC).
#pragma once

#include <string>
#include <vector>

namespace vorn::testing {

/// A fresh directory, removed with everything in it when the object goes.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);
bool exists(const std::string& path);

struct CommandResult {
    int status = -1;     // exit status, or 128 + signal
    std::string output;  // standard output and standard error together
};
/// Runs argv (no shell) with standard input from /dev/null and the reader-option variables
/// (ZIPOPT, ZIP, UNZIP, UNZIPOPT, ARJ_SW) cleared.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& directory = "");

/// The environment a program under test runs in: this process's PATH and HOME, TERM=xterm,
/// VORN_DRIVE_C = `driveC`, no COMSPEC and no archiver options.
std::vector<std::string> programEnvironment(const std::string& driveC);

/// The archive comment of a ZIP file, byte for byte, as Python's zipfile reads it.
std::string zipComment(const std::string& path);
/// The comment of an ARJ archive, as Debian's arj lists it (between the "Archive created:" line
/// and the column header).
std::string arjListedComment(const std::string& path);

}  // namespace vorn::testing
