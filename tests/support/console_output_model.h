// PC console output by its rules, written plainly and apart from platform/console_output and
// platform/escape_sequences, with an escape sequence skipper of its own: what an outside
// program's bytes do to a screen of cells and its cursor. The console output fuzz target and the
// display differential check the real thing against it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/platform.h"

namespace vorn::testing {

class ConsoleOutputModel {
public:
    ConsoleOutputModel(int columns, int rows);
    ~ConsoleOutputModel();

    /// The cell at a zero-based row and column.
    Cell& at(int row, int column);
    /// The zero-based cursor; a column equal to the width stands behind the last column.
    CursorPosition cursor() const;
    void setCursor(CursorPosition at);

    /// Bytes of output, one at a time; a sequence or character may go on in the next call.
    void write(std::string_view bytes);
    /// The output is over: a character cut short shows as its bytes, a sequence cut short is
    /// dropped.
    void finish();

private:
    struct Rules;
    std::unique_ptr<Rules> rules_;
};

}  // namespace vorn::testing
