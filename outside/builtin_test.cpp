// The bundled archivers run inside the interpreter: a command line that names one must give the
// same archive, the same messages on the same descriptors and the same exit status as the
// stand-in run as a program of its own with the same input and output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_readers.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"
#include "tools/fixture_arj.h"
#include "tools/fixture_zip.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

const std::string kLibexec = VORN_LIBEXEC_DIR;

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
        testing::ProgramRun outcome[2];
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
            testing::RunOptions options;
            options.directory = work.path();
            options.inputFile = input;
            options.errorApart = true;
            outcome[builtIn] = testing::runProgram(argv, options);
            // Messages name the real place of a file; the two runs have directories of their own.
            for (std::string* text : {&outcome[builtIn].out, &outcome[builtIn].err})
                for (size_t at; (at = text->find(work.path())) != std::string::npos;)
                    text->replace(at, work.path().size(), "WORK");
            // The stand-in's output in the file the line names, as the redirection makes it.
            if (*c.output && !builtIn) {
                testing::writeFile(work / c.output, outcome[builtIn].out);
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
            EXPECT_EQ(testing::namesIn(work.path()).size(), 4u + (*c.output ? 1 : 0));
        }
        EXPECT_EQ(outcome[1].status, outcome[0].status);
        EXPECT_EQ(outcome[1].out, outcome[0].out);
        EXPECT_EQ(outcome[1].err, outcome[0].err);
        EXPECT_EQ(result[1], result[0]);
    }
}

}  // namespace
}  // namespace vorn
