/*
 * Runs Program against an in-memory display and a recording system, so a whole life of the
 * process, from its start to its end, fits in one test. The doubles are set up first, then
 * `startProgram` reads them, then a step runs. An end shows as a thrown ProcessExit with its
 * status and a numbered error as a RunTimeError, which the helpers turn into optional values. What
 * the program did is then read back from the doubles. Tables that need a fresh machine assign new
 * values to the same two objects and start a new Program on them.
 */
#include "core/process.h"

#include <gtest/gtest.h>

#include <map>
#include <new>
#include <optional>

#include "platform/memory_display.h"
#include "platform/recording_system.h"

namespace vorn {
namespace {

// Notes how the fatal error report waits for its key.
class KeyWaitDisplay : public MemoryDisplay {
public:
    // Stays 0 when the report ends without asking for a key, which several tests check.
    int waits = 0;
    size_t keysLeftAtWait = 0;
    // Answers at once with a fixed key, so a test never blocks. The queue is measured before the
    // answer and not drained here: a key still counted at this moment is one the report failed to
    // discard before it began to wait.
    std::optional<Keystroke> waitKeystroke() override {
        ++waits;
        keysLeftAtWait = keysWaiting();
        return Keystroke{'x', 0x2D};
    }
};

// Program keeps references to the display and the system, so both are declared before it and are
// destroyed after it. Assigning a new value to either keeps its address, and the references stay
// good.
class ProgramTest : public ::testing::Test {
protected:
    KeyWaitDisplay display;
    RecordingSystem system;
    std::optional<Program> program;

    // The setting belongs to the `system` object: a test that assigns a fresh RecordingSystem
    // loses it and has to set it again before a report it wants without the key wait.
    ProgramTest() { system.stdinIsConsole = false; }  // no key wait unless a test wants one

    // Whatever the start reads (version, Ctrl+Break setting, resize failures) must be set before
    // this call. A second call destroys the earlier Program and builds a new one on the same
    // doubles. When the start itself ends the program, ProcessExit passes through to the caller.
    Program& start(ModuleInfo module = {"VORNARK ", 0x1B40}) {
        program.emplace(display, system, module);
        program->startProgram();
        return *program;
    }

    /// The fatal report as shown: drawn on the screen, or written past it.
    Bytes reportShown() const { return display.consoleOutputWritten() + system.consoleOutput; }

    /// Runs `step` and gives the exit status it ends with (nothing when it returns).
    static std::optional<int> exitOf(const std::function<void()>& step) {
        // A RunTimeError is not caught here. It leaves the helper and fails the test, so an error
        // nobody handled cannot be mistaken for a step that returned.
        try {
            step();
        } catch (const ProcessExit& exit) {
            return exit.status;
        }
        return std::nullopt;
    }

