/*
 * Puts a logo file into one archive as its comment by building a single ARJ or PKZIP command line
 * and handing it to the shell. The command tail is split into archive part and logo name, both are
 * checked, and only then is the banner painted; an empty tail ends the run there, with the usage
 * on screen. Otherwise the names are echoed, the command is run and the completion lines follow. A
 * failure in the flow reaches those same lines through the error trap. The result of the run sits
 * in a shared record, which a report callback registered beforehand reads for the lines after the
 * screen.
 */
#include "single/stamper.h"

#include <memory>
#include <optional>
#include <string>

namespace vorn {

namespace {

// Box pieces, in code page 437: corners DA BF C0 D9, rules C4 and B3.
const char* const kTopLeftEnd = "\xDA\xC4\xC4\xC4\xC4\xC4 ";
const char* const kRow2LeftEdge = "\xB3 ";
const char* const kRow2RightEdge = " \xB3";
const char* const kRow3LeftEdge = "\xB3  ";
const char* const kRow3RightEdge = "\xB3";

// The credit fields, exactly 19, 27, 19 and 27 characters wide.
const char* const kCredit1 = "Stamps one archive ";
const char* const kCredit2 = "with your logo as comment  ";
const char* const kCredit3 = "Runs the archiver: ";
const char* const kCredit4 = "the archive stays as it was";

const char* const kHeading = "Parameters:";
const char* const kArchiveLabel = "Adding Logo to : ";
const char* const kLogoLabel = "Using Logo File: ";
const char* const kDone = "DONE";

enum Line { noLine = 0, commandLine = 75, completionLine = 400 };
enum Step : uint16_t {
    paintStep = 0x0021,
    echoStep = 0x0102,
    buildStep = 0x0131,
    shellStep = 0x0147,
    completionStep = 0x0166,
};

// One corner, 48 rules and one corner make 50 characters, the width of the rows above it.
Bytes bottomBorder() {
    return "\xC0" + Bytes(48, '\xC4') + "\xD9";
}

// An empty line and the blinking "DONE". Reached from the archiver's return, or through the
// error trap when the command line could not be run: then nothing was stamped, and the exit
// status says so.
[[noreturn]] void complete(Program& program) {
    Console& console = program.console();
    program.at(completionLine, completionStep);
    // 19 is colour 3 plus the 16 that makes text blink; the colour is set back to 15 before the
    // program ends.
    console.setColor(19, 0);
    console.printLine("");
    console.printText(kDone);
    console.setColor(15, 0);
    // An archiver that ran and returned a non-zero status still gives the normal exit status; only
    // entry through the trap counts as failure.
    program.endProgram(program.handlerRunning() ? exitstatus::failure : exitstatus::normal);
}

// Each of the four box rows must come to 50 characters: 7 + 43 for the title row, 2 + 19 + 27 + 2
// and 3 + 19 + 27 + 1 for the credits, then the bottom border. A changed text has to keep its
// row's sum, or the right edge no longer lines up.
void paintBannerAndUsage(Console& console, const StamperVariant& variant) {
    console.clearScreen();
    console.setColor(9, 0);
    console.printText(kTopLeftEnd);
    console.setColor(14, 0);
    console.printText(variant.title);
    console.setColor(9, 0);
    console.printLine(variant.borderRightEnd);
    console.printText(kRow2LeftEdge);
    console.setColor(11, 0);
    console.printText(kCredit1);
    console.setColor(12, 0);
    console.printText(kCredit2);
    console.setColor(9, 0);
    console.printLine(kRow2RightEdge);
    console.printText(kRow3LeftEdge);
    console.setColor(11, 0);
    console.printText(kCredit3);
    console.setColor(10, 0);
    console.printText(kCredit4);
    console.setColor(9, 0);
    console.printLine(kRow3RightEdge);
    console.printLine(bottomBorder());
    console.setColor(10, 0);
    console.printLine(kHeading);
    console.setColor(14, 1);
    console.printLine("");
    console.printLine(variant.usageLine);
    console.printLine("");
    console.printLine(variant.exampleLine);
    console.setColor(15, 0);
}

// Both names go into the archiver's command line: one that the interpreter would take for a
// redirection is refused before the banner is painted.
void checkNames(Program& program, const Bytes& archivePart, const Bytes& logoFileName) {
    // The archive part may still carry the blank that ended it; it is dropped on a copy, so that a
    // refusal quotes the bare name.
    Bytes archiveName = archivePart;
    if (!archiveName.empty() && archiveName.back() == ' ') archiveName.pop_back();
    program.refuseRedirectionSigns(archiveName, "archive name");
    program.refuseRedirectionSigns(logoFileName, "logo name");
    program.checkLogoFile(logoFileName);
}

// What became of the one archive, for the lines after the screen.
struct Outcome {
    // Kept whole, because the hint about long names needs the words after the first blank too.
    Bytes tail;
    Bytes archiveName;
    std::optional<System::OutsideEnd> end;  // nothing while the archiver has not run
};

Program::ArchiveReport reportOf(Program& program, const Outcome& outcome,
                                const ModuleInfo& module) {
    Program::ArchiveReport report;
    bool stamped = outcome.end && outcome.end->status == 0;
    report.counts = stamped ? "1 archive stamped" : "0 archives stamped, 1 not stamped";
    // With no end recorded there is no archiver status to explain, so the report holds the counts
    // alone.
    if (!outcome.end || stamped) return report;
    report.failures.push_back(Program::notStamped(outcome.archiveName, *outcome.end));
    // The commonest slips: an option meant for the program itself, and a long name with
    // blanks, which the command line splits into an archive and a logo.
    const Bytes command = commandNameOf(module);
    // The second hint needs three things: a blank in the tail, no file under the first word, and a
    // short name for the whole tail. For MY LONG ARCHIVE.ZIP the archive is MY; if that is not
    // found and the whole has the alias MYLONG~1.ZIP, the alias is suggested.
    if (outcome.archiveName[0] == '-')
        report.lines.push_back(outcome.archiveName + " is taken for the archive's name; see " +
                               command + " --help");
    else if (outcome.tail.find(' ') != Bytes::npos &&
             !program.system().findFile(outcome.archiveName).ok())
        if (Bytes alias = program.system().shortNameOf(outcome.tail); !alias.empty())
            report.lines.push_back("the whole of \"" + outcome.tail +
                                   "\" names a file, but a blank ends the archive's name: its "
                                   "DOS name is " +
                                   alias + " (" + command + " " + alias + ")");
    return report;
}

[[noreturn]] void stamp(Program& program, const StamperVariant& variant) {
    Console& console = program.console();
    program.at(noLine, paintStep);
    const Bytes tail = program.commandTail();
    auto [archivePart, logoFileName] = splitArguments(tail);
    if (!tail.empty()) checkNames(program, archivePart, logoFileName);
    paintBannerAndUsage(console, variant);
    if (tail.empty()) program.endProgram();
    // The callback below holds its own reference to this record, so it sees the end that is stored
    // only after it was registered.
    auto outcome = std::make_shared<Outcome>();
    outcome->tail = tail;
    outcome->archiveName = archivePart;
    while (outcome->archiveName.back() == ' ') outcome->archiveName.pop_back();
    program.logoWanted();
    // Registered before the archiver is started, so that a command that cannot be run is still
    // counted as not stamped. The variant is captured by reference and must outlive the callback.
    program.setArchiveReport(
        [&program, outcome, &variant] { return reportOf(program, *outcome, variant.module); });

    program.at(noLine, echoStep);
    console.printLine("");
    console.setColor(12, 0);
    console.printText(kArchiveLabel);
    console.setColor(15, 4);
    console.printLine(archivePart);
    console.setColor(12, 0);
    console.printText(kLogoLabel);
    console.setColor(15, 4);
    console.printLine(logoFileName);

    program.at(commandLine, buildStep);
    // Takes the archive part with its blank, not the trimmed name kept for the report.
    Bytes command = stamperCommand(variant, archivePart, logoFileName);
    program.at(commandLine, shellStep);
    // If the command cannot be run, control goes to the trap and this assignment does not happen,
    // which leaves the end empty.
    outcome->end = program.runShell(command);
    complete(program);
}

}  // namespace

const StamperVariant kVornarkVariant{
    {"VORNARK ", 0x1B40},
    "VORNARK VER. 1.0 SINGLE FILE VERSION",
    "\xC4\xC4\xC4\xC4\xC4\xC4\xBF",
    "VORNARK FILENAME.EXT LOGOFILE.EXT",
    "(EXAMPLE: VORNARK FILENAME.ARJ C:\\LOGO\\MYLOGO.DOC)",
    CommandForm::arj,
};

// The title is one character shorter than VORNARK's, 35 against 36, so the right end has one more
// rule: 35 + 8 and 36 + 7 are both 43.
const StamperVariant kVornpakVariant{
    {"VORNPAK ", 0x1B52},
    "VORNPAK VER.5.0 SINGLE FILE VERSION",
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF",
    "VORNPAK FILENAME.EXT LOGOFILE.EXT",
    "(EXAMPLE: VORNPAK FILENAME.ZIP C:\\LOGO\\MYLOGO.DOC)",
    CommandForm::pkzip,
};

std::pair<Bytes, Bytes> splitArguments(const Bytes& tail) {
    size_t blank = tail.find(' ');
    // The default applies only when the tail has no blank at all.
    if (blank == Bytes::npos) return {tail, kDefaultLogoFileName};
    // Only the first blank splits: "A.ZIP MY LOGO.DOC" gives "A.ZIP " and "MY LOGO.DOC".
    return {tail.substr(0, blank + 1), tail.substr(blank + 1)};
}

Bytes stamperCommand(const StamperVariant& variant, const Bytes& archivePart,
                     const Bytes& logoFileName) {
    // The fixed text counts towards the 124 characters that fit. A 104-character archive name with
    // the 18-character default logo gives 11 + 18 + 1 + 104 = 134 for ARJ and 15 + 104 + 3 + 18 =
    // 140 for PKZIP, so neither can be run.
    switch (variant.form) {
        case CommandForm::arj:
            return "ARJ C -S -z" + logoFileName + " " + archivePart;
        case CommandForm::pkzip:
            return "PKZIP -O -z -q " + archivePart + " < " + logoFileName;
    }
    // Both forms return above; a form added without a case would end here with an empty command.
    return {};
}

void runStamper(Program& program, const StamperVariant& variant) {
    // The trap has to be in place before the flow starts, since it is what brings a failed run to
    // the completion lines.
    program.setErrorTrap([&program] { complete(program); });
    program.runMainFlow([&program, &variant] { stamp(program, variant); });
}

}  // namespace vorn
