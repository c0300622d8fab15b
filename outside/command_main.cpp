// The command interpreter: runs the one command line it is given as "/C LINE" and leaves.

#include <unistd.h>

#include <cstring>
#include <string_view>

#include "outside/interpreter.h"
#include "outside/stand_in.h"

namespace {

void say(std::string_view text) {
    while (!text.empty()) {
        ssize_t count = ::write(STDERR_FILENO, text.data(), text.size());
        if (count <= 0) return;
        text.remove_prefix(static_cast<size_t>(count));
    }
}

}  // namespace

int main(int argc, char** argv) {
    vorn::standin::openClosedStandardDescriptors();
    if (argc < 2) {
        say("This command interpreter runs one command line: command /C LINE\r\n");
        return 0;
    }
    std::string_view switchAndLine = argv[1];
    bool wellFormed = argc == 2 && switchAndLine.size() >= 2 && switchAndLine[0] == '/' &&
                      (switchAndLine[1] == 'C' || switchAndLine[1] == 'c') &&
                      (switchAndLine.size() == 2 || switchAndLine[2] == ' ');
    if (!wellFormed) {
        say("Invalid parameter - use: command /C LINE\r\n");
        return 1;
    }
    std::string_view line = switchAndLine.size() > 2 ? switchAndLine.substr(3) : std::string_view();
    return vorn::interpreter::runCommandLine(line);
}