    /// Runs `step` and gives the error it raises (nothing when it raises none).
    static std::optional<uint16_t> errorOf(const std::function<void()>& step) {
        // The mirror of `exitOf`: a ProcessExit passes through, so a program that ended is not
        // taken for a step without an error.
        try {
            step();
        } catch (const RunTimeError& failure) {
            return failure.code();
        }
        return std::nullopt;
    }
};

// One started Program serves all the cases, with the area changed after the start. This holds only
// because `commandTail` reads the area on each call and keeps no copy from `startProgram`.
TEST_F(ProgramTest, CommandTailFollowsTheTailRules) {
    struct Case {
        const char* name;
        Bytes area;
        Bytes expected;
    };
    // Skipping applies to leading blanks alone: blanks inside and at the end stay, and a tab stops
    // the skipping. The characters "`", "{", "@" and "[" are the direct neighbours of a-z and A-Z
    // in the character set, so a range that is off by one at either end shows up here.
    const Case cases[] = {
        {"blanks around and inside", " abc.arj  my.doc  ", "ABC.ARJ  MY.DOC  "},
        {"a tab is not skipped", "\tabc", "\tABC"},
        {"blanks only", "    ", ""},
        {"empty", "", ""},
        {"only a-z change case", "`az{@AZ[", "`AZ{@AZ["},
        {"code page letters keep their case", "\x84\x81x\xE1", "\x84\x81X\xE1"},
        {"NUL ends the tail", "ab\0cd", "AB"},
        {"CR ends the tail", "ab\rcd", "AB"},
        {"the area ends after 127 bytes", Bytes(130, 'q'), Bytes(127, 'Q')},
    };
    Program& p = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system.tailArea = c.area;
        EXPECT_EQ(p.commandTail(), c.expected);
    }
}

TEST_F(ProgramTest, CommandTailIsTheSameOnEveryCall) {
    system.tailArea = " foo.arj   my.doc";
    Program& p = start();
    Bytes first = p.commandTail();
    EXPECT_EQ(first, "FOO.ARJ   MY.DOC");
    EXPECT_EQ(p.commandTail(), first);
    // A command line run in between has a tail of its own for the interpreter; the program's own
    // tail must come through it unchanged.
    p.runShell("DIR");
    EXPECT_EQ(p.commandTail(), first);
}

TEST_F(ProgramTest, RunShellPassesSlashCAndTheLineByteForByte) {
    struct Case {
        const char* name;
        Bytes line;
        Bytes tail;
    };
    // "/C " takes three characters, so the longest line gives 124 + 3 = 127, as many bytes as the
    // tail area holds. An empty line gets no "/C " either: the interpreter is started with an
    // empty tail.
    const Case cases[] = {
        {"listing command", "DIR *.* > WORK.WRK", "/C DIR *.* > WORK.WRK"},
        {"empty line: no tail at all", "", ""},
        {"trailing blanks kept", "ARJ C -S -zX Y  ", "/C ARJ C -S -zX Y  "},
        {"124 characters", Bytes(124, 'x'), "/C " + Bytes(124, 'x')},
    };
    Program& p = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record grows with each run, so it is emptied to let the size check see this case's
        // execution alone.
        system.executions.clear();
        p.runShell(c.line);
        ASSERT_EQ(system.executions.size(), 1u);
        EXPECT_EQ(system.executions[0].tail, c.tail);
    }
}

TEST_F(ProgramTest, A125CharacterLineIsRefusedBeforeAnythingChanges) {
    Program& p = start();
    // The start has already resized memory and switched Ctrl+Break, so the counts are taken after
    // it and compared, not expected to be 0. Equal counts prove that the length is checked before
    // memory is handed back, before the setting changes and before the screen is suspended. With
    // "/C " this line would need 128 bytes.
    auto resizes = system.resizes.size();
    auto ctrlBreaks = system.ctrlBreakHistory.size();
    int operations = display.operations();
    EXPECT_EQ(errorOf([&] { p.runShell(Bytes(125, 'x')); }), error::illegalFunctionCall);
    EXPECT_TRUE(system.executions.empty());
    EXPECT_EQ(system.resizes.size(), resizes);
    EXPECT_EQ(system.ctrlBreakHistory.size(), ctrlBreaks);
    EXPECT_EQ(display.operations(), operations);
}

TEST_F(ProgramTest, TheInterpreterIsTheFirstExactComspecEntry) {
    struct Case {
        const char* name;
        std::vector<Bytes> environment;
        Bytes program;
    };
    const Bytes bundled = system.bundledInterpreter;
    // An entry counts when it begins with exactly "COMSPEC=", in upper case and with no blank
    // before the sign. The value is all that follows, blanks included, so " /a b " is passed on
    // untrimmed. With no such entry the bundled interpreter is used.
    const Case cases[] = {
        {"none", {"PATH=/bin"}, bundled},
        {"found among others", {"PATH=/bin", "COMSPEC=/opt/shell", "HOME=/"}, "/opt/shell"},
        {"lower case is not it", {"comspec=/opt/shell"}, bundled},
        {"a blank before the sign", {"COMSPEC =/opt/shell"}, bundled},
        {"a longer name", {"COMSPECS=/opt/shell"}, bundled},
        {"the first of two", {"COMSPEC=/first", "COMSPEC=/second"}, "/first"},
        {"the value whole", {"COMSPEC= /a b "}, " /a b "},
    };
    Program& p = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Changed after the start on purpose: the environment is searched anew for each command
        // line.
        system.environmentEntries = c.environment;
        system.executions.clear();
        p.runShell("VER");
        ASSERT_EQ(system.executions.size(), 1u);
        EXPECT_EQ(system.executions[0].program, c.program);
    }
}

