/*
 * Checks how the stampers split their arguments, which command lines they send, and what screen
 * and exit status they leave, with no terminal or archiver needed. Most tests build a StamperRun,
 * whose constructor runs the whole program against an in-memory screen and a recording system; the
 * test then reads what those two kept. The program ends by throwing ProcessExit, which carries the
 * status. Screen rows and columns count from 1, the hardware cursor from 0.
 */
#include "single/stamper.h"

#include <gtest/gtest.h>

#include "platform/memory_display.h"
#include "platform/recording_system.h"

namespace vorn {
namespace {

// The first blank stays with the archive part and later ones go to the logo name, so "FOO.ARJ  "
// gives the logo " ". Once there is a blank, even an empty logo name does not fall back on the
// default; a tab does not split.
TEST(SplitArguments, SplitsAtTheFirstBlankAndTrimsNothing) {
    struct Case {
        Bytes tail, archivePart, logoFileName;
    };
    const std::vector<Case> cases = {
        {"FOO.ARJ", "FOO.ARJ", "C:\\LOGO\\MYLOGO.DOC"},
        {"FOO.ARJ MY.DOC", "FOO.ARJ ", "MY.DOC"},
        {"FOO.ARJ   MY.DOC", "FOO.ARJ ", "  MY.DOC"},
        {"FOO.ARJ MY.DOC OTHER.DOC", "FOO.ARJ ", "MY.DOC OTHER.DOC"},
        {"FOO.ARJ ", "FOO.ARJ ", ""},
        {"FOO.ARJ  ", "FOO.ARJ ", " "},
        {"A\tB", "A\tB", "C:\\LOGO\\MYLOGO.DOC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        auto [archivePart, logoFileName] = splitArguments(c.tail);
        EXPECT_EQ(archivePart, c.archivePart);
        EXPECT_EQ(logoFileName, c.logoFileName);
    }
}

// Runs one program over the in-memory screen and a recording interpreter.
struct StamperRun {
    StamperRun(const StamperVariant& variant, const Bytes& tail) {
        // DOS keeps the blank between program name and arguments in the command tail, so the tail
        // area starts with one.
        system.tailArea = " " + tail;
        Program program(display, system, variant.module);
        try {
            program.startProgram();
            runStamper(program, variant);
        } catch (const ProcessExit& exit) {
            status = exit.status;
        }
    }
    MemoryDisplay display;
    RecordingSystem system;
    // Stays -1 when no ProcessExit arrives, so expecting 0 or 1 also proves that the program
    // ended.
    int status = -1;
};

TEST(RunStamper, SendsTheCommandLineOfItsVariantByteForByte) {
    struct Case {
        Bytes tail, vornark, vornpak;
    };
    // Letters arrive in upper case. The blank kept in the archive part adds to the one before "<",
    // hence two in the PKZIP lines, and an empty logo name leaves "-z" bare.
    const std::vector<Case> cases = {
        {"FOO.ARJ", "ARJ C -S -zC:\\LOGO\\MYLOGO.DOC FOO.ARJ",
         "PKZIP -O -z -q FOO.ARJ < C:\\LOGO\\MYLOGO.DOC"},
        {"FOO.ARJ MY.DOC", "ARJ C -S -zMY.DOC FOO.ARJ ", "PKZIP -O -z -q FOO.ARJ  < MY.DOC"},
        {"FOO.ARJ   MY.DOC", "ARJ C -S -z  MY.DOC FOO.ARJ ", "PKZIP -O -z -q FOO.ARJ  <   MY.DOC"},
        {"FOO.ARJ ", "ARJ C -S -z FOO.ARJ ", "PKZIP -O -z -q FOO.ARJ  < "},
        {"foo.arj my.doc", "ARJ C -S -zMY.DOC FOO.ARJ ", "PKZIP -O -z -q FOO.ARJ  < MY.DOC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        StamperRun vornark(kVornarkVariant, c.tail);
        // An assertion that stops the test, since the next line indexes the first execution.
        ASSERT_EQ(vornark.system.executions.size(), 1u);
        EXPECT_EQ(vornark.system.executions[0].tail, "/C " + c.vornark);
        EXPECT_EQ(vornark.status, 0);
        StamperRun vornpak(kVornpakVariant, c.tail);
        ASSERT_EQ(vornpak.system.executions.size(), 1u);
        EXPECT_EQ(vornpak.system.executions[0].tail, "/C " + c.vornpak);
        EXPECT_EQ(vornpak.status, 0);
    }
}

TEST(RunStamper, CommandLinesAtTheLimitAreSentOneMoreIsRefused) {
    struct Case {
        const StamperVariant* variant;
        size_t longestWithBlank, longestWithoutBlank;
    };
    // The limits follow from 124 characters. VORNARK adds 11 for "ARJ C -S -z" and one blank, so
    // 112 fit; without a logo the 18 of the default name come on top, so 94. VORNPAK adds 15 for
    // "PKZIP -O -z -q " and 3 for " < ": 106, or 88 with the default.
    for (Case c : {Case{&kVornarkVariant, 112, 94}, Case{&kVornpakVariant, 106, 88}}) {
        SCOPED_TRACE(c.variant->module.name);
        // "A.ARJ " has six characters, so the whole tail is exactly length long; length must be at
        // least 6.
        auto tailWithBlank = [](size_t length) { return "A.ARJ " + Bytes(length - 6, 'L'); };
        auto tailWithoutBlank = [](size_t length) { return Bytes(length, 'A'); };
        for (auto [tail, sent] : {std::pair{tailWithBlank(c.longestWithBlank), true},
                                  std::pair{tailWithBlank(c.longestWithBlank + 1), false},
                                  std::pair{tailWithoutBlank(c.longestWithoutBlank), true},
                                  std::pair{tailWithoutBlank(c.longestWithoutBlank + 1), false}}) {
            SCOPED_TRACE(tail.size());
            StamperRun run(*c.variant, tail);
            EXPECT_EQ(run.system.executions.size(), sent ? 1u : 0u);
            if (sent) {
                // The 3 are "/C ", which does not count towards the 124.
                EXPECT_EQ(run.system.executions[0].tail.size(), 3u + 124u);
            }
            // A line that could not be run ends in "DONE" all the same, but says it failed.
            EXPECT_EQ(run.status, sent ? 0 : 1);
            EXPECT_TRUE(run.system.consoleOutput.empty()) << "no report";
            EXPECT_TRUE(run.display.consoleOutputWritten().empty()) << "no report";
        }
    }
}

TEST(RunStamper, AnEmptyTailShowsTheUsageAndEnds) {
    // A tail of nothing but blanks counts as empty.
    StamperRun run(kVornarkVariant, "   ");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.system.executions.empty());
    EXPECT_EQ(run.display.rowText(1),
              "\xDA\xC4\xC4\xC4\xC4\xC4 VORNARK VER. 1.0 SINGLE FILE VERSION"
              "\xC4\xC4\xC4\xC4\xC4\xC4\xBF");
    EXPECT_EQ(run.display.rowText(4), "\xC0" + Bytes(48, '\xC4') + "\xD9");
    EXPECT_EQ(run.display.rowText(5), "Parameters:");
    EXPECT_EQ(run.display.rowText(6), "");
    EXPECT_EQ(run.display.rowText(7), "VORNARK FILENAME.EXT LOGOFILE.EXT");
    EXPECT_EQ(run.display.rowText(9), "(EXAMPLE: VORNARK FILENAME.ARJ C:\\LOGO\\MYLOGO.DOC)");
    EXPECT_EQ(run.display.rowText(10), "");
    // Counted from 0, this is row 10, column 1: the line below the example.
    EXPECT_EQ(run.display.hardwareCursor(), (CursorPosition{9, 0}));
}

TEST(RunStamper, BannerColoursAndEdges) {
    for (const StamperVariant* variant : {&kVornarkVariant, &kVornpakVariant}) {
        SCOPED_TRACE(variant->module.name);
        StamperRun run(*variant, "");
        const MemoryDisplay& screen = run.display;
        // Every box row closes at column 50.
        EXPECT_EQ(screen.character(1, 50), 0xBF);
        EXPECT_EQ(screen.character(2, 50), 0xB3);
        EXPECT_EQ(screen.character(3, 50), 0xB3);
        EXPECT_EQ(screen.character(4, 50), 0xD9);
        EXPECT_EQ(screen.rowText(2).size(), 50u);
        // In a text attribute the low digit is the foreground and the high one the background:
        // 0x09 is light blue on black, 0x1E yellow on blue.
        EXPECT_EQ(screen.attribute(1, 1), 0x09);
        EXPECT_EQ(screen.attribute(1, 8), 0x0E);
        EXPECT_EQ(screen.attribute(2, 3), 0x0B);
        EXPECT_EQ(screen.attribute(2, 22), 0x0C);
        EXPECT_EQ(screen.attribute(3, 4), 0x0B);
        EXPECT_EQ(screen.attribute(3, 23), 0x0A);
        EXPECT_EQ(screen.attribute(5, 1), 0x0A);
        EXPECT_EQ(screen.attribute(7, 1), 0x1E);
        // The example line is exactly 50 characters long, so this is its closing bracket.
        EXPECT_EQ(screen.attribute(9, 50), 0x1E);
        // The usage rows are yellow on blue only as far as their text reaches.
        EXPECT_EQ(screen.attribute(7, 40), 0x07);
    }
}

TEST(RunStamper, EchoLinesAndTheBlinkingDone) {
    StamperRun run(kVornpakVariant, "foo.zip my.doc");
    const MemoryDisplay& screen = run.display;
    EXPECT_EQ(screen.rowText(10), "");
    EXPECT_EQ(screen.rowText(11), "Adding Logo to : FOO.ZIP");
    EXPECT_EQ(screen.attribute(11, 1), 0x0C);
    // The label "Adding Logo to : " fills 17 columns, so the name starts at 18.
    EXPECT_EQ(screen.attribute(11, 18), 0x4F);
    EXPECT_EQ(screen.attribute(11, 25), 0x4F) << "the archive part's blank";
    EXPECT_EQ(screen.rowText(12), "Using Logo File: MY.DOC");
    EXPECT_EQ(screen.attribute(12, 18), 0x4F);
    // The recording interpreter printed nothing: one empty row, then "DONE" blinking cyan.
    EXPECT_EQ(screen.rowText(13), "");
    EXPECT_EQ(screen.rowText(14), "DONE");
    EXPECT_EQ(screen.attribute(14, 1), 0x83);
    // Row 14, column 5 when counted from 1: right behind "DONE".
    EXPECT_EQ(screen.hardwareCursor(), (CursorPosition{13, 4}));
}

TEST(RunStamper, ARefusedCommandLineIsFollowedAtOnceByDone) {
    // The command line comes to 11 + 120 + 1 + 6 = 138 characters, over the limit of 124.
    StamperRun run(kVornarkVariant, "A.ARJ " + Bytes(120, 'L'));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.system.executions.empty());
    // The logo name wrapped onto rows 12 and 13 behind its label; then the empty row and DONE.
    int doneRow = 0;
    for (int row = 1; row <= 25; ++row)
        if (run.display.rowText(row) == "DONE") doneRow = row;
    // Also fails when no row reads "DONE", as doneRow is then still 0.
    ASSERT_GT(doneRow, 12);
    EXPECT_EQ(run.display.rowText(doneRow - 1), "");
    EXPECT_EQ(run.display.rowText(doneRow - 2).back(), 'L');
}

// Written out without StamperRun, whose constructor runs the program at once and leaves no moment
// to set executeStatus first.
TEST(RunStamper, AnInterpreterThatCannotStartEndsInDoneWithFailure) {
    MemoryDisplay display;
    RecordingSystem system;
    system.tailArea = " FOO.ZIP";
    system.executeStatus = {DosError::fileNotFound};
    Program program(display, system, kVornpakVariant.module);
    int status = -1;
    try {
        program.startProgram();
        runStamper(program, kVornpakVariant);
    } catch (const ProcessExit& exit) {
        status = exit.status;
    }
    EXPECT_EQ(status, 1);
    // The same row as after a successful run: the failure adds no line to the screen.
    EXPECT_EQ(display.rowText(14), "DONE");
    EXPECT_TRUE(system.consoleOutput.empty());
    EXPECT_TRUE(display.consoleOutputWritten().empty());
}

}  // namespace
}  // namespace vorn
