// The system services over POSIX.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/platform.h"

namespace vorn {

/// Starts a program for the bundled interpreter and waits for its end: its path, its arguments
/// (argv, ending in a null pointer) and the descriptors for its standard input and output (-1:
/// the interpreter's own). Gives the wait status, or minus the errno of a start that failed.
using ProgramStart =
    std::function<int(const std::string& path, char* const* argv, int input, int output)>;

/// The bundled command interpreter, when the program carries it: run with the child command tail
/// (without length byte and carriage return) and the directory of the bundled archivers, in the
/// program's own process; gives the interpreter's exit status. `start`, when set, is how it
/// starts a program: on the screen's terminal, its output drawn while it runs.
using BuiltInInterpreter = int (*)(std::string_view tail, const std::string& bundledDirectory,
                                   const ProgramStart& start);

/// Where the program's own standard output is: standard output itself, or a copy of it while the
/// bundled interpreter runs inside the program with its output caught. For the crash path,
/// which writes its report there: async-signal-safe.
int programOutputDescriptor();

/// The system as a program started with argc/argv sees it. With `builtIn`, the bundled
/// interpreter runs inside the program whenever no COMSPEC names another: no process start per
/// command line, and the same command lines, screens and files as with a process of its own.
std::unique_ptr<System> openPosixSystem(int argc, char** argv,
                                        BuiltInInterpreter builtIn = nullptr);

}  // namespace vorn