TEST_F(ProgramTest, TheChildGetsTheMemoryAndTheUsersCtrlBreakSetting) {
    // The user's setting is on, so the start has something to turn off and the child something to
    // get back.
    system.ctrlBreak = true;
    Program& p = start();
    EXPECT_FALSE(system.ctrlBreak);
    uint32_t held = system.memoryTotal;
    EXPECT_EQ(held, system.memoryAvailable);  // the start claims all the system has
    // Taken before the run, while the program still holds everything. The child must find the
    // block shrunk by exactly this amount, to `held - unused`.
    uint32_t unused = system.memoryUnused();

    bool checkingDuringChild = false;
    bool suspendedDuringChild = false;
    uint32_t heldDuringChild = 0;
    // The state inside the run can be seen at this moment alone: by the time `runShell` returns,
    // memory, Ctrl+Break and screen are back as they were, which the last three checks confirm.
    system.childAction = [&](const RecordingSystem::Execution&) {
        checkingDuringChild = system.ctrlBreak;
        suspendedDuringChild = display.suspended();
        heldDuringChild = system.memoryTotal;
    };
    p.runShell("VER");
    EXPECT_TRUE(checkingDuringChild);
    EXPECT_TRUE(suspendedDuringChild);
    EXPECT_EQ(heldDuringChild, held - unused);
    EXPECT_EQ(system.memoryTotal, held);
    EXPECT_FALSE(system.ctrlBreak);
    EXPECT_FALSE(display.suspended());
}

TEST_F(ProgramTest, AnInterpreterThatCannotStartFailsAfterTheStateIsBack) {
    struct Case {
        DosError reported;
        uint16_t expected;
    };
    // Lack of memory keeps its own number, 7; the other four reasons all become error 5.
    const Case cases[] = {
        {DosError::fileNotFound, error::illegalFunctionCall},
        {DosError::pathNotFound, error::illegalFunctionCall},
        {DosError::accessDenied, error::illegalFunctionCall},
        {DosError::badFormat, error::illegalFunctionCall},
        {DosError::notEnoughMemory, error::outOfMemory},
    };
    Program& p = start();
    uint32_t held = system.memoryTotal;
    // The same Program goes through every failure in turn, so each one must leave it fit for the
    // next run: screen resumed, checking off and the whole memory claimed again before the error
    // is raised.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reported));
        system.executeStatus = {c.reported};
        EXPECT_EQ(errorOf([&] { p.runShell("VER"); }), c.expected);
        EXPECT_FALSE(display.suspended());
        EXPECT_FALSE(system.ctrlBreak);
        EXPECT_EQ(system.memoryTotal, held);
    }
}

TEST_F(ProgramTest, AChildThatLeavesTheCursorOnTheBottomLineScrollsTheWindow) {
    Program& p = start();
    p.console().locate(2, 1);
    p.console().printText("SECOND ROW");
    // The display counts rows and columns from 0, so {24, 0} is the 25th row. The console counts
    // from 1 and must find itself on row 24, column 1, off the bottom line the child left the
    // cursor on.
    system.childAction = [&](const RecordingSystem::Execution&) { display.setCursor({24, 0}); };
    p.runShell("VER");
    EXPECT_EQ(display.rowText(1), "SECOND ROW");
    EXPECT_EQ(p.console().cursorRow(), 24);
    EXPECT_EQ(p.console().cursorColumn(), 1);
}

TEST_F(ProgramTest, MemoryNotClaimedBackIsError7AndGoesToTheTrap) {
    system.resizeFailure = DosError::notEnoughMemory;
    system.resizeFailureAfter = 3;  // the start's two and the hand-back succeed
    Program& p = start();
    bool handled = false;
    p.setErrorTrap([&] {
        handled = true;
        p.endProgram();
    });
    // The status 0 comes from the handler's `endProgram`. Without the trap, error 7 would end in
    // the fatal report with status 1. The one execution shows that the child had already run when
    // the claim failed.
    EXPECT_EQ(exitOf([&] { p.runMainFlow([&] { p.runShell("VER"); }); }), 0);
    EXPECT_TRUE(handled);
    EXPECT_EQ(system.executions.size(), 1u);
    EXPECT_EQ(reportShown(), "");
}

