#include "core/process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <thread>

namespace vorn {

namespace {

constexpr size_t kCommandLineLimit = 124;
// The command tail area holds 127 bytes; commandTail never reads past it.
constexpr size_t kTailAreaSize = 127;
// Asking for the whole address space makes the system answer with the largest block it has.
constexpr uint32_t kLargestRequest = 0xFFFF;
const char* const kInterpreterEntry = "COMSPEC=";
const char* const kLineEnd = "\r\n";

uint16_t resizeRefusal(DosError error) {
    return error == DosError::arenaTrashed ? fatal::memoryArenaError : fatal::farHeapCorrupt;
}

// exitProcess is declared not to return, but the promise does not survive a virtual call.
[[noreturn]] void leave(System& system, int status) {
    system.exitProcess(status);
    std::abort();
}

std::optional<RunTimeError> caughtError(const std::function<void()>& step) {
    try {
        step();
    } catch (const RunTimeError& failure) {
        return failure;
    } catch (const std::bad_alloc&) {
        return RunTimeError(error::outOfStringSpace, "out of memory");
    }
    return std::nullopt;
}

// "cannot open WORK.WRK (/home/u/WORK.WRK: Permission denied)": the operation, and the
// system's own words where it has any.
std::string failed(const std::string& operation, const SystemStatus& status) {
    return status.detail.empty() ? operation : operation + " (" + status.detail + ")";
}

// "row 23", "columns 61 to 80".
std::string rangeText(const char* unit, int first, int last) {
    if (first == last) return std::string(unit) + " " + std::to_string(first);
    return std::string(unit) + "s " + std::to_string(first) + " to " + std::to_string(last);
}

std::string hiddenTextLine(const Display::HiddenText& hidden, const Console& console) {
    if (!hidden.any()) return {};
    std::string where;
    if (hidden.firstRow != 0) where = "in " + rangeText("row", hidden.firstRow, hidden.lastRow);
    if (hidden.firstColumn != 0)
        where += (where.empty() ? "in " : " and in ") +
                 rangeText("column", hidden.firstColumn, hidden.lastColumn);
    return "the last screen (" + std::to_string(console.rows()) + " rows of " +
           std::to_string(console.columns()) +
           " columns) had text that this terminal could not show, " + where;
}

}  // namespace

std::string commandNameOf(const ModuleInfo& module) {
    std::string name;
    for (const char* c = module.name; *c >= 'A' && *c <= 'Z'; ++c)
        name += static_cast<char>(*c - 'A' + 'a');
    return name;
}

Program::Program(Display& display, System& system, ModuleInfo module)
    : display_(display), system_(system), console_(display, system), module_(module) {}

void Program::startProgram() {
    System::Version version = system_.version();
    // A system this old could not even show the message; reporting success would be false.
    if (version.major < 2) leave(system_, exitstatus::failure);
    if (version.major == 2 && version.minor < 10) fatalError(fatal::requiresDos210);

    console_.startConsole();
    console_.setInputEndHandler([this] {
        inputEnded_ = true;
        endProgram(exitstatus::normal);
    });

    System::MemoryResult grown = system_.resizeMemory(kLargestRequest);
    if (grown.error == DosError::notEnoughMemory) grown = system_.resizeMemory(grown.largest);
    if (grown.error != DosError::none) fatalError(resizeRefusal(grown.error));

    ctrlBreakChecking_ = system_.ctrlBreakChecking();
    system_.setCtrlBreakChecking(false);
}

void Program::refuseRedirectionSigns(const Bytes& name, const char* what) {
    size_t sign = name.find_first_of("<>|");
    if (sign == Bytes::npos) return;
    cause_ = Bytes("nothing was done: the ") + what + " \"" + name + "\" holds \"" + name[sign] +
             "\", which no DOS file name holds (" +
             (name[sign] == '|' ? "a command interpreter takes it for a pipe"
                                : "the command interpreter takes it for a redirection") +
             ")";
    endProgram(exitstatus::refused);
}

void Program::checkLogoFile(const Bytes& logoFileName) {
    // The archivers get the name split at its blanks: the first word is the file they look for.
    size_t start = logoFileName.find_first_not_of(' ');
    if (start == Bytes::npos) return;
    Bytes file = logoFileName.substr(start, logoFileName.find(' ', start) - start);
    system_.beginTranscript(commandNameOf(module_), logoFileName);
    SystemStatus found = system_.findFile(file);
    if (found.ok()) return;
    missingLogo_ = "the logo file " + file +
                   (found.detail.empty() ? "" : " (" + found.detail + ")") +
                   " was not there at the start, so no archiver could stamp anything with it";
    // Most often an option meant for the program itself.
    if (file[0] == '-') missingLogo_ += "; see " + commandNameOf(module_) + " --help";
}

Bytes Program::commandTail() const {
    Bytes area = system_.commandTailArea();
    if (area.size() > kTailAreaSize) area.resize(kTailAreaSize);
    size_t position = 0;
    while (position < area.size() && area[position] == ' ') ++position;
    Bytes tail;
    for (; position < area.size(); ++position) {
        char byte = area[position];
        if (byte == '\r' || byte == '\0') break;
        if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte & ~0x20);
        tail += byte;
    }
    return tail;
}

