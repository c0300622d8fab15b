// The system services over POSIX.
#pragma once

#include <memory>

#include "core/platform.h"

namespace vorn {

/// The system as a program started with argc/argv sees it.
std::unique_ptr<System> openPosixSystem(int argc, char** argv);

}  // namespace vorn
