// The terminal display checked against the in-memory display: a script of display operations
// is run through both, the terminal's bytes read back through libvterm, and the two screens are
// compared cell by cell (character and attribute) and cursor by cursor after every operation.
// A wrong cursor move, colour, blanking or scroll shows at the operation that made it. An
// outside program's output is also checked on the in-memory display against the console output
// model (console_output_model.h), which knows the PC's rules and the escape sequences apart
// from the code both displays share.
//
// Used by the seeded test (display_differential_test.cpp) and the fuzz target
// (fuzz/terminal_display_fuzz.cpp); neither needs GoogleTest here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

/// Runs the operations `script` encodes (any bytes make a script; the first bytes choose the
/// terminal's size) and returns the first difference, described with the operations that led
/// to it and both screens; nothing when the two displays agree throughout.
std::optional<std::string> firstDisplayDifference(std::string_view script);

}  // namespace vorn