System::OutsideEnd Program::runShell(const Bytes& commandLine) {
    if (commandLine.size() > kCommandLineLimit)
        raiseError(error::illegalFunctionCall,
                   "cannot run the command line \"" + commandLine + "\": it has " +
                       std::to_string(commandLine.size()) + " characters, and at most " +
                       std::to_string(kCommandLineLimit) + " fit");
    Bytes childTail = commandLine.empty() ? Bytes() : "/C " + commandLine;

    Bytes interpreter = system_.defaultInterpreter();
    for (const Bytes& entry : system_.environment()) {
        if (entry.compare(0, 8, kInterpreterEntry) == 0) {
            interpreter = entry.substr(8);
            break;
        }
    }

    uint32_t handedBack = system_.memoryUnused();
    uint32_t held = system_.memorySize();
    System::MemoryResult shrunk = system_.resizeMemory(held - handedBack);
    if (shrunk.error != DosError::none) raiseError(resizeRefusal(shrunk.error));
    system_.setCtrlBreakChecking(ctrlBreakChecking_);
    console_.suspendConsole();

    SystemStatus started = system_.execute(interpreter, childTail, console_.outsideScreen());

    console_.resumeConsole();
    ctrlBreakChecking_ = system_.ctrlBreakChecking();
    system_.setCtrlBreakChecking(false);
    claimMemory(held);

    if (!started.ok())
        raiseError(started.error == DosError::notEnoughMemory ? error::outOfMemory
                                                              : error::illegalFunctionCall,
                   failed("cannot run the command interpreter", started));
    return system_.lastOutsideEnd();
}

void Program::claimMemory(uint32_t paragraphs) {
    System::MemoryResult claimed = system_.resizeMemory(paragraphs);
    if (claimed.error == DosError::none) return;
    if (claimed.error != DosError::notEnoughMemory) raiseError(resizeRefusal(claimed.error));
    // The child may have left memory behind (a resident program): make do with what is left.
    System::MemoryResult largest = system_.resizeMemory(claimed.largest);
    if (largest.error == DosError::arenaTrashed) raiseError(fatal::memoryArenaError);
    if (largest.error != DosError::none) raiseError(error::outOfMemory);
}

void Program::setErrorTrap(std::function<void()> handlerStep) {
    handlerStep_ = std::move(handlerStep);
}

void Program::at(int lineNumber, uint16_t step) {
    line_ = lineNumber;
    step_ = step;
}

void Program::runMainFlow(const std::function<void()>& mainFlow) {
    std::optional<RunTimeError> failure = caughtError(mainFlow);
    if (!failure) endMainFlow();
    noteCause(*failure);
    uint16_t code = failure->code();
    if (isErrorNumber(code) && handlerStep_ && !handlerRunning_) runHandler();
    fatalError(code);
}

void Program::runHandler() {
    handlerRunning_ = true;
    // The failing step and everything up to the handler are given up; the handler runs into the
    // end of the main flow, where its still-running state makes the end an error.
    std::optional<RunTimeError> failure = caughtError(handlerStep_);
    if (failure) {
        noteCause(*failure);
        fatalError(failure->code());
    }
    endMainFlow();
}

void Program::endProgram(int status) {
    takeArchiveReport();
    closeAllFiles();
    Display::HiddenText hidden = display_.hiddenText();
    console_.endConsole();
    system_.setCtrlBreakChecking(ctrlBreakChecking_);
    writeEndLines(hidden);
    leave(system_, status);
}

void Program::endMainFlow() {
    if (handlerRunning_) fatalError(error::noResume);
    endProgram(exitstatus::normal);
}

Bytes Program::reportText(uint16_t code) const {
    bool numbered = isErrorNumber(code);
    Bytes text = messageText(numbered ? messageIdOf(code) : code);
    if (numbered || code < fatal::requiresDos210) {
        if (numbered || code < fatal::noLineNumber) {
            text += messageText(piece::in) + messageText(piece::line);
            if (line_ > 0)
                text += std::to_string(line_) + messageText(piece::of);
            else
                text += messageText(fatal::noLineNumber);
        }
        char address[10];
        std::snprintf(address, sizeof address, "%04X:%04X", module_.codeSegment, step_);
        text += messageText(piece::module) + Bytes(module_.name, 8) +
                messageText(piece::atAddress) + address;
    }
    return text;
}

void Program::fatalError(uint16_t code) {
    bool full = isErrorNumber(code) || code < fatal::requiresDos210;
    display_.flush();
    Bytes report = kLineEnd + reportText(code) + kLineEnd;
    bool keyWait = full && console_.inputIsConsole() && console_.outputIsConsole();
    if (keyWait) report += kLineEnd + messageText(piece::hitAnyKey);
    takeArchiveReport();
    closeAllFiles();
    writeFatalReport(report, keyWait, full && console_.outputIsConsole());
    Display::HiddenText hidden = display_.hiddenText();
    if (full) {
        console_.endConsole();
        system_.setCtrlBreakChecking(ctrlBreakChecking_);
    }
    writeEndLines(hidden);
    leave(system_, exitstatus::failure);
}

