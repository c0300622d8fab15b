// A small program on vorncore for the whole-program tests. Its arguments are its command tail
// only; what it does comes from its environment:
//   VORN_PROBE        tail   writes "[" + commandTail + "]" to standard output
//                     shell  "BEFORE" on row 2, runShell(VORN_PROBE_LINE), then "AFTER" where
//                            the child left the cursor; with VORN_PROBE_POLL set, then as poll
//                     poll   each key pollKey gives, in hexadecimal, after "KEYS:"; "q" ends;
//                            with VORN_PROBE_POLLS=N, " POLLED" and the end after N key tests
//                            found no key. A key test that takes seconds ends it by SIGALRM.
//                     read   the file VORN_PROBE_FILE (a DOS name) to standard output
//                     delete deletes the file VORN_PROBE_FILE
//                     raise  raiseError(VORN_PROBE_CODE) at line 10
//                     crash-divide, crash-stack, crash-pointer   a system-level failure
//                     abort, terminate, throw, quit, sys, trap, cpu   the same, after painting
//   VORN_PROBE_ROW    set: "AT ROW" written at that row, column 1, before the scenario
//   VORN_PROBE_TRAP   set: the error trap's handler writes "HANDLER" and runs into the end
//   VORN_PROBE_BUILTIN  set: the bundled interpreter runs inside the probe, as one that is sent
//                     SIGINT and SIGQUIT, then writes "BUILT-IN RAN" and its tail; "crash":
//                     one that crashes
// Errors raised before the trap (none is set without VORN_PROBE_TRAP) end in the report.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/process.h"
#include "platform/posix_platform.h"

namespace {

using vorn::Bytes;
using vorn::Program;

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A key test that blocks is a fault: the watchdog ends the probe by SIGALRM if one takes
// seconds, whatever the machine's load.
constexpr unsigned kKeyTestWatchdogSeconds = 5;

void pollKeys(Program& program) {
    vorn::Console& console = program.console();
    console.printLine("");
    console.printText("KEYS:");
    int emptyPolls = 0;
    const int pollLimit = std::atoi(setting("VORN_PROBE_POLLS"));
    for (;;) {
        alarm(kKeyTestWatchdogSeconds);
        Bytes key = console.pollKey();
        alarm(0);
        if (key.empty()) {
            if (pollLimit > 0 && ++emptyPolls >= pollLimit) {
                console.printText(" POLLED");
                program.endProgram();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        char hex[4];
        for (unsigned char byte : key) {
            std::snprintf(hex, sizeof hex, " %02X", byte);
            console.printText(hex);
        }
        if (key == "q") program.endProgram();
    }
}

volatile bool deeper = true;

int recurse(int depth) {
    volatile char ballast[1024];
    ballast[0] = static_cast<char>(depth);
    return (deeper ? recurse(depth + 1) : 0) + ballast[0];
}

void crash(const std::string& kind) {
    if (kind == "crash-divide") {
        volatile int zero = 0;
        volatile int quotient = 1 / zero;
        (void)quotient;
        std::raise(SIGFPE);  // where division by zero does not trap
    }
    if (kind == "crash-stack") recurse(0);
    if (kind == "crash-pointer") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
}

void crashAfterPainting(vorn::Console& console, const std::string& kind) {
    console.setColor(15, 1);
    console.locate(3, 1);
    console.printText("CRASHING");
    if (kind == "abort") std::abort();
    if (kind == "terminate") std::terminate();
    if (kind == "throw") throw std::logic_error("thrown past the main flow");
    if (kind == "quit") std::raise(SIGQUIT);
    if (kind == "sys") std::raise(SIGSYS);
    if (kind == "trap") std::raise(SIGTRAP);
    if (kind == "cpu") std::raise(SIGXCPU);
}

void mainFlow(Program& program, const std::string& scenario) {
    vorn::Console& console = program.console();
    if (*setting("VORN_PROBE_ROW")) {
        console.locate(std::atoi(setting("VORN_PROBE_ROW")), 1);
        console.printText("AT ROW");
    }
    if (scenario == "tail") {
        program.system().writeStandardOutput("[" + program.commandTail() + "]");
    } else if (scenario == "shell") {
        console.locate(2, 1);
        console.printText("BEFORE");
        program.at(75, 0x0147);
        program.runShell(setting("VORN_PROBE_LINE"));
        console.printText("AFTER");
        if (*setting("VORN_PROBE_POLL")) pollKeys(program);
    } else if (scenario == "poll") {
        pollKeys(program);
    } else if (scenario == "read") {
        program.at(10, 0x0020);
        int handle = program.openFile(setting("VORN_PROBE_FILE"));
        char buffer[512];
        for (size_t count; (count = program.readFile(handle, buffer, sizeof buffer)) > 0;)
            program.system().writeStandardOutput(Bytes(buffer, count));
        program.closeFile(handle);
    } else if (scenario == "delete") {
        program.at(10, 0x0020);
        program.deleteFile(setting("VORN_PROBE_FILE"));
    } else if (scenario == "raise") {
        program.at(10, 0x0020);
        vorn::raiseError(
            static_cast<uint16_t>(std::strtoul(setting("VORN_PROBE_CODE"), nullptr, 0)));
    } else if (scenario.rfind("crash-", 0) == 0) {
        crash(scenario);
    } else {
        crashAfterPainting(console, scenario);
    }
}

}  // namespace

// An interpreter inside the program that is interrupted as a user's Ctrl+C and Ctrl+\\ would.
int interruptedInterpreter(std::string_view tail, const std::string&, const vorn::ProgramStart&) {
    if (std::strcmp(setting("VORN_PROBE_BUILTIN"), "crash") == 0) std::raise(SIGSEGV);
    std::raise(SIGINT);
    std::raise(SIGQUIT);
    std::string said = "BUILT-IN RAN " + std::string(tail) + "\n";
    return ::write(STDOUT_FILENO, said.data(), said.size()) < 0;
}

int main(int argc, char** argv) {
    vorn::PosixPlatform platform = vorn::openPosixPlatform(
        argc, argv, *setting("VORN_PROBE_BUILTIN") ? interruptedInterpreter : nullptr);
    Program program(*platform.display, *platform.system, {"VORNPROB", 0x1234});
    program.startProgram();
    if (*setting("VORN_PROBE_TRAP"))
        program.setErrorTrap([&program] {
            program.at(500, 0x0300);
            program.console().printLine("HANDLER");
        });
    std::string scenario = setting("VORN_PROBE");
    program.runMainFlow([&] { mainFlow(program, scenario); });
}
