// VORNALL's main flow: list the current directory into the work file, then stamp every ARJ and
// ZIP archive in the listing, one after the other, until the listing ends or a key is pressed.
#pragma once

#include "core/process.h"

namespace vorn {

/// The fatal error report's view of VORNALL.
extern const ModuleInfo kVornallModule;

/// The command line that stamps one archive of the listing, by its extension ("ARJ" or "ZIP"),
/// base name (8 characters, filler blanks included) and the logo file name.
Bytes stampCommand(const Bytes& extension, const Bytes& baseName, const Bytes& logoFileName);

/// The whole program, after startProgram. Does not return.
[[noreturn]] void runVornall(Program& program);

}  // namespace vorn
