// The POSIX platform the programs run on: the controlling terminal as the display and
// keyboard, and the system services over POSIX.
#pragma once

#include <memory>

#include "core/platform.h"
#include "platform/system-posix.h"

namespace vorn {

struct PosixPlatform {
    std::unique_ptr<Display> display;
    std::unique_ptr<System> system;
};

/// Opens the platform for a program started with argc/argv: the terminal (or no display when
/// there is none), the command tail area made from the arguments, crash-signal handling.
/// With `builtIn`, the bundled interpreter runs inside the program (see openPosixSystem).
PosixPlatform openPosixPlatform(int argc, char** argv, BuiltInInterpreter builtIn = nullptr);

}  // namespace vorn
