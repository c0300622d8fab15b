// What the command interpreter's parts share: its messages, written as DOS writes them, and
// the few look-ups both the line's commands and DIR make. Whole writes are dos/posix_io's.
#pragma once

#include <string>
#include <string_view>

#include "dos/dos_names.h"

namespace vorn::interpreter {

/// Writes `text`, printable, and CR LF to standard error.
void message(std::string_view text);

/// Whether `path` is a directory (through a link).
bool isDirectory(const std::string& path);

/// What DOS says of a name that could not be resolved; for a drive that is not set, also the
/// variable that would set it.
std::string unresolved(const dos::Resolution& found);

}  // namespace vorn::interpreter
