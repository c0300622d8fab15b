// The outside programs' output on the PC screen, as a user meets it: drawn inside the 80x25
// screen at every terminal size, keys typed meanwhile kept out of sight for whoever reads them,
// and the terminal asked nothing after the start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "tests/support/archive_readers.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/vterm_screen.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

const std::string kLogo = "stamped\r\n";
constexpr std::string_view kCursorQuestion = "\x1b[6n";

// A shell line that fills the whole terminal with '#' before the program starts.
std::string filledThen(const std::string& program) {
    return "cols=$(stty size | cut -d' ' -f2); rows=$(stty size | cut -d' ' -f1); i=0; "
           "line=$(printf \"%${cols}s\" '' | tr ' ' '#'); printf '\\033[H'; "
           "while [ $i -lt $rows ]; do printf '%s' \"$line\"; i=$((i+1)); done; "
           "exec " +
           testing::shellQuoted(program);
}

class ScreenProgram : public ::testing::Test {
protected:
    ScreenProgram() {
        fs::create_directories(scratch / "drive_c/LOGO");
        fs::create_directories(files);
        testing::writeFile(scratch / "drive_c/LOGO/MYLOGO.DOC", kLogo);
    }

    void makeArchive(const std::string& name) {
        bool zip = name.ends_with(".ZIP") || name.ends_with(".zip");
        auto made = testing::runCommand({VORN_BUILD_DIR "/tools/make_archives", zip ? "zip" : "arj",
                                         files + "/" + name, "MEMBER.TXT=member"});
        ASSERT_EQ(made.status, 0) << made.out;
    }

    PtyOptions options(const std::string& program, std::vector<std::string> arguments = {}) {
        PtyOptions result;
        result.argv = {std::string(VORN_BIN_DIR "/") + program};
        for (auto& argument : arguments) result.argv.push_back(argument);
        result.environment = testing::programEnvironment(scratch / "drive_c");
        result.workingDirectory = files;
        return result;
    }

    // An interpreter that holds the first archiver's line until the test lets it go on.
    void interposeSlowInterpreter(PtyOptions& run) {
        held.emplace(scratch.path(), VORN_LIBEXEC_DIR "/command");
        run.environment->push_back(held->comspec());
    }

    // Waits until an archiver's line has begun; then `act`, then lets it go on.
    void whileAnArchiverRuns(PtySession& session, const std::function<void()>& act) {
        ASSERT_TRUE(session.waitUntil([&](const VTermScreen&) { return held->holding(); }))
            << session.screen().dump();
        act();
        session.pump(std::chrono::milliseconds(150));
        held->release();
    }

    ScratchDirectory scratch;
    std::string files = scratch / "files";
    std::optional<testing::HeldInterpreter> held;
};

