// The terminal an outside program writes on: a pseudo-terminal of the PC screen's size, whose
// output is drawn on the program's screen through the display's console output, as the PC
// drew the output of the programs it ran. The outside program's standard input stays the
// user's terminal.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "core/platform.h"
#include "dos/posix_io.h"

namespace vorn {

class OutsideTerminal {
public:
    /// A pseudo-terminal of `columns` by `rows`, with the line ends of a terminal (LF written
    /// as CR LF); nothing when the system has none to give.
    static std::optional<OutsideTerminal> open(int columns, int rows);
    OutsideTerminal(OutsideTerminal&& other) noexcept;
    OutsideTerminal& operator=(OutsideTerminal&&) = delete;
    ~OutsideTerminal();

    /// The side the outside program writes on.
    int programSide() const { return programSide_.get(); }
    /// The outside program has started (or could not be): this process lets go of its side, so
    /// that the end of the program's writing shows.
    void started();

    /// Hands `draw` everything the child writes, until it has ended and all it wrote is drawn.
    /// A grandchild that keeps the terminal open is not waited for once the child has ended and
    /// the terminal has been quiet for a moment. Leaves the ended child unreaped.
    void drawUntilEnd(pid_t child, const std::function<void(std::string_view)>& draw);

private:
    OutsideTerminal(FileDescriptor ours, FileDescriptor programSide)
        : ours_(std::move(ours)), programSide_(std::move(programSide)) {}

    // Closed in the reverse order: the program's side first.
    FileDescriptor ours_;
    FileDescriptor programSide_;
};

}  // namespace vorn
