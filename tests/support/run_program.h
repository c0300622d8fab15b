// Running a program as a test does: no shell, a known environment, and everything it wrote and
// how it ended collected.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::testing {

struct RunOptions {
    std::string directory{};  // where it runs; empty: here
    /// Standard input: these bytes (from a regular file), else `inputFile`, else /dev/null.
    std::optional<std::string> input{};
    std::string inputFile{};
    /// Set on top of this process's environment, which has the archivers' option variables
    /// (ZIPOPT, ZIP, UNZIP, UNZIPOPT, ARJ_SW) and COMSPEC cleared.
    std::map<std::string, std::string> environment{};
    /// Standard error into `err`; otherwise it goes into `out` with standard output.
    bool errorApart = false;
    /// Run as nobody (uid and gid 65534, no groups); needs root.
    bool asNobody = false;
};

struct ProgramRun {
    int status = -1;  // exit status, or 128 + signal; 126 when it could not be set up, 127
                      // when it could not be started
    std::string out;  // standard output (and standard error unless kept apart)
    std::string err;
};

/// Runs argv (argv[0] searched in PATH when it has no '/') and waits until it has ended and
/// everything it started has closed its output.
ProgramRun runProgram(const std::vector<std::string>& argv, const RunOptions& options = {});
/// The same in `directory`, standard output and error together.
ProgramRun runCommand(const std::vector<std::string>& argv, const std::string& directory = "");

/// `word` as one word of a /bin/sh command line, whatever it holds (blanks, quotes, `$`): a
/// path of a clone under "it's a dir" stays one word.
std::string shellQuoted(const std::string& word);

/// How often `part` stands in `text`, overlapping ones counted too.
size_t occurrences(std::string_view text, std::string_view part);

/// An interpreter for COMSPEC, in `directory`, that holds the first archiver command line (ARJ
/// or PKZIP) after it is made, until released, so that a test sees the screen of the archive in
/// hand; then it, and every other line at once, runs with the interpreter `bundled`.
class HeldInterpreter {
public:
    HeldInterpreter(const std::string& directory, const std::string& bundled);
    /// The environment entry that makes the programs use it.
    std::string comspec() const { return "COMSPEC=" + script_; }
    /// The first archiver line has come and waits.
    bool holding() const;
    void release();

private:
    std::string script_;
    std::string holding_;
    std::string go_;
};

/// The environment a program under test runs in: this process's PATH, HOME, TZ and LANG,
/// TERM=xterm, VORN_DRIVE_C = `driveC`, no COMSPEC and no archiver options.
std::vector<std::string> programEnvironment(const std::string& driveC);

/// The lines of a DOS program's output, each without its CR LF; a last line without one is
/// marked "<no CR LF>".
std::vector<std::string> linesOf(const std::string& text);

}  // namespace vorn::testing
