#include "platform/posix_platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "core/platform.h"
#include "platform/system-posix.h"
#include "platform/terminal_display-posix.h"
#include "platform/terminal_guard-posix.h"

namespace vorn {

namespace {

// The crash path runs on a stack of its own, so that it still runs when the program's stack is
// what overflowed.
alignas(16) char crashStack[64 * 1024];
uintptr_t stackLow = 0;   // the lowest address of the main thread's stack
uintptr_t stackHigh = 0;  // and one past its highest
// Faults this far below the stack are taken as the stack running into its guard.
constexpr uintptr_t kGuardReach = 1024 * 1024;

const char kLeadIn[] = "\r\nrun-time error ";
const char kStackOverflow[] = "R6000\r\n- stack overflow\r\n";
const char kDivideByZero[] = "R6003\r\n- integer divide by 0\r\n";
const char kNearPointer[] = "R6012\r\n- illegal near pointer use\r\n";
const char kFarPointer[] = "R6013\r\n- illegal far pointer use\r\n";
const char kUnexpectedInterrupt[] = "R6015\r\n- unexpected interrupt\r\n";

// Its own, not the shared writeAll: the crash handler writes with it, and a helper shared with
// ordinary code may one day do what a handler must not.
void writeText(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t written = ::write(programOutputDescriptor(), text, left);
        if (written <= 0) return;
        text += written;
        left -= static_cast<size_t>(written);
    }
}

const char* failureText(int signal, const siginfo_t* info) {
    if (signal == SIGFPE) return kDivideByZero;
    // An abort (an assertion, std::terminate, the heap checks), a bad system call, a trap, the
    // CPU limit, a quit: the machine stopped the program, as an interrupt nobody expected.
    if (signal != SIGSEGV && signal != SIGBUS) return kUnexpectedInterrupt;
    auto address = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
    if (signal == SIGSEGV && stackHigh != 0 && address < stackHigh &&
        address + kGuardReach >= stackLow)
        return kStackOverflow;
    // A null pointer, or one barely past it, stands for the near pointers of the original.
    if (signal == SIGSEGV && address < 0x10000) return kNearPointer;
    return kFarPointer;
}

void onCrash(int signal, siginfo_t* info, void*) {
    endRunningChild(signal);
    // On a terminal taller than the screen the report scrolls the screen's rows, as the
    // outside programs' output does, and nothing below them. DECSTBM homes the cursor.
    int rows = emergencyRestoreForReport(programOutputDescriptor());
    if (rows > 0) {
        char region[] = "\0337\033[1;00r\0338";  // save, region, restore
        region[6] = static_cast<char>('0' + rows / 10 % 10);
        region[7] = static_cast<char>('0' + rows % 10);
        writeText(region);
    }
    writeText(kLeadIn);
    writeText(failureText(signal, info));
    if (rows > 0) writeText("\0337\033[r\0338");
    removeFileOfTheRun();
    ::_exit(exitstatus::systemFailure);
}

void noteMainStack() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
        stackLow = reinterpret_cast<uintptr_t>(low);
        stackHigh = stackLow + size;
    }
    pthread_attr_destroy(&attributes);
}

void installCrashPath() {
    noteMainStack();
    stack_t alternate{};
    alternate.ss_sp = crashStack;
    alternate.ss_size = sizeof crashStack;
    sigaltstack(&alternate, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    // A termination signal must not end the process halfway through the give-back.
    action.sa_mask = endingSignals();
    for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

PosixPlatform openPosixPlatform(int argc, char** argv, BuiltInInterpreter builtIn) {
    // A closed standard descriptor would be reused by the next open (the work file, the
    // terminal); /dev/null takes its place first.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) != fd) break;
    installCrashPath();
    installEndHandlers();
    PosixPlatform platform;
    platform.display = openTerminalDisplay();
    platform.system = openPosixSystem(argc, argv, builtIn);
    return platform;
}

}  // namespace vorn
