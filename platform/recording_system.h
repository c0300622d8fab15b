// A System for tests: a command tail, an environment and standard input that tests set, and a
// record of what the program did: the exact child command tails, its output, its exit.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/platform.h"

namespace vorn {

/// Thrown by RecordingSystem::exitProcess, so that a test can see how the program ended.
struct ProcessExit {
    int status;
};

class RecordingSystem : public System {
public:
    /// One child the program had the system run.
    struct Execution {
        Bytes program;
        Bytes tail;
        /// Where its output was to be drawn.
        OutsideScreen screen;
    };

    // Test set-up.
    Version versionReported{6, 22};
    bool ctrlBreak = true;
    bool stdinIsConsole = true;
    bool stdoutIsConsole = true;
    Bytes tailArea;  // text bytes; closed by CR by commandTailArea()
    std::vector<Bytes> environmentEntries;
    Bytes bundledInterpreter = "/vorn/libexec/vorn/command";
    /// What starting a child reports; the child action runs only when it reports success.
    SystemStatus executeStatus;
    /// Stands in for the child: may write on a display, press keys, make files.
    std::function<void(const Execution&)> childAction;
    /// How each child ends, by its command tail: every other one ends with status 0.
    std::map<Bytes, OutsideEnd> childEnds;
    /// Memory: the block the program holds and how much of it lies unused; resizes fail with
    /// the given error (and largest) when set.
    uint32_t memoryTotal = 40000;
    uint32_t memoryFree = 30000;
    uint32_t memoryAvailable = 40000;  // the largest block the system can give
    DosError resizeFailure = DosError::none;
    int resizeFailureAfter = 0;  // this many resizes succeed before the failure applies
    Bytes standardInput;
    /// Past its bytes, standard input has nothing ready (a pipe kept open) instead of its end.
    bool standardInputStaysOpen = false;
    std::map<Bytes, Bytes> files;  // DOS name (as given) -> contents
    std::map<Bytes, SystemStatus> openFailures;
    std::map<Bytes, SystemStatus> deleteFailures;
    /// Names that findFile reports as not there (every other name is there).
    std::map<Bytes, SystemStatus> missingFiles;
    /// Long names and the 8.3 names shortNameOf gives for them.
    std::map<Bytes, Bytes> shortNames;

    // The record.
    std::vector<Execution> executions;
    Bytes standardOutput;
    Bytes consoleOutput;  // direct console output
    Bytes standardError;
    std::vector<bool> ctrlBreakHistory;
    std::vector<uint32_t> resizes;
    /// The transcript's first and last lines, as the program gave them.
    std::vector<Bytes> transcript;
    Bytes transcriptFailure;

    // System.
    Version version() override { return versionReported; }
    MemoryResult resizeMemory(uint32_t paragraphs) override;
    uint32_t memorySize() override { return memoryTotal; }
    uint32_t memoryUnused() override { return memoryFree; }
    bool ctrlBreakChecking() override { return ctrlBreak; }
    void setCtrlBreakChecking(bool on) override;
    bool isConsole(int handle) override { return handle == 0 ? stdinIsConsole : stdoutIsConsole; }
    Bytes commandTailArea() override { return tailArea + "\r"; }
    std::vector<Bytes> environment() override { return environmentEntries; }
    Bytes defaultInterpreter() override { return bundledInterpreter; }
    SystemStatus execute(const Bytes& program, const Bytes& tail,
                         const OutsideScreen& screen) override;
    OutsideEnd lastOutsideEnd() override { return lastEnd_; }
    void beginTranscript(const Bytes& program, const Bytes& logo) override {
        transcript.push_back(program + " " + logo);
    }
    void endTranscript(const std::vector<Bytes>& lines) override {
        transcript.insert(transcript.end(), lines.begin(), lines.end());
    }
    Bytes transcriptProblem() override { return transcriptFailure; }
    void writeStandardOutput(const Bytes& bytes) override { standardOutput += bytes; }
    InputByte readStandardInput() override;
    void directConsoleOutput(const Bytes& bytes) override { consoleOutput += bytes; }
    void writeStandardError(const Bytes& bytes) override { standardError += bytes; }
    OpenResult openFile(const Bytes& dosName) override;
    ReadResult readFile(int handle, char* buffer, size_t size) override;
    SystemStatus closeFile(int handle) override;
    SystemStatus deleteFile(const Bytes& dosName) override;
    SystemStatus findFile(const Bytes& dosName) override;
    Bytes shortNameOf(const Bytes& dosName) override {
        auto found = shortNames.find(dosName);
        return found == shortNames.end() ? Bytes() : found->second;
    }
    [[noreturn]] void exitProcess(int status) override { throw ProcessExit{status}; }

    /// Handles still open.
    size_t openHandles() const { return handles_.size(); }

private:
    struct OpenFile {
        Bytes name;
        size_t position = 0;
    };
    std::map<int, OpenFile> handles_;
    int nextHandle_ = 5;
    size_t inputPosition_ = 0;
    int resizeCount_ = 0;
    OutsideEnd lastEnd_;
};

}  // namespace vorn
