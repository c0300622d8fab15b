// The program's own file, which DOS hands every program behind its environment block: the
// programs find the bundled interpreter from it, the interpreter the bundled archivers.
#pragma once

#include <optional>
#include <string>

namespace vorn::dos {

/// The absolute POSIX path of the running program's executable, or nothing when the system
/// does not say (no /proc).
std::optional<std::string> programPath();

/// The directory that holds the running program's executable ("/" for one at the root), or
/// nothing when programPath() gives nothing.
std::optional<std::string> programDirectory();

}  // namespace vorn::dos