// The report goes to the screen past the Console, through the system's direct console output,
// which on the screen is the PC's console output: the screen is handed over once for all of it,
// so that it flows as an outside program's output does (each character in its cell's colours,
// a line end on the last row scrolls the whole screen), the key wait's cursor stands behind its
// text, and the command interpreter's prompt comes up on the row below it.
void Program::writeFatalReport(const Bytes& report, bool keyWait, bool onScreen) {
    Display* screen = nullptr;
    if (onScreen) {
        console_.suspendConsole();
        screen = console_.outsideScreen().display;
    }
    auto write = [&](const Bytes& bytes) {
        if (screen == nullptr) {
            system_.directConsoleOutput(bytes);
            return;
        }
        screen->writeConsoleOutput(bytes);
        screen->flush();
    };
    write(report);
    if (!keyWait) return;
    // A moment for the keys of the failing step to arrive, so that they are not taken for the
    // answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (display_.readKeystroke()) {
    }
    display_.waitKeystroke();
    write(kLineEnd);
}

void Program::noteCause(const RunTimeError& failure) {
    if (!cause_.empty()) return;
    uint16_t code = failure.code();
    cause_ = failure.cause();
    // A failure that says no more than its number still tells which one it was.
    if (cause_.empty())
        cause_ = messageText(isErrorNumber(code) ? messageIdOf(code) : code) + " (error " +
                 std::to_string(code) + ")";
}

Bytes Program::notStamped(const Bytes& archiveName, const System::OutsideEnd& end) {
    return archiveName + " was not stamped: " +
           (end.firstLine.empty() ? "its archiver ended with status " + std::to_string(end.status)
                                  : end.firstLine);
}

void Program::takeArchiveReport() {
    if (archiveReport_ || !report_) return;
    // The report may read the rest of a file; a failure there costs only its own lines.
    std::function<ArchiveReport()> report = std::move(report_);
    archiveReport_.emplace();
    try {
        archiveReport_ = report();
    } catch (const RunTimeError&) {
    } catch (const std::bad_alloc&) {
    }
}

void Program::writeEndLines(const Display::HiddenText& hidden) {
    // Off the screen and after it, so that what the user saw stays as it was.
    std::vector<Bytes> said{cause_};
    bool logoMissing = logoWanted_ && !missingLogo_.empty();
    if (logoMissing) said.push_back(missingLogo_);
    std::vector<Bytes> counted;
    if (archiveReport_) {
        if (!logoMissing)
            said.insert(said.end(), archiveReport_->failures.begin(),
                        archiveReport_->failures.end());
        said.insert(said.end(), archiveReport_->lines.begin(), archiveReport_->lines.end());
        if (!archiveReport_->counts.empty()) counted.push_back(archiveReport_->counts);
    }
    Bytes logProblem = system_.transcriptProblem();
    if (!logProblem.empty()) said.push_back(logProblem);
    said.push_back(hiddenTextLine(hidden, console_));
    Bytes lines;
    for (const Bytes& line : said) {
        if (line.empty()) continue;
        lines += commandNameOf(module_) + ": " + line + "\n";
        if (&line != &said.back() && line != logProblem) counted.push_back(line);
    }
    system_.endTranscript(counted);
    if (!lines.empty()) system_.writeStandardError(lines);
}

int Program::openFile(const Bytes& dosName) {
    System::OpenResult opened = system_.openFile(dosName);
    if (!opened.status.ok())
        raiseError(errorNumberFor(opened.status, FileOperation::open),
                   failed("cannot open " + dosName, opened.status));
    openFiles_.insert(opened.handle);
    fileNames_[opened.handle] = dosName;
    return opened.handle;
}

size_t Program::readFile(int handle, char* buffer, size_t size) {
    System::ReadResult read = system_.readFile(handle, buffer, size);
    if (!read.status.ok())
        raiseError(errorNumberFor(read.status, FileOperation::read),
                   failed("cannot read " + fileNames_[handle], read.status));
    return read.count;
}

void Program::closeFile(int handle) {
    openFiles_.erase(handle);
    Bytes name = fileNames_[handle];
    fileNames_.erase(handle);
    SystemStatus closed = system_.closeFile(handle);
    if (!closed.ok())
        raiseError(errorNumberFor(closed, FileOperation::close),
                   failed("cannot close " + name, closed));
}

void Program::deleteFile(const Bytes& dosName) {
    SystemStatus deleted = system_.deleteFile(dosName);
    if (!deleted.ok())
        raiseError(errorNumberFor(deleted, FileOperation::remove),
                   failed("cannot delete " + dosName, deleted));
}

void Program::closeAllFiles() {
    for (int handle : openFiles_) system_.closeFile(handle);
    openFiles_.clear();
    fileNames_.clear();
}

}  // namespace vorn
