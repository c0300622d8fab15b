/*
 * Runs the whole main flow against an in-memory display and a recording system, then checks the
 * command lines issued, the screen, the files left and the exit status. The fixture's child action
 * plays the command interpreter: when the DIR command arrives it stores the listing as WORK.WRK,
 * which the flow then opens and reads. A test sets up the listing, keys or failures first, calls
 * run(), and inspects the display and the system afterwards. run() turns the ProcessExit that ends
 * the program into a plain status.
 */
#include "vornall/vornall_flow.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/memory_display.h"
#include "platform/recording_system.h"

namespace vorn {
namespace {

// Three archives stand among lines that must not be stamped: headings, directories, other
// extensions, totals and the work file itself. FOO appears as both ARJ and ZIP, so picking the
// archiver by extension is tested on one base name.
const char* const kListing =
    "\r\n"
    " Volume in drive C has no label\r\n"
    " Volume Serial Number is 1A2B-3C4D\r\n"
    " Directory of C:\\BBS\r\n"
    "\r\n"
    ".            <DIR>         08-26-96   8:25a\r\n"
    "..           <DIR>         08-26-96   8:25a\r\n"
    "FOO      ARJ        31,204 08-30-96  11:04a\r\n"
    "README   TXT           204 08-30-96  11:04a\r\n"
    "FOO      ZIP     1,031,204 08-30-96  11:04a\r\n"
    "ABCDEFGH ZIP           999 08-30-96  11:04a\r\n"
    "WORK     WRK             0 08-30-96  11:04a\r\n"
    "        6 file(s)      1,063,611 bytes\r\n"
    "                      10,432,512 bytes free\r\n";

// VORNALL over the in-memory screen and a recording system whose "interpreter" writes the
// listing when asked for it.
class VornallFlow : public ::testing::Test {
protected:
    VornallFlow() {
        system.childAction = [this](const RecordingSystem::Execution& run) {
            // The text must match the flow's listing command exactly; otherwise no work file
            // appears. The listing is stored before onChild runs.
            if (run.tail == "/C DIR *.* > WORK.WRK") system.files["WORK.WRK"] = listing;
            if (onChild) onChild(run);
        };
    }

    int run(const Bytes& tail = "") {
        // A tail carries the blank that separates it from the program name; without an argument
        // the area stays empty and the flow falls back to its default logo name.
        system.tailArea = tail.empty() ? "" : " " + tail;
        Program program(display, system, kVornallModule);
        try {
            program.startProgram();
            runVornall(program);
        } catch (const ProcessExit& exit) {
            return exit.status;
        }
        ADD_FAILURE() << "VORNALL returned instead of ending";
        return -1;
    }

    std::vector<Bytes> tails() const {
        std::vector<Bytes> result;
        for (const auto& execution : system.executions) result.push_back(execution.tail);
        return result;
    }

