// An interpreter stand-in for the tests: records the arguments it was started with, exactly,
// and then behaves as the test asks through its environment:
//   VORN_RECORD_FILE      the record is appended here: "argc N", then per argument
//                         "<length>:<bytes>", then the interrupt and quit dispositions found
//   VORN_RECORD_OUTPUT    text written to standard output
//   VORN_RECORD_LINES     how many line ends are written after that output
//   VORN_RECORD_WAIT_FOR  a file whose appearance ends the wait (so that the test can type
//                         while the child runs); the child ends without it after a minute
//   VORN_RECORD_EXIT      the exit status
//   VORN_RECORD_SIGNALS   set: the record goes on with the dispositions of the signals a program
//                         may catch or inherit ignored, and the count of blocked signals
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace {

const char* disposition(int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    if (action.sa_handler == SIG_DFL) return "default";
    if (action.sa_handler == SIG_IGN) return "ignored";
    return "caught";
}

void writeOut(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (written <= 0) return;
        done += static_cast<size_t>(written);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* recordFile = std::getenv("VORN_RECORD_FILE")) {
        std::string record = "argc " + std::to_string(argc) + "\n";
        for (int i = 0; i < argc; ++i)
            record += std::to_string(std::strlen(argv[i])) + ":" + argv[i] + "\n";
        record += std::string("SIGINT ") + disposition(SIGINT) + "\n";
        record += std::string("SIGQUIT ") + disposition(SIGQUIT) + "\n";
        if (std::getenv("VORN_RECORD_SIGNALS")) {
            const std::pair<int, const char*> more[] = {{SIGHUP, "SIGHUP"},   {SIGTERM, "SIGTERM"},
                                                        {SIGPIPE, "SIGPIPE"}, {SIGSEGV, "SIGSEGV"},
                                                        {SIGBUS, "SIGBUS"},   {SIGUSR1, "SIGUSR1"}};
            for (const auto& [signal, name] : more)
                record += std::string(name) + " " + disposition(signal) + "\n";
            sigset_t blocked;
            sigprocmask(SIG_SETMASK, nullptr, &blocked);
            int count = 0;
            for (int signal = 1; signal < NSIG; ++signal) count += sigismember(&blocked, signal);
            record += "blocked " + std::to_string(count) + "\n";
        }
        if (FILE* file = std::fopen(recordFile, "ab")) {
            std::fwrite(record.data(), 1, record.size(), file);
            std::fclose(file);
        }
    }
    if (const char* output = std::getenv("VORN_RECORD_OUTPUT")) writeOut(output);
    if (const char* lines = std::getenv("VORN_RECORD_LINES"))
        writeOut(std::string(static_cast<size_t>(std::atoi(lines)), '\n'));
    if (const char* waitFor = std::getenv("VORN_RECORD_WAIT_FOR")) {
        struct stat found {};
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (stat(waitFor, &found) != 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const char* status = std::getenv("VORN_RECORD_EXIT");
    return status ? std::atoi(status) : 0;
}