// A missing logo makes both archivers say so at length, with its real place: their messages
// wrap at column 80 inside the PC screen, and nothing of the text that filled the terminal,
// nor anything else, is left outside the 80x25 area.
TEST_F(ScreenProgram, ArchiverMessagesStayInsideThePcScreenAtEverySize) {
    fs::remove(scratch / "drive_c/LOGO/MYLOGO.DOC");
    makeArchive("GAMMA.ARJ");
    const std::string arj = testing::readFile(files + "/GAMMA.ARJ");
    const std::string message = "arj: cannot open the logo file C:\\LOGO\\MYLOGO.DOC (" +
                                (scratch / "drive_c") +
                                "/LOGO/MYLOGO.DOC): not found; GAMMA.ARJ left as it was";
    ASSERT_GT(message.size(), 80u);
    struct Size {
        int columns, rows;
    };
    for (Size size : {Size{80, 25}, Size{80, 24}, Size{120, 40}}) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        PtyOptions run = options("vornall");
        run.argv = {"/bin/sh", "-c", filledThen(VORN_BIN_DIR "/vornall")};
        run.rows = size.rows;
        run.columns = size.columns;
        PtySession session(run);
        ExitStatus status = session.waitExit();
        ASSERT_TRUE(status.exited);
        const VTermScreen& screen = session.screen();
        // Rows 6 and 7 at the end; the line end after DONE! and the line on standard error
        // after the end have moved them up.
        int at = 0;
        for (int row = 1; row <= size.rows && at == 0; ++row)
            if (screen.rowText(row) == message.substr(0, 80)) at = row;
        ASSERT_GT(at, 0) << screen.dump();
        EXPECT_EQ(screen.rowText(at + 1), message.substr(80)) << screen.dump();
        EXPECT_EQ(screen.attribute(at, 1), 0x0F) << "the output area's bright white on black";
        int done = 0;
        for (int row = at; row <= size.rows && done == 0; ++row)
            if (screen.rowText(row) == "DONE!") done = row;
        ASSERT_GT(done, at) << screen.dump();
        // Up to the last screen's last row, and below what follows the end (the prompt's row and
        // the line on standard error), nothing outside 80x25 and nothing of the old text.
        for (int row = 1; row <= size.rows; ++row) {
            std::string text = screen.rowText(row);
            EXPECT_EQ(text.find('#'), std::string::npos) << "row " << row << ": " << text;
            if (row <= done) {
                EXPECT_LE(text.size(), 80u) << "row " << row << ": " << text;
            }
            if (row > std::max(done + 4, 25)) {
                EXPECT_EQ(text, "") << "row " << row;
            }
        }
        EXPECT_EQ(testing::readFile(files + "/GAMMA.ARJ"), arj);
    }
}

// Keys typed while an archiver runs show nowhere and stop the sweep before the next archive.
TEST_F(ScreenProgram, KeysTypedDuringAnArchiverStopVornallBeforeTheNextOne) {
    makeArchive("ALPHA.ZIP");
    makeArchive("BETA.ZIP");
    const std::string beta = testing::readFile(files + "/BETA.ZIP");
    PtyOptions run = options("vornall");
    interposeSlowInterpreter(run);
    PtySession session(run);
    whileAnArchiverRuns(session, [&] {
        session.type("Q\r");
        session.pump(std::chrono::milliseconds(150));
        EXPECT_FALSE(session.screen().contains("Q")) << session.screen().dump();
    });
    ExitStatus status = session.waitExit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    const VTermScreen& screen = session.screen();
    EXPECT_TRUE(screen.contains("USER ABORTED")) << screen.dump();
    EXPECT_FALSE(screen.contains("Q")) << screen.dump();
    EXPECT_EQ(testing::zipComment(files + "/ALPHA.ZIP"), kLogo);
    EXPECT_EQ(testing::readFile(files + "/BETA.ZIP"), beta) << "stopped before the next one";
}

// After VORNARK and VORNPAK, what was typed while their archiver ran is the shell's.
TEST_F(ScreenProgram, KeysTypedDuringTheArchiverWaitForTheShellAfterASingleStamper) {
    makeArchive("GAMMA.ARJ");
    makeArchive("ALPHA.ZIP");
    for (auto [program, archive] : {std::pair{"vornark", "GAMMA.ARJ"}, {"vornpak", "ALPHA.ZIP"}}) {
        SCOPED_TRACE(program);
        PtyOptions run = options(program);
        interposeSlowInterpreter(run);
        run.argv = {"/bin/sh", "-c",
                    testing::shellQuoted(std::string(VORN_BIN_DIR "/") + program) + " " + archive +
                        "; IFS= read -r line; echo \"got:$line.\""};
        PtySession session(run);
        whileAnArchiverRuns(session, [&] { session.type("hello\r"); });
        ExitStatus status = session.waitExit();
        ASSERT_TRUE(status.exited);
        const VTermScreen& screen = session.screen();
        EXPECT_TRUE(screen.contains("got:hello.")) << screen.dump();
        EXPECT_EQ(testing::occurrences(session.output(), "hello"), 1u)
            << "shown once, by the shell";
    }
}

