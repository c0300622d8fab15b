#include "vornall/vornall_flow.h"

#include <memory>
#include <string>
#include <vector>

#include "vornall/listing_reader.h"
#include "vornall/screen.h"

namespace vorn {

const ModuleInfo kVornallModule{"VORNALL6", 0x1A2F};

namespace {

const char* const kWorkFile = "WORK.WRK";
const char* const kListingCommand = "DIR *.* > WORK.WRK";

// Numbered lines of the main flow, and the steps that can fail, for the report's place.
enum Line { noLine = 0, loopEndLine = 100, abortLine = 500 };
enum Step : uint16_t {
    listingStep = 0x0041,
    bannerStep = 0x0060,
    openStep = 0x0075,
    readStep = 0x00A3,
    statusStep = 0x00C8,
    keyStep = 0x00F1,
    stampStep = 0x0112,
    loopEndStep = 0x0150,
    closeStep = 0x0166,
    deleteStep = 0x0178,
    doneStep = 0x0190,
    abortStep = 0x01B4,
    flowEndStep = 0x01C9,
};

// Shows "USER ABORTED" and runs into the end of the main flow: a normal end after a key press,
// the report of "No RESUME" when an error brought the flow here.
[[noreturn]] void abortRun(Program& program) {
    program.at(abortLine, abortStep);
    showAborted(program.console());
    program.at(abortLine, flowEndStep);
    program.endMainFlow();
}

bool isArchive(const ListingEntry& entry) {
    return entry.extension == "ARJ" || entry.extension == "ZIP";
}

// "CATS.ZIP" for the listing's "CATS     ZIP".
Bytes shownName(const ListingEntry& entry) {
    Bytes base = entry.baseName;
    while (!base.empty() && base.back() == ' ') base.pop_back();
    return base + "." + entry.extension;
}

Bytes counted(size_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// What became of the archives of the listing, for the lines after the screen.
struct Tally {
    size_t seen = 0;
    size_t stamped = 0;
    std::vector<Bytes> failures;
    Bytes pending;  // the archive at the key test, not yet handed to its archiver
    bool done = false;
};

void noteEnd(Tally& tally, const Bytes& name, const System::OutsideEnd& end) {
    tally.pending.clear();
    if (end.status == 0) {
        ++tally.stamped;
        return;
    }
    tally.failures.push_back(Program::notStamped(name, end));
}

Program::ArchiveReport reportOf(Program& program, const Tally& tally, ListingReader& reader) {
    Program::ArchiveReport report{tally.failures, {}, {}};
    size_t left = 0;
    if (!tally.pending.empty()) {
        // The rest of the listing is still in the work file: the archives the stop left.
        left = 1;
        while (!reader.atEnd())
            if (isArchive(entryOf(reader.readField()))) ++left;
        const char* why = program.inputEnded()       ? "the input ended"
                          : program.handlerRunning() ? "the run stopped"
                                                     : "a key stopped the run";
        report.lines.push_back(Bytes(why) + " at " + tally.pending + ": " +
                               counted(tally.stamped, "archive") + " stamped, " +
                               std::to_string(left) + " left, the first of them " + tally.pending);
    } else if (tally.done && tally.seen == 0) {
        report.lines.push_back("no ARJ or ZIP archive in the current directory: nothing to stamp");
    }
    report.counts = counted(tally.stamped, "archive") + " stamped, " +
                    std::to_string(tally.failures.size()) + " not stamped, " +
                    std::to_string(left) + " left";
    return report;
}

[[noreturn]] void sweep(Program& program) {
    Console& console = program.console();
    Bytes tail = program.commandTail();
    const Bytes logoFileName = tail.empty() ? Bytes(kDefaultLogoFileName) : tail;
    // The logo name goes whole into every archiver's command line, before anything is listed.
    program.refuseRedirectionSigns(logoFileName, "logo name");
    program.checkLogoFile(logoFileName);

    program.at(noLine, listingStep);
    // The listing is the run's own from here: a signal that ends the run takes it away.
    program.system().deleteAtSignalEnd(kWorkFile);
    program.runShell(kListingCommand);
    program.at(noLine, bannerStep);
    paintBanner(console);

    program.at(noLine, openStep);
    int workFile = program.openFile(kWorkFile);
    // Both outlive the flow: an error gives up its steps before the end asks for the report.
    auto reader = std::make_shared<ListingReader>([&program, workFile](char* buffer, size_t size) {
        return program.readFile(workFile, buffer, size);
    });
    auto counts = std::make_shared<Tally>();
    Tally& tally = *counts;
    program.setArchiveReport(
        [&program, counts, reader] { return reportOf(program, *counts, *reader); });
    while (!reader->atEnd()) {
        program.at(noLine, readStep);
        ListingEntry entry = entryOf(reader->readField());
        if (isArchive(entry)) {
            ++tally.seen;
            tally.pending = shownName(entry);
            program.logoWanted();
            program.at(noLine, statusStep);
            showStatus(console, logoFileName, entry.entryName);
            clearOutputArea(console);
            program.at(noLine, keyStep);
            if (!console.pollKey().empty()) abortRun(program);
            program.at(noLine, stampStep);
            noteEnd(tally, shownName(entry),
                    program.runShell(stampCommand(entry.extension, entry.baseName, logoFileName)));
        }
        program.at(loopEndLine, loopEndStep);
    }
    tally.done = true;
    program.at(loopEndLine, closeStep);
    program.closeFile(workFile);
    program.at(loopEndLine, deleteStep);
    program.deleteFile(kWorkFile);
    program.at(loopEndLine, doneStep);
    showDone(console);
    program.endProgram();
}

}  // namespace

Bytes stampCommand(const Bytes& extension, const Bytes& baseName, const Bytes& logoFileName) {
    if (extension == "ARJ") return "ARJ C -S -z" + logoFileName + " " + baseName;
    return "PKZIP -o -z -q " + baseName + " <" + logoFileName;
}

void runVornall(Program& program) {
    program.setErrorTrap([&program] { abortRun(program); });
    program.runMainFlow([&program] { sweep(program); });
}

}  // namespace vorn