    MemoryDisplay display;
    RecordingSystem system;
    std::string listing = kListing;
    // Empty unless a test sets it, which is why the child action checks it before the call.
    std::function<void(const RecordingSystem::Execution&)> onChild;
};

// Base names keep their full 8 characters, so FOO is followed by five filler blanks, even at the
// end of the ARJ line.
TEST_F(VornallFlow, StampsEveryArchiveOfTheListingWithItsOwnArchiver) {
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(tails(), (std::vector<Bytes>{
                           "/C DIR *.* > WORK.WRK",
                           "/C ARJ C -S -zC:\\LOGO\\MYLOGO.DOC FOO     ",
                           "/C PKZIP -o -z -q FOO      <C:\\LOGO\\MYLOGO.DOC",
                           "/C PKZIP -o -z -q ABCDEFGH <C:\\LOGO\\MYLOGO.DOC",
                       }));
    EXPECT_FALSE(system.files.count("WORK.WRK")) << "the work file is deleted";
    EXPECT_EQ(system.openHandles(), 0u);
    // "DONE!" was written on row 24 and its line end scrolled it to row 23.
    EXPECT_EQ(display.rowText(23), "DONE!");
    EXPECT_EQ(display.attribute(23, 1), 0x0F);
    EXPECT_EQ(display.hardwareCursor(), (CursorPosition{23, 0}));
    EXPECT_TRUE(system.consoleOutput.empty()) << "no report";
    EXPECT_TRUE(display.consoleOutputWritten().empty()) << "no report";
}

// The name arrives in upper case, with its inner blank and both trailing blanks. In the ARJ line
// these two and the separator make three blanks before FOO.
TEST_F(VornallFlow, TheLogoFileNameIsTheWholeTail) {
    EXPECT_EQ(run("my logo.doc  "), 0);
    ASSERT_EQ(system.executions.size(), 4u);
    EXPECT_EQ(system.executions[1].tail, "/C ARJ C -S -zMY LOGO.DOC   FOO     ");
    EXPECT_EQ(system.executions[2].tail, "/C PKZIP -o -z -q FOO      <MY LOGO.DOC  ");
}

// The lower-case "foo zip" line is there because the extension test is case-sensitive and must
// pass over it.
TEST_F(VornallFlow, ListingWithoutArchivesGoesStraightToDone) {
    listing =
        " Directory of C:\\\r\n\r\nREADME   TXT   204 08-30-96  11:04a\r\nfoo      zip    1\r\n";
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(tails(), (std::vector<Bytes>{"/C DIR *.* > WORK.WRK"}));
    EXPECT_EQ(display.rowText(23), "DONE!");
    // The status fields stay as the clear left them (white on blue), scrolled up one row.
    EXPECT_EQ(display.attribute(2, 60), 0x1F);
}

// The key test comes after the status fields and the blanking but before the archiver call, so the
// screen already names the first archive while only the listing command has run.
TEST_F(VornallFlow, AKeyWaitingAtTheKeyTestStopsBeforeThatArchive) {
    display.pressKey({'x', 0x2D});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(tails(), (std::vector<Bytes>{"/C DIR *.* > WORK.WRK"}));
    EXPECT_EQ(display.rowText(6), "USER ABORTED");
    EXPECT_EQ(display.hardwareCursor(), (CursorPosition{6, 0}));
    // The entry field names the archive that was not stamped.
    EXPECT_EQ(display.rowText(3).substr(49),
              "\x10"
              "FOO      ARJ\x11");
    EXPECT_TRUE(system.files.count("WORK.WRK")) << "the work file stays after a stop";
    // The stop path skips both closeFile and deleteFile of the sweep; the handle is closed by the
    // ending of the program.
    EXPECT_EQ(system.openHandles(), 0u) << "but it is closed";
    EXPECT_TRUE(system.consoleOutput.empty()) << "a key stop is a normal end";
    EXPECT_TRUE(display.consoleOutputWritten().empty()) << "a key stop is a normal end";
}

// The key waits while FOO.ARJ is being stamped and is found at the next archive, FOO.ZIP. README
// in between makes no key test. That leaves two commands, the listing and one ARJ call.
TEST_F(VornallFlow, AKeyPressedDuringAnArchiverStopsAtTheNextArchive) {
    onChild = [this](const RecordingSystem::Execution& run) {
        if (run.tail.find("ARJ C") != Bytes::npos) display.pressKey({'q', 0x10});
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(tails().size(), 2u);
    EXPECT_EQ(display.rowText(6), "USER ABORTED");
}

// The open fails after the banner is painted, and the error trap leads to abortRun. The cursor
// still stands at row 5, column 40, hence index 39. Ending the flow from inside the trap gives the
// "No RESUME" report and status 1.
TEST_F(VornallFlow, AWorkFileThatCannotBeOpenedEndsInTheReportOfLine500) {
    system.openFailures["WORK.WRK"] = {DosError::accessDenied};
    EXPECT_EQ(run(), 1);
    // The abort text stands behind the key hint.
    EXPECT_EQ(display.rowText(5).substr(39), "USER ABORTED");
    std::regex report(
        "\r\nNo RESUME in line 500 of module VORNALL6 at address [0-9A-F]{4}:[0-9A-F]{4}\r\n"
        "\r\nHit any key to return to system\r\n");
    // Drawn on the screen, as the PC's console output draws it, below the layout.
    EXPECT_TRUE(std::regex_match(display.consoleOutputWritten(), report))
        << display.consoleOutputWritten();
    EXPECT_EQ(system.consoleOutput, "");
}

TEST_F(VornallFlow, ReportWithRedirectedOutputHasNoKeyWait) {
    system.openFailures["WORK.WRK"] = {DosError::fileNotFound};
    // With output redirected, the report goes to the system's output instead of the display, and
    // the prompt for a key is dropped.
    system.stdoutIsConsole = false;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(system.consoleOutput.find("Hit any key"), Bytes::npos);
    EXPECT_NE(system.consoleOutput.find("No RESUME in line 500"), Bytes::npos);
}

TEST_F(VornallFlow, LogoNamesAtTheCommandLineLimit) {
    struct Case {
        size_t logoLength;
        size_t stamped;  // archiver lines run before the limit ends the sweep
        bool reported;
    };
    // ZIP lines are 25 characters longer than the logo name, ARJ lines 20; the limit is 124.
    for (Case c :
         {Case{99, 3, false}, Case{100, 1, true}, Case{104, 1, true}, Case{105, 0, true}}) {
        SCOPED_TRACE(c.logoLength);
        // Each case needs its own display and system, since recorded executions and screen text
        // would carry over.
        MemoryDisplay freshDisplay;
        RecordingSystem freshSystem;
        freshSystem.childAction = [&](const RecordingSystem::Execution& run) {
            if (run.tail == "/C DIR *.* > WORK.WRK") freshSystem.files["WORK.WRK"] = listing;
        };
        freshSystem.tailArea = " " + Bytes(c.logoLength, 'L');
        Program program(freshDisplay, freshSystem, kVornallModule);
        int status = -1;
        try {
            program.startProgram();
            runVornall(program);
        } catch (const ProcessExit& exit) {
            status = exit.status;
        }
        // The 1 stands for the listing command, which runs in every case.
        EXPECT_EQ(freshSystem.executions.size(), 1 + c.stamped);
        EXPECT_EQ(status, c.reported ? 1 : 0);
        if (c.reported) {
            // The output area was blanked just before the refused command, so the cursor stood at
            // row 6, column 1.
            EXPECT_EQ(freshDisplay.rowText(6), "USER ABORTED");
        }
    }
}

// Standard input is redirected and empty, so the first key test meets its end. The program stops
// there with status 0, without the abort text and with the work file left in place.
TEST_F(VornallFlow, RedirectedInputAtItsEndEndsTheProgramQuietly) {
    system.stdinIsConsole = false;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(tails().size(), 1u);
    EXPECT_TRUE(system.files.count("WORK.WRK"));
    EXPECT_EQ(display.rowText(6), "");
}

TEST_F(VornallFlow, ARedirectedInputByteStopsTheRunLikeAKey) {
    system.stdinIsConsole = false;
    system.standardInput = "y";
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(tails().size(), 1u);
    EXPECT_EQ(display.rowText(6), "USER ABORTED");
}

TEST_F(VornallFlow, AListingCommandThatCannotRunAbortsBeforeAnyPainting) {
    system.executeStatus = {DosError::fileNotFound};
    // Counted from 0, so the abort text starts at row 10, column 5. No banner has been painted
    // yet, and the text appears in the starting attribute 0x07.
    display.setStartCursor({9, 4});
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(display.rowText(10).substr(4), "USER ABORTED");
    EXPECT_EQ(display.attribute(10, 5), 0x07);
}

}  // namespace
}  // namespace vorn
