// The display and keyboard over a real terminal of the xterm/VT family.
#pragma once

#include <memory>

#include "core/platform.h"

namespace vorn {

/// Opens the controlling terminal as the display. With no terminal at all, returns a display
/// whose mode() reports present = false and whose services do nothing.
std::unique_ptr<Display> openTerminalDisplay();

}  // namespace vorn

namespace vorn {

/// Puts the terminal back as it was found (termios, cursor shown, wrapping on, scroll region
/// and colours reset). Async-signal-safe: crash and termination handlers call it.
void emergencyRestoreTerminal();

}  // namespace vorn