// The start's question is the only one: a sweep of 200 archives asks as often as one of 2.
TEST_F(ScreenProgram, TheTerminalIsAskedOnceWhateverTheNumberOfArchives) {
    for (int count : {2, 200}) {
        SCOPED_TRACE(count);
        fs::remove_all(files);
        fs::create_directories(files);
        for (int i = 0; i < count; ++i)
            makeArchive("A" + std::to_string(1000 + i) + (i % 2 ? ".ARJ" : ".ZIP"));
        PtySession session(options("vornall"));
        ExitStatus status = session.waitExit();
        ASSERT_TRUE(status.exited);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(testing::occurrences(session.output(), kCursorQuestion), 1u);
        EXPECT_EQ(testing::zipComment(files + "/A1000.ZIP"), kLogo);
    }
}

// A terminal that answers at once owes nothing at the end: the end takes a few milliseconds.
// An end that waited for an answer already given would wait out the answer's full second.
TEST_F(ScreenProgram, TheEndWaitsForNoAnswerAlreadyGiven) {
    makeArchive("GAMMA.ARJ");
    PtySession session(options("vornark", {"GAMMA.ARJ"}));
    ASSERT_TRUE(session.waitForText("DONE")) << session.screen().dump();
    auto done = std::chrono::steady_clock::now();
    ExitStatus status = session.waitExit();
    auto end = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - done);
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_LT(end.count(), 700) << "the end waited " << end.count() << " ms";
}

// Without COMSPEC the bundled interpreter runs inside the program: the interpreter file is never
// started. With COMSPEC naming that very file it gets a process of its own. Both stamp alike and
// leave the same screen.
TEST_F(ScreenProgram, TheBundledInterpreterRunsInsideTheProgramUnlessComspecIsSet) {
    const std::string prefix = scratch / "prefix";
    fs::create_directories(prefix + "/bin");
    fs::create_directories(prefix + "/libexec/vorn");
    fs::create_directories(prefix + "/lib/vorn");
    fs::copy_file(VORN_BIN_DIR "/vornall", prefix + "/bin/vornall");
    fs::copy_file(VORN_PRIVATE_LIBRARY,
                  fs::path(prefix) / "lib/vorn" / fs::path(VORN_PRIVATE_LIBRARY).filename());
    for (const char* archiver : {"arj", "pkzip"})
        fs::copy_file(std::string(VORN_LIBEXEC_DIR "/") + archiver,
                      prefix + "/libexec/vorn/" + archiver);
    const std::string started = scratch / "started";
    const std::string interpreter = prefix + "/libexec/vorn/command";
    testing::writeFile(interpreter,
                       "#!/bin/sh\necho \"$1\" >> " + testing::shellQuoted(started) + "\nexec " +
                           testing::shellQuoted(VORN_LIBEXEC_DIR "/command") + " \"$@\"\n");
    fs::permissions(interpreter, fs::perms::owner_all);
    std::string screens[2];
    for (bool comspec : {false, true}) {
        SCOPED_TRACE(comspec ? "COMSPEC set" : "no COMSPEC");
        fs::remove_all(files);
        fs::create_directories(files);
        makeArchive("ALPHA.ZIP");
        makeArchive("BETA.ARJ");
        fs::remove(started);
        PtyOptions run = options("vornall");
        run.argv = {prefix + "/bin/vornall"};
        if (comspec) run.environment->push_back("COMSPEC=" + interpreter);
        PtySession session(run);
        ExitStatus status = session.waitExit();
        ASSERT_TRUE(status.exited);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(testing::zipComment(files + "/ALPHA.ZIP"), kLogo);
        EXPECT_EQ(testing::arjListedComment(files + "/BETA.ARJ"), "stamped\n");
        EXPECT_TRUE(session.screen().contains("arj: comment of BETA.ARJ set"))
            << session.screen().dump();
        if (comspec)
            EXPECT_EQ(testing::readFile(started),
                      "/C DIR *.* > WORK.WRK\n/C PKZIP -o -z -q ALPHA    <C:\\LOGO\\MYLOGO.DOC\n"
                      "/C ARJ C -S -zC:\\LOGO\\MYLOGO.DOC BETA    \n");
        else
            EXPECT_FALSE(testing::exists(started)) << "an interpreter process was started";
        screens[comspec] = session.screen().cellsAndCursor();
    }
    EXPECT_EQ(screens[0], screens[1]);
}

