/*
 * Runs outside archive tools on a file and turns their output or exit status into an archive
 * comment or a verdict. The comment readers check the exit status and cut the comment out of the
 * printed text; a failed run goes through one helper that records a test failure and returns a
 * marker string. The verdict functions pass on the exit status or compare it with 0. Both arj
 * calls work on a copy made for that call.
 */
#include "tests/support/archive_readers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace vorn::testing {

namespace {

const std::string debianArj = "/usr/bin/arj";

// What a failed reading returns: never equal to a comment a test expects.
std::string unreadable(const std::string& reader, const std::string& path, const ProgramRun& run) {
    // ADD_FAILURE does not leave the function, so the caller still needs a value to return.
    ADD_FAILURE() << reader << " cannot read " << path << " (exit status " << run.status << "):\n"
                  << run.out << run.err;
    return "<" + reader + " failed>";
}

// Debian's arj reads a copy of the archive under a plain name.
class PlainArjCopy {
public:
    explicit PlainArjCopy(const std::string& path) {
        std::filesystem::copy_file(path, directory_ / "A.ARJ");
    }
    std::string path() const { return directory_ / "A.ARJ"; }

private:
    ScratchDirectory directory_;
};

}  // namespace

std::string zipComment(const std::string& path) {
    ProgramRun run = runProgram({"python3", "-c",
                                 "import sys, zipfile\n"
                                 "z = zipfile.ZipFile(sys.argv[1])\n"
                                 "bad = z.testzip()\n"
                                 "assert bad is None, bad\n"
                                 "assert z.infolist(), 'no entries'\n"
                                 "sys.stdout.buffer.write(z.comment)\n",
                                 path},
                                {.errorApart = true});
    if (run.status != 0) return unreadable("Python's zipfile", path, run);
    return run.out;
}

int unzipTestStatus(const std::string& path) {
    return runCommand({"unzip", "-tq", path}).status;
}

std::string arjListedComment(const std::string& path) {
    PlainArjCopy copy(path);
    ProgramRun listed = runCommand({debianArj, "l", copy.path(), "-+"});
    size_t created = listed.out.find("Archive created:");
    // A failed search hands npos on to the next position, so the single test of `to` below covers
    // all three searches.
    size_t from = created == std::string::npos ? created : listed.out.find('\n', created);
    size_t to = from == std::string::npos ? from : listed.out.find("Filename ", from);
    if (listed.status != 0 || to == std::string::npos) return unreadable("arj l", path, listed);
    return listed.out.substr(from + 1, to - from - 1);
}

bool arjTests(const std::string& path) {
    PlainArjCopy copy(path);
    return runCommand({debianArj, "t", copy.path(), "-+"}).status == 0;
}

std::string sevenZipComment(const std::string& path) {
    ProgramRun listed = runCommand({"7z", "l", "-slt", path});
    if (listed.status != 0) return unreadable("7z l", path, listed);
    size_t comment = listed.out.find("Comment = \n{\n");
    if (comment == std::string::npos) return "";
    // The marker is 13 characters long. Searching from its last newline also finds an empty
    // comment: "{\n}\n" gives to = from - 1 and returns "". For "hi\n}\n", to is from + 2 and the
    // result is "hi\n", line end included.
    size_t from = comment + 13;
    size_t to = listed.out.find("\n}\n", from - 1);
    return to < from ? "" : listed.out.substr(from, to + 1 - from);
}

bool sevenZipTests(const std::string& path) {
    return runCommand({"7z", "t", path}).status == 0;
}

}  // namespace vorn::testing
