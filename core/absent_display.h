// The display when there is no screen at all (no terminal): the Console keeps its rules and its
// state, nothing reaches a screen, and no key ever comes.
#pragma once

#include "core/platform.h"

namespace vorn {

class AbsentDisplay : public Display {
public:
    DisplayMode mode() override { return {80, 25, false}; }
    void setTextMode(int) override {}
    CursorPosition cursor() override { return {}; }
    void setCursor(CursorPosition) override {}
    void showCursor(bool) override {}
    void writeCells(CursorPosition, const Cell*, int) override {}
    void scrollUp(int, int, uint8_t) override {}
    void clearRows(int, int, uint8_t) override {}
    std::optional<Keystroke> readKeystroke() override { return std::nullopt; }
    std::optional<Keystroke> waitKeystroke() override { return std::nullopt; }
    void endOperation() override {}
    void flush() override {}
    void suspend() override {}
    void resume() override {}
    void restore() override {}
    void writeConsoleOutput(std::string_view) override {}
};

}  // namespace vorn
