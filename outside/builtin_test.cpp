// The bundled archivers run inside the interpreter: a command line that names one must give the
// same archive, the same messages on the same descriptors and the same exit status as the
// stand-in run as a program of its own with the same input and output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_support.h"
#include "tools/fixture_arj.h"
#include "tools/fixture_zip.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

const std::string kLibexec = VORN_LIBEXEC_DIR;

struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

/// Runs argv in `directory` with standard input from `input` (or /dev/null).
Outcome run(const std::vector<std::string>& argv, const std::string& directory,
            const std::string& input) {
    testing::ScratchDirectory capture;
    std::string outPath = capture / "out", errPath = capture / "err";
    pid_t child = ::fork();
    if (child == 0) {
        int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::chdir(directory.c_str()) != 0) ::_exit(250);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::unsetenv("ARJ_SW");
        std::vector<char*> pointers;
        for (const std::string& word : argv) pointers.push_back(const_cast<char*>(word.c_str()));
        pointers.push_back(nullptr);
        ::execv(pointers[0], pointers.data());
        ::_exit(251);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = testing::readFile(outPath);
    outcome.err = testing::readFile(errPath);
    return outcome;
}

std::string zipFixture() {
    fixtures::ZipFixtureOptions options;
    options.comment = "OLD\r\n";
    return fixtures::makeZipArchive({{"ONE.TXT", "first\r\n"}}, options);
}

std::string arjFixture() {
    fixtures::ArjFixtureOptions options;
    options.comment = "OLD\n";
    return fixtures::makeArjArchive({{"ONE.TXT", "first\r\n"}}, options);
}

TEST(BuiltInArchivers, GiveWhatTheStandInsGiveAsPrograms) {
    struct Case {
        const char* line;               // for the interpreter
        std::vector<std::string> argv;  // the same, for the stand-in itself
        const char* input;              // standard input of the stand-in run
        const char* output;             // standard output of the stand-in run, "" for a pipe
    };
    const Case cases[] = {
        {"PKZIP -o -z -q A <LOGO.DOC", {"pkzip", "-o", "-z", "-q", "A"}, "LOGO.DOC", ""},
        {"pkzip.exe -z a.zip < logo.doc", {"pkzip", "-z", "a.zip"}, "LOGO.DOC", ""},
        {"PKZIP -z A <LOGO.DOC >OUT.TXT", {"pkzip", "-z", "A"}, "LOGO.DOC", "OUT.TXT"},
        {"PKZIP -z NOPE <LOGO.DOC", {"pkzip", "-z", "NOPE"}, "LOGO.DOC", ""},
        {"PKZIP -o A <LOGO.DOC", {"pkzip", "-o", "A"}, "LOGO.DOC", ""},
        {"PKZIP -z A <BIG.DOC", {"pkzip", "-z", "A"}, "BIG.DOC", ""},
        {"PKZIP -z A", {"pkzip", "-z", "A"}, "", ""},
        {"ARJ C -S -zLOGO.DOC B", {"arj", "C", "-S", "-zLOGO.DOC", "B"}, "", ""},
        {"arj c b.arj -zlogo.doc >>OUT.TXT", {"arj", "c", "b.arj", "-zlogo.doc"}, "", "OUT.TXT"},
        {"ARJ C -zNOLOGO.DOC B", {"arj", "C", "-zNOLOGO.DOC", "B"}, "", ""},
        {"ARJ X B", {"arj", "X", "B"}, "", ""},
        {"ARJ C -zLOGO.DOC NOPE", {"arj", "C", "-zLOGO.DOC", "NOPE"}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string result[2];
        Outcome outcome[2];
        for (int builtIn = 0; builtIn < 2; ++builtIn) {
            testing::ScratchDirectory work;
            testing::writeFile(work / "A.ZIP", zipFixture());
            testing::writeFile(work / "B.ARJ", arjFixture());
            testing::writeFile(work / "LOGO.DOC", "NEW LOGO\r\nline two\r\n");
            testing::writeFile(work / "BIG.DOC", std::string(70000, 'x'));
            std::vector<std::string> argv;
            std::string input;
            if (builtIn) {
                argv = {kLibexec + "/command", std::string("/C ") + c.line};
            } else {
                argv = c.argv;
                argv[0] = kLibexec + "/" + argv[0];
                if (*c.input) input = work / c.input;
            }
            outcome[builtIn] = run(argv, work.path(), input);
            // The stand-in's output in the file the line names, as the redirection makes it.
            if (*c.output && !builtIn) {
                std::ofstream(work / c.output, std::ios::binary) << outcome[builtIn].out;
                outcome[builtIn].out.clear();
            }
            // An ARJ stamp dates its header, so the two runs may differ there: compare what the
            // reader lists instead.
            std::string arj = testing::readFile(work / "B.ARJ");
            result[builtIn] =
                "A.ZIP:" + testing::readFile(work / "A.ZIP") + "\nB.ARJ:" +
                (arj == arjFixture() ? std::string("unchanged")
                                     : testing::arjListedComment(work / "B.ARJ")) +
                "\nOUT.TXT:" +
                (fs::exists(work / "OUT.TXT") ? testing::readFile(work / "OUT.TXT") : "none");
            // No file but the archives, the logos and the redirection's is left behind.
            int files = 0;
            for (const auto& entry : fs::directory_iterator(work.path())) {
                (void)entry;
                ++files;
            }
            EXPECT_EQ(files, 4 + (*c.output ? 1 : 0));
        }
        EXPECT_EQ(outcome[1].status, outcome[0].status);
        EXPECT_EQ(outcome[1].out, outcome[0].out);
        EXPECT_EQ(outcome[1].err, outcome[0].err);
        EXPECT_EQ(result[1], result[0]);
    }
}

}  // namespace
}  // namespace vorn