TEST_F(ProgramTest, DamagedMemoryRecordsEndInTheShortReport) {
    struct Case {
        const char* name;
        DosError failure;
        int after;
        size_t executions;
        Bytes report;
    };
    // The `after` value picks which resize fails. After two successes it is the hand-back, so
    // nothing is executed; after three it is the claim that follows the child, so one execution is
    // on record. A damaged arena has its own text, and the other refusal counts as a corrupt heap.
    // Neither is a numbered error for the trap, unlike a plain lack of memory.
    const Case cases[] = {
        {"arena damaged at hand-back", DosError::arenaTrashed, 2, 0,
         "\r\nDOS memory-arena error\r\n"},
        {"arena damaged at claim", DosError::arenaTrashed, 3, 1, "\r\nDOS memory-arena error\r\n"},
        {"other refusal at hand-back", DosError::invalidBlock, 2, 0, "\r\nFar heap corrupt\r\n"},
        {"other refusal at claim", DosError::invalidBlock, 3, 1, "\r\nFar heap corrupt\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh doubles for each case, since the resize counter, the executions and the written
        // output would otherwise carry over.
        display = KeyWaitDisplay();
        system = RecordingSystem();
        system.resizeFailure = c.failure;
        system.resizeFailureAfter = c.after;
        Program& p = start();
        p.console().printText("PAINTED");
        bool handled = false;
        p.setErrorTrap([&] { handled = true; });
        EXPECT_EQ(exitOf([&] { p.runMainFlow([&] { p.runShell("VER"); }); }), 1);
        EXPECT_FALSE(handled);
        EXPECT_EQ(system.executions.size(), c.executions);
        EXPECT_EQ(reportShown(), c.report);
        EXPECT_EQ(display.waits, 0);       // no key wait, though both handles are the console
        EXPECT_FALSE(display.restored());  // and no hand-back of the screen
    }
}

TEST_F(ProgramTest, StartProgramChecksTheVersion) {
    struct Case {
        int major, minor;
        std::optional<int> exit;
        Bytes shown;
    };
    // The minor number is compared as a whole number: 2.9 is older than 2.10. A major version of 1
    // ends with status 1 as well, but without any text.
    const Case cases[] = {
        {1, 99, 1, ""},
        {2, 0, 1, "\r\nRequires DOS 2.10 or later\r\n"},
        {2, 9, 1, "\r\nRequires DOS 2.10 or later\r\n"},
        {2, 10, std::nullopt, ""},
        {6, 22, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.major * 100 + c.minor);
        system = RecordingSystem();
        display = KeyWaitDisplay();
        // A key typed ahead must still be in the queue afterwards: neither a good start nor a
        // refused version may discard or read it.
        display.pressKey({'k', 0x25});
        system.versionReported = {c.major, c.minor};
        EXPECT_EQ(exitOf([&] { start(); }), c.exit);
        EXPECT_EQ(reportShown(), c.shown);
        EXPECT_EQ(display.waits, 0);
        EXPECT_EQ(display.keysWaiting(), 1u);
    }
}

TEST_F(ProgramTest, TheReportIsMadeOfItsPiecesInOrder) {
    struct Case {
        uint16_t code;
        int line;
        uint16_t step;
        ModuleInfo module;
        Bytes report;
    };
    const ModuleInfo vornall{"VORNALL6", 0x1A2B};
    const ModuleInfo vornark{"VORNARK ", 0x0F0E};
    const Case cases[] = {
        {53, 500, 0x00C4, vornall,
         "\r\nFile not found in line 500 of module VORNALL6 at address 1A2B:00C4\r\n"},
        {5, 0, 0xBEEF, vornark,
         "\r\nIllegal function call in line No line number in module VORNARK  at address "
         "0F0E:BEEF\r\n"},
        {1, 75, 0x0001, vornark,
         "\r\nUnprintable error in line 75 of module VORNARK  at address 0F0E:0001\r\n"},
        {255, 75, 0x0001, vornark,
         "\r\nUnprintable error in line 75 of module VORNARK  at address 0F0E:0001\r\n"},
        {fatal::stringSpaceCorrupt, 400, 0x0A0B, vornark,
         "\r\nString space corrupt in line 400 of module VORNARK  at address 0F0E:0A0B\r\n"},
        {fatal::noLineNumber, 400, 0x0A0B, vornall,
         "\r\nNo line number in module VORNALL6 at address 1A2B:0A0B\r\n"},
        {fatal::requiresDos210, 400, 0x0A0B, vornall, "\r\nRequires DOS 2.10 or later\r\n"},
        {fatal::initializationError, 400, 1, vornall,
         "\r\nError during run-time initialization\r\n"},
        {fatal::outOfMemory, 400, 1, vornall, "\r\nOut of memory\r\n"},
        {fatal::memoryArenaError, 400, 1, vornall, "\r\nDOS memory-arena error\r\n"},
        {fatal::farHeapCorrupt, 400, 1, vornall, "\r\nFar heap corrupt\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        display = KeyWaitDisplay();
        system = RecordingSystem();
        // With standard input off the console the report adds no key prompt, so the text can be
        // compared whole.
        system.stdinIsConsole = false;
        Program& p = start(c.module);
        p.at(c.line, c.step);
        EXPECT_EQ(exitOf([&] { p.fatalError(c.code); }), exitstatus::failure);
        EXPECT_EQ(reportShown(), c.report);
    }
}

TEST_F(ProgramTest, TheKeyWaitNeedsBothHandlesOnTheConsole) {
    struct Case {
        bool input, output;
        uint16_t code;
        bool waits;
    };
    // The last case has both handles on the console and still does not wait: the short version
    // report ends at once.
    const Case cases[] = {
        {true, true, 53, true},    {true, true, fatal::noLineNumber, true},
        {false, true, 53, false},  {true, false, 53, false},
        {false, false, 53, false}, {true, true, fatal::requiresDos210, false},
    };
    const Bytes report =
        "\r\nFile not found in line 500 of module VORNALL6 at address 1A2B:0007\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.input << c.output << " " << c.code);
        display = KeyWaitDisplay();
        // Two keys are typed ahead, the second one without a character. Both must be gone before
        // the wait starts, or the report would vanish before it could be read.
        display.pressKey({'a', 0x1E});
        display.pressKey({0, 0x3B});
        system = RecordingSystem();
        system.stdinIsConsole = c.input;
        system.stdoutIsConsole = c.output;
        Program& p = start({"VORNALL6", 0x1A2B});
        p.at(500, 7);
        EXPECT_EQ(exitOf([&] { p.fatalError(c.code); }), 1);
        EXPECT_EQ(display.waits, c.waits ? 1 : 0);
        if (!c.waits) continue;
        EXPECT_EQ(display.keysLeftAtWait, 0u);  // the keys typed before are not the answer
        Bytes expected = c.code == 53 ? report
                                      : "\r\nNo line number in module VORNALL6 at address "
                                        "1A2B:0007\r\n";
        EXPECT_EQ(reportShown(), expected + "\r\nHit any key to return to system\r\n");
    }
}

TEST_F(ProgramTest, EveryEndClosesFilesAndGivesTheSettingsBack) {
    struct Case {
        const char* name;
        std::function<void(Program&)> end;
        int status;
    };
    // Outside a handler, `endMainFlow` equals the normal end, so it gives 0 here. The fatal report
    // gives 1 but must clean up in the same way.
    const Case cases[] = {
        {"endProgram", [](Program& p) { p.endProgram(); }, 0},
        {"endMainFlow", [](Program& p) { p.endMainFlow(); }, 0},
        {"fatal report", [](Program& p) { p.fatalError(error::fileNotFound); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        display = KeyWaitDisplay();
        system = RecordingSystem();
        system.stdinIsConsole = false;
        // Turned on before the start, which switches it off; the check after the end then proves
        // that the user's setting was given back.
        system.ctrlBreak = true;
        system.files["WORK.WRK"] = "x";
        Program& p = start();
        p.openFile("WORK.WRK");
        p.console().printText("PAINTED");
        EXPECT_EQ(exitOf([&] { c.end(p); }), c.status);
        EXPECT_EQ(system.openHandles(), 0u);
        EXPECT_TRUE(system.ctrlBreak);
        EXPECT_TRUE(display.restored());
        EXPECT_TRUE(display.cursorShown());
    }
}

TEST_F(ProgramTest, ANumberedErrorGoesToTheHandlerOnce) {
    Program& p = start();
    int handled = 0;
    bool afterFailure = false;
    p.setErrorTrap([&] {
        ++handled;
        p.endProgram();
    });
    // The error unwinds the flow before the handler runs, so the step after `raiseError` is never
    // reached. The handler ends the program with `endProgram`, which is a normal end even while a
    // handler runs.
    auto status = exitOf([&] {
        p.runMainFlow([&] {
            p.at(75, 0x0147);
            raiseError(error::fileNotFound);
            afterFailure = true;
        });
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(handled, 1);
    EXPECT_FALSE(afterFailure);
    EXPECT_TRUE(p.handlerRunning());
    EXPECT_EQ(reportShown(), "");
}

TEST_F(ProgramTest, WhatTheTrapDoesNotTakeEndsInTheReport) {
    struct Case {
        const char* name;
        bool trap;
        std::function<void(Program&)> flow;
        std::function<void(Program&)> handler;
        int handlerRuns;
        Bytes report;
    };
    auto failAt75 = [](uint16_t code) {
        // `code` is captured by value, because the outer call has returned long before the step
        // runs.
        return [code](Program& p) {
            p.at(75, 0x0147);
            raiseError(code);
        };
    };
    auto runIntoTheEnd = [](Program& p) { p.at(500, 0x0300); };
    // The trap takes one numbered error. A fatal code goes past it, with 0 handler runs; a second
    // error inside the handler is reported at the handler's own place. A failed allocation counts
    // as a numbered error: the first one reaches the handler, and the second ends as "Out of
    // string space".
    const Case cases[] = {
        {"no trap", false, failAt75(error::fileNotFound), nullptr, 0,
         "File not found in line 75 of"},
        {"fatal code", true, failAt75(fatal::stringSpaceCorrupt), runIntoTheEnd, 0,
         "String space corrupt in line 75 of"},
        {"handler runs into the end", true, failAt75(error::fileNotFound), runIntoTheEnd, 1,
         "No RESUME in line 500 of"},
        {"handler calls the end", true, failAt75(error::fileNotFound),
         [](Program& p) {
             p.at(500, 0x0300);
             p.endMainFlow();
         },
         1, "No RESUME in line 500 of"},
        {"second error in the handler", true, failAt75(error::fileNotFound),
         [](Program& p) {
             p.at(400, 0x0300);
             raiseError(error::inputPastEndOfFile);
         },
         1, "Input past end of file in line 400 of"},
        {"string space gone", true, [](Program&) { throw std::bad_alloc(); },
         [](Program& p) {
             p.at(400, 0x0300);
             throw std::bad_alloc();
         },
         1, "Out of string space in line 400 of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        display = KeyWaitDisplay();
        system = RecordingSystem();
        system.stdinIsConsole = false;
        Program& p = start({"VORNALL6", 0x1000});
        int runs = 0;
        if (c.trap)
            p.setErrorTrap([&] {
                ++runs;
                c.handler(p);
            });
        EXPECT_EQ(exitOf([&] { p.runMainFlow([&] { c.flow(p); }); }), 1);
        EXPECT_EQ(runs, c.handlerRuns);
        // A search that may match at position 0 alone, so this asks whether the report begins with
        // the expected text. The module and the address after it are left to the test of the
        // report's pieces.
        EXPECT_EQ(reportShown().rfind("\r\n" + c.report, 0), 0u) << reportShown();
    }
}

TEST_F(ProgramTest, AFlowThatRunsPastItsLastStepEndsNormally) {
    Program& p = start();
    // The trap is set so that an end of the flow wrongly raised as an error would be noticed.
    p.setErrorTrap([] { FAIL() << "no error was raised"; });
    EXPECT_EQ(exitOf([&] { p.runMainFlow([] {}); }), 0);
    EXPECT_EQ(reportShown(), "");
}

TEST_F(ProgramTest, FilesStayOpenInTheHandler) {
    system.files["WORK.WRK"] = "DATA";
    system.openFailures["MISSING"] = {DosError::pathNotFound};
    Program& p = start();
    size_t openInHandler = 0;
    p.setErrorTrap([&] {
        openInHandler = system.openHandles();
        p.endProgram();
    });
    std::optional<uint16_t> code;
    EXPECT_EQ(exitOf([&] {
                  p.runMainFlow([&] {
                      p.openFile("WORK.WRK");
                      // The error is caught here to learn its number, then raised again so that
                      // the trap gets it. The failed open leaves no handle behind, so the handler
                      // finds one open file, WORK.WRK, and the end closes it.
                      code = errorOf([&] { p.openFile("MISSING"); });
                      raiseError(*code);
                  });
              }),
              0);
    EXPECT_EQ(code, error::pathNotFound);
    EXPECT_EQ(openInHandler, 1u);
    EXPECT_EQ(system.openHandles(), 0u);
}

TEST_F(ProgramTest, TheEndOfRedirectedInputEndsTheProgramNormally) {
    system.stdinIsConsole = false;
    system.standardInput = "k";
    Program& p = start();
    EXPECT_EQ(p.console().pollKey(), "k");
    // The first poll used up the single character. The next one meets the end of the input and
    // does not return: it ends the program with status 0, since a loop waiting for a key would
    // otherwise never finish.
    EXPECT_EQ(exitOf([&] { p.console().pollKey(); }), 0);
}

// Notes whether the screen had been given back whenever standard error was written.
class EndLineSystem : public RecordingSystem {
public:
    explicit EndLineSystem(const MemoryDisplay& display) : display_(display) {}
    // Once set it stays set, so a single early write is noticed even when later ones come in time.
    bool writtenBeforeTheScreenWasBack = false;
    void writeStandardError(const Bytes& bytes) override {
        if (!display_.restored()) writtenBeforeTheScreenWasBack = true;
        RecordingSystem::writeStandardError(bytes);
    }

private:
    const MemoryDisplay& display_;
};

// Stands outside the fixture because the system has to be built on the display it watches. Each
// case gets its own pair.
TEST(EndLines, SayWhatTheLastScreenCannotAfterItInOrder) {
    enum class End { normal, failure };
    struct Case {
        const char* name;
        Bytes logo;
        std::map<Bytes, SystemStatus> missing;
        Display::HiddenText hidden;
        End end;
        Bytes expected;
    };
    const Bytes missingTail =
        " was not there at the start, so no archiver could stamp anything "
        "with it";
    // The file looked up is the first word of the logo name, so "  MY.DOC OTHER.DOC" asks for
    // MY.DOC. A name that begins like an option adds a hint at the help, and an empty name is
    // passed over in silence. Hidden text is given as first and last row, then first and last
    // column, with 0 for none: {21, 25, 61, 80} names both ranges, while equal ends as in {25, 25,
    // 0, 0} give the singular "in row 25".
    const Case cases[] = {
        {"a logo there", "C:\\LOGO\\MYLOGO.DOC", {}, {}, End::normal, ""},
        {"a logo not there",
         "C:\\LOGO\\MYLOGO.DOC",
         {{"C:\\LOGO\\MYLOGO.DOC", {DosError::fileNotFound, true, "/c/LOGO/MYLOGO.DOC"}}},
         {},
         End::normal,
         "vornark: the logo file C:\\LOGO\\MYLOGO.DOC (/c/LOGO/MYLOGO.DOC)" + missingTail + "\n"},
        {"a logo name like an option",
         "-H",
         {{"-H", {DosError::fileNotFound, true, "/here/-H"}}},
         {},
         End::normal,
         "vornark: the logo file -H (/here/-H)" + missingTail + "; see vornark --help\n"},
        {"the archivers look for the first word",
         "  MY.DOC OTHER.DOC",
         {{"MY.DOC", {DosError::fileNotFound, true, "/here/MY.DOC"}}},
         {},
         End::normal,
         "vornark: the logo file MY.DOC (/here/MY.DOC)" + missingTail + "\n"},
        {"no drive",
         "Q:\\X.DOC",
         {{"Q:\\X.DOC", {DosError::pathNotFound, true, "no such drive"}}},
         {},
         End::normal,
         "vornark: the logo file Q:\\X.DOC (no such drive)" + missingTail + "\n"},
        {"an empty logo name", "", {{"", {DosError::fileNotFound}}}, {}, End::normal, ""},
        {"hidden rows and columns",
         "C:\\LOGO\\MYLOGO.DOC",
         {},
         {21, 25, 61, 80},
         End::normal,
         "vornark: the last screen (25 rows of 80 columns) had text that this terminal could not "
         "show, in rows 21 to 25 and in columns 61 to 80\n"},
        {"one hidden column",
         "C:\\LOGO\\MYLOGO.DOC",
         {},
         {0, 0, 80, 80},
         End::normal,
         "vornark: the last screen (25 rows of 80 columns) had text that this terminal could not "
         "show, in column 80\n"},
        {"the cause first, then the logo, then the screen",
         "MY.DOC",
         {{"MY.DOC", {DosError::fileNotFound, true, "/here/MY.DOC"}}},
         {25, 25, 0, 0},
         End::failure,
         "vornark: cannot open WORK.WRK\n"
         "vornark: the logo file MY.DOC (/here/MY.DOC)" +
             missingTail +
             "\n"
             "vornark: the last screen (25 rows of 80 columns) had text that this terminal could "
             "not show, in row 25\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDisplay display;
        EndLineSystem system(display);
        system.stdinIsConsole = false;
        system.missingFiles = c.missing;
        display.setHiddenText(c.hidden);
        Program program(display, system, {"VORNARK ", 0x1B40});
        program.startProgram();
        try {
            program.runMainFlow([&] {
                // Both calls are needed for the logo line: the first notes that the file is
                // missing, the second that an archiver was to use it.
                program.checkLogoFile(c.logo);
                program.logoWanted();
                program.console().printText("PAINTED");
                // No trap is set, so this ends in the fatal report with status 1. The text given
                // with the error becomes the cause, the first of the end lines.
                if (c.end == End::failure) raiseError(error::fileNotFound, "cannot open WORK.WRK");
            });
        } catch (const ProcessExit& exit) {
            EXPECT_EQ(exit.status, c.end == End::normal ? 0 : 1);
        }
        EXPECT_EQ(system.standardError, c.expected);
        EXPECT_FALSE(system.writtenBeforeTheScreenWasBack);
    }
}

TEST_F(ProgramTest, ANameWithARedirectionSignEndsTheProgramBeforeAnything) {
    const Bytes redirection =
        "\", which no DOS file name holds (the command interpreter takes it for a redirection)\n";
    // The sign named is the first one in the name: "A|B>C" is refused for "|", although ">"
    // follows. A pipe has its own wording, while "<" and ">" share one.
    const std::pair<Bytes, Bytes> cases[] = {
        {"X.DOC >BAR.ARJ",
         "vornark: nothing was done: the logo name \"X.DOC >BAR.ARJ\" holds \">" + redirection},
        {"X<Y", "vornark: nothing was done: the logo name \"X<Y\" holds \"<" + redirection},
        {"A|B>C",
         "vornark: nothing was done: the logo name \"A|B>C\" holds \"|\", which no DOS file name "
         "holds (a command interpreter takes it for a pipe)\n"},
    };
    for (const auto& [name, line] : cases) {
        SCOPED_TRACE(name);
        display = KeyWaitDisplay();
        system = RecordingSystem();
        Program& p = start();
        EXPECT_EQ(exitOf([&] { p.refuseRedirectionSigns(name, "logo name"); }),
                  exitstatus::refused);
        EXPECT_EQ(system.standardError, line);
        // Zero, not merely unchanged: the start does not draw either, so the user's screen is as
        // it was before the program ran.
        EXPECT_EQ(display.operations(), 0);
        EXPECT_EQ(display.cellWrites(), 0);
        EXPECT_TRUE(system.executions.empty());
    }
    // The counterpart: a drive, backslashes and a blank are no reason to refuse, so the call
    // returns and writes nothing.
    system = RecordingSystem();
    Program& p = start();
    EXPECT_EQ(exitOf([&] { p.refuseRedirectionSigns("C:\\LOGO\\MY LOGO.DOC", "logo name"); }),
              std::nullopt);
    EXPECT_EQ(system.standardError, "");
}

}  // namespace
}  // namespace vorn