// An archiver the bundle does not carry, found on PATH, is started by the interpreter inside
// the program on the screen's terminal as by one of its own: what it writes is drawn while it
// runs, not when it ends. This one says it has begun, then waits for the test's word.
TEST_F(ScreenProgram, AnArchiverFromPathIsDrawnWhileItRunsWithoutComspec) {
    const std::string prefix = scratch / "prefix";
    fs::create_directories(prefix + "/bin");
    fs::create_directories(prefix + "/libexec/vorn");
    fs::create_directories(prefix + "/lib/vorn");
    fs::create_directories(scratch / "path");
    fs::copy_file(VORN_BIN_DIR "/vornpak", prefix + "/bin/vornpak");
    fs::copy_file(VORN_LIBEXEC_DIR "/command", prefix + "/libexec/vorn/command");
    fs::copy_file(VORN_PRIVATE_LIBRARY,
                  fs::path(prefix) / "lib/vorn" / fs::path(VORN_PRIVATE_LIBRARY).filename());
    const std::string go = scratch / "go";
    const std::string archiver = scratch / "path/pkzip";
    testing::writeFile(archiver,
                       "#!/bin/sh\necho 'outside archiver begun'\ni=0\n"
                       "while [ ! -e " +
                           testing::shellQuoted(go) +
                           " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                           "echo 'outside archiver ended' >&2\n");
    fs::permissions(archiver, fs::perms::owner_all);
    makeArchive("ALPHA.ZIP");
    PtyOptions run = options("vornpak", {"ALPHA.ZIP"});
    run.argv[0] = prefix + "/bin/vornpak";
    for (std::string& entry : *run.environment)
        if (entry.rfind("PATH=", 0) == 0)
            entry = "PATH=" + (scratch / "path") + ":" + entry.substr(5);
    PtySession session(run);
    bool drawnWhileRunning =
        session.waitForText("outside archiver begun", std::chrono::seconds(20));
    testing::writeFile(go, "");
    EXPECT_TRUE(drawnWhileRunning) << session.screen().dump();
    ExitStatus status = session.waitExit();
    ASSERT_TRUE(status.exited) << session.screen().dump();
    EXPECT_TRUE(session.screen().contains("outside archiver ended")) << session.screen().dump();
    const std::string shown = session.screen().dump();
    EXPECT_LT(shown.find("outside archiver begun"), shown.find("outside archiver ended"));
}

// Ctrl+C while a stamp waits for its archive (another program holds its lock) ends the stamp and
// nothing else: the archive stays as it was, and VORNPAK goes on to DONE, whether the bundled
// interpreter runs inside it or, with COMSPEC, as a process of its own.
TEST_F(ScreenProgram, CtrlCDuringAStampEndsTheStampAlone) {
    makeArchive("ALPHA.ZIP");
    const std::string before = testing::readFile(files + "/ALPHA.ZIP");
    for (bool comspec : {false, true}) {
        SCOPED_TRACE(comspec ? "COMSPEC set" : "no COMSPEC");
        int holder = ::open((files + "/ALPHA.ZIP").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        PtyOptions run = options("vornpak", {"ALPHA.ZIP"});
        if (comspec) run.environment->push_back("COMSPEC=" VORN_LIBEXEC_DIR "/command");
        PtySession session(run);
        ASSERT_TRUE(session.waitForText("Using Logo File")) << session.screen().dump();
        session.pump(std::chrono::milliseconds(300));
        auto typed = std::chrono::steady_clock::now();
        session.type("\x03");
        ExitStatus status = session.waitExit(std::chrono::seconds(20));
        auto took = std::chrono::steady_clock::now() - typed;
        ::close(holder);
        ASSERT_TRUE(status.exited) << session.screen().dump();
        EXPECT_EQ(status.code, 0);
        EXPECT_TRUE(session.screen().contains("DONE")) << session.screen().dump();
        EXPECT_FALSE(session.screen().contains("pkzip:")) << session.screen().dump();
        EXPECT_LT(took, std::chrono::seconds(10)) << "the stamp waited out its lock";
        EXPECT_EQ(testing::readFile(files + "/ALPHA.ZIP"), before);
    }
}

// The answers to the start's question, in pieces or late, never make keys: a sweep they made
// keys for would stop at its first key test.
TEST_F(ScreenProgram, AnswersInPiecesMakeNoKeys) {
    VTermScreen probe(25, 80);
    probe.feed("\x1b[c");
    const size_t fence = probe.takeAnswers().size();  // the device attributes' length
    ASSERT_GT(fence, 3u);
    struct Case {
        const char* name;
        int delay;         // ms, the whole answer
        size_t tailBytes;  // and its last bytes this much later
        int tailDelay;
    };
    const Case cases[] = {
        {"the device attributes split 60 ms apart", 0, 2, 60},
        {"the cursor report split across the first second", 950, fence + 3, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(files);
        fs::create_directories(files);
        makeArchive("ALPHA.ZIP");
        PtyOptions run = options("vornall");
        run.answerDelay = std::chrono::milliseconds(c.delay);
        run.answerTailBytes = c.tailBytes;
        run.answerTailDelay = std::chrono::milliseconds(c.tailDelay);
        PtySession session(run);
        ExitStatus status = session.waitExit();
        ASSERT_TRUE(status.exited);
        EXPECT_TRUE(session.screen().contains("DONE!")) << session.screen().dump();
        EXPECT_FALSE(session.screen().contains("USER ABORTED")) << session.screen().dump();
        EXPECT_EQ(testing::zipComment(files + "/ALPHA.ZIP"), kLogo);
    }
}

// Ctrl+F3 typed before the program asks reads like a cursor report; the real answer comes after
// it and is the one taken, and the key stays a key: VORNALL stops at its first key test.
TEST_F(ScreenProgram, ACtrlF3TypedAheadIsAKeyAndNotTheAnswer) {
    makeArchive("ALPHA.ZIP");
    const std::string before = testing::readFile(files + "/ALPHA.ZIP");
    {
        PtyOptions run = options("vornall");
        run.answerDelay = std::chrono::milliseconds(300);
        PtySession session(run);
        session.type("\x1b[1;5R");
        ExitStatus status = session.waitExit();
        ASSERT_TRUE(status.exited);
        EXPECT_TRUE(session.screen().contains("USER ABORTED")) << session.screen().dump();
        EXPECT_EQ(testing::readFile(files + "/ALPHA.ZIP"), before);
    }
}

// The archivers' standard error is drawn with their output, unless the program's own standard
// error was sent elsewhere: then theirs goes there too, in both ways of running the interpreter.
TEST_F(ScreenProgram, ArchiverErrorsFollowTheProgramsStandardError) {
    fs::remove(scratch / "drive_c/LOGO/MYLOGO.DOC");
    makeArchive("ALPHA.ZIP");
    const std::string said =
        "C:\\LOGO\\MYLOGO.DOC (" + (scratch / "drive_c") + "/LOGO/MYLOGO.DOC): File not found";
    for (bool comspec : {false, true}) {
        for (bool redirected : {false, true}) {
            SCOPED_TRACE(std::string(comspec ? "COMSPEC set" : "no COMSPEC") +
                         (redirected ? ", 2>file" : ""));
            PtyOptions run = options("vornpak", {"ALPHA.ZIP"});
            if (comspec) run.environment->push_back("COMSPEC=" VORN_LIBEXEC_DIR "/command");
            const std::string errors = scratch / "errors.txt";
            fs::remove(errors);
            if (redirected) run.standardErrorFile = errors;
            PtySession session(run);
            ASSERT_TRUE(session.waitExit().exited);
            bool onScreen = session.screen().contains(said.substr(0, 60));
            EXPECT_EQ(onScreen, !redirected) << session.screen().dump();
            if (redirected) {
                EXPECT_NE(testing::readFile(errors).find(said), std::string::npos)
                    << testing::readFile(errors);
            }
        }
    }
}

}  // namespace
}  // namespace vorn
