#include "vornall/vornall_flow.h"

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
    ListingReader reader([&program, workFile](char* buffer, size_t size) {
        return program.readFile(workFile, buffer, size);
    });
    while (!reader.atEnd()) {
        program.at(noLine, readStep);
        ListingEntry entry = entryOf(reader.readField());
        if (entry.extension == "ARJ" || entry.extension == "ZIP") {
            program.at(noLine, statusStep);
            showStatus(console, logoFileName, entry.entryName);
            clearOutputArea(console);
            program.at(noLine, keyStep);
            if (!console.pollKey().empty()) abortRun(program);
            program.at(noLine, stampStep);
            program.runShell(stampCommand(entry.extension, entry.baseName, logoFileName));
        }
        program.at(loopEndLine, loopEndStep);
    }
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
