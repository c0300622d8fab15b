// The command interpreter: runs the one command line it is given as "/C LINE" and leaves.

#include <string_view>

#include "outside/interpreter.h"
#include "outside/stand_in.h"

int main(int argc, char** argv) {
    vorn::standin::openClosedStandardDescriptors();
    // One tail, "/C LINE": more than one word is no tail the interpreter takes.
    std::string_view tail = argc == 2 ? argv[1] : argc > 2 ? "-" : "";
    return vorn::interpreter::runTail(tail, vorn::interpreter::bundledDirectory());
}
