// What the system services' two files share: the POSIX system itself and the catching of an
// outside program's output. For platform/system-posix.cpp and platform/in_process_run-posix.cpp
// alone.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "dos/posix_io.h"
#include "dos/standard_swap.h"
#include "platform/system-posix.h"
#include "platform/transcript-posix.h"

namespace vorn {

// The command tail area: 127 bytes, the closing carriage return among them.
constexpr size_t kTailTextLimit = 126;

// The block a DOS program would hold: its code and data (64 KB) always in use, the rest free.
constexpr uint32_t kUsedParagraphs = 0x1000;
constexpr uint32_t kNominalLargest = 0xA000;

/// Everything written into a file in memory so far, which is then emptied for the next program.
Bytes takeCaught(int fd);

/// The first line of a program's output that holds any text, without its escape sequences,
/// control codes and outer blanks.
Bytes firstLineOf(std::string_view text);

/// Standard error goes where standard output goes when both are the one terminal; one the user
/// sent elsewhere (2>file) stays there.
bool errorFollowsOutput();

/// Ignores the interrupt and quit signals in `swap` while the program waits for an outside
/// program, as the standard system() does: the user's Ctrl+C is meant for the child.
void ignoreInterruptAndQuit(StandardSwap& swap);

class PosixSystem : public System {
public:
    PosixSystem(int argc, char** argv, BuiltInInterpreter builtIn);

    Version version() override { return {6, 22}; }

    MemoryResult resizeMemory(uint32_t paragraphs) override {
        if (paragraphs > kNominalLargest) return {DosError::notEnoughMemory, kNominalLargest};
        blockParagraphs_ = paragraphs;
        return {};
    }
    uint32_t memorySize() override { return blockParagraphs_; }
    uint32_t memoryUnused() override {
        return blockParagraphs_ > kUsedParagraphs ? blockParagraphs_ - kUsedParagraphs : 0;
    }

    // The terminal itself belongs to the display, which gives the child the user's settings.
    bool ctrlBreakChecking() override { return ctrlBreak_; }
    void setCtrlBreakChecking(bool on) override { ctrlBreak_ = on; }

    bool isConsole(int handle) override { return ::isatty(handle) == 1; }

    Bytes commandTailArea() override { return tailText_ + "\r"; }

    std::vector<Bytes> environment() override;

    Bytes defaultInterpreter() override { return bundledInterpreter_; }

    SystemStatus execute(const Bytes& program, const Bytes& tail,
                         const OutsideScreen& screen) override;
    OutsideEnd lastOutsideEnd() override { return lastEnd_; }

    void beginTranscript(const Bytes& program, const Bytes& logo) override {
        programName_ = program;
        if (Transcript* log = transcript()) log->beginRun(programName_, logo);
    }
    void endTranscript(const std::vector<Bytes>& lines) override {
        if (transcript_) transcript_->endRun(programName_, lines);
    }
    Bytes transcriptProblem() override {
        return transcript_ ? transcript_->problem() : transcriptOpenProblem_;
    }

    void writeStandardOutput(const Bytes& bytes) override;
    InputByte readStandardInput() override;

    void directConsoleOutput(const Bytes& bytes) override {
        writeAll(STDOUT_FILENO, bytes);
        if (plainTerminalText_) noteRowOf(bytes);
    }
    void writeStandardError(const Bytes& bytes) override { writeAll(STDERR_FILENO, bytes); }

    OpenResult openFile(const Bytes& dosName) override;
    ReadResult readFile(int handle, char* buffer, size_t size) override;
    SystemStatus closeFile(int handle) override;
    SystemStatus deleteFile(const Bytes& dosName) override;
    SystemStatus findFile(const Bytes& dosName) override;
    Bytes shortNameOf(const Bytes& dosName) override;
    void deleteAtSignalEnd(const Bytes& dosName) override;

    [[noreturn]] void exitProcess(int status) override {
        // Plain text on a terminal that ended inside a row: the shell's prompt gets a row of
        // its own, as the screen's hand-back gives it.
        if (plainTerminalText_ && midRow_) writeAll(STDOUT_FILENO, "\r\n");
        std::exit(status);
    }

private:
    bool outputIsTerminal() {
        if (!outputChecked_) {
            outputIsTerminal_ = ::isatty(STDOUT_FILENO) == 1;
            outputChecked_ = true;
        }
        return outputIsTerminal_;
    }

    void noteRowOf(const Bytes& bytes) {
        for (char c : bytes)
            if (c != '\a') midRow_ = c != '\n';
    }

    Transcript* transcript() {
        if (!transcriptOpened_) {
            transcriptOpened_ = true;
            if (std::optional<Transcript> opened = Transcript::open(transcriptOpenProblem_))
                transcript_.emplace(std::move(*opened));
        }
        return transcript_ ? &*transcript_ : nullptr;
    }

    // Where an outside program's standard error is caught when it does not go onto the screen
    // with its output: it goes on where it was sent after the program, and into the transcript.
    int outputCatch();
    int errorCatch();
    // What was caught goes where the program's own standard output or error goes, and into
    // the log.
    Bytes passOnCaughtOutput(Transcript* log);
    Bytes passOnCaughtError(Transcript* log);

    // In in_process_run-posix.cpp: the bundled interpreter run inside this process.
    bool runsInProcess(const Bytes& program);
    std::optional<SystemStatus> executeInProcess(const Bytes& tail, const OutsideScreen& screen);

    struct ChildEnd {
        int status = 0;     // the wait status
        int execError = 0;  // why the exec failed
        int forkError = 0;  // why no child could be made
        Bytes opening;      // the start of what it wrote on the screen
    };
    // Starts `program` with standard input and output from `input` and `output` where they are
    // not -1, and waits for its end. With `onScreen` its output goes to a terminal of the
    // screen's size and is drawn (and logged) as it comes, standard error with it when
    // `errorOnScreen`. The child starts with the signals caught here at their defaults, and
    // interrupt and quit as `ignored` found them, or at their defaults when `asArchiver`
    // (broken pipe too), as the interpreter starts its programs.
    ChildEnd runChild(const char* program, char* const* arguments, int input, int output,
                      bool onScreen, bool errorOnScreen, bool asArchiver,
                      const StandardSwap& ignored, const OutsideScreen& screen, Transcript* log);

    Bytes tailText_;
    Bytes bundledInterpreter_;
    BuiltInInterpreter builtIn_;
    // Whether the bundled interpreter runs inside: decided at the first command line, as the
    // environment and the interpreter's file are then for the whole run.
    std::optional<bool> bundledInProcess_;
    // What an in-process interpreter writes on the screen is caught here, then drawn.
    FileDescriptor caught_;
    FileDescriptor errorCaught_;
    bool transcriptOpened_ = false;
    std::optional<Transcript> transcript_;
    std::string transcriptOpenProblem_;
    std::string programName_;
    OutsideEnd lastEnd_;
    uint32_t blockParagraphs_ = kUsedParagraphs;
    bool ctrlBreak_ = true;
    bool outputChecked_ = false;
    bool outputIsTerminal_ = false;
    bool plainTerminalText_ = false;  // text went to the terminal without a screen
    bool midRow_ = false;             // ... and its last byte left the cursor inside a row
};

}  // namespace vorn
