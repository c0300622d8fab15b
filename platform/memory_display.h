// An in-memory screen for tests: cells of character and attribute, a cursor, its visibility,
// and a keyboard buffer that tests fill.
//
// Calls outside the screen (a cell run past the row's end, a row range outside the screen, a
// cursor beyond "behind the last column") throw std::logic_error: they are faults of the caller
// that a test or the fuzzer must see, where a terminal would silently draw garbage.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "core/platform.h"
#include "platform/console_output.h"

namespace vorn {

class MemoryDisplay : public Display, private ConsoleOutput::Screen {
public:
    explicit MemoryDisplay(int columns = 80, int rows = 25);

    // Test set-up.
    void setStartCursor(CursorPosition position) { cursor_ = position; }
    void setPresent(bool present) { present_ = present; }
    void pressKey(Keystroke key) { keys_.push_back(key); }
    /// Fills the screen with a character and attribute, as if another program had written it.
    void fill(uint8_t character, uint8_t attribute);
    /// What hiddenText reports, as a terminal smaller than the screen would.
    void setHiddenText(HiddenText hidden) { hidden_ = hidden; }

    // Reading the screen back; rows and columns counted from 1, as the Console counts.
    // Positions outside the screen throw std::out_of_range.
    Cell cell(int row, int column) const;
    uint8_t character(int row, int column) const { return cell(row, column).character; }
    uint8_t attribute(int row, int column) const { return cell(row, column).attribute; }
    /// The characters of a row with trailing blanks removed.
    std::string rowText(int row) const;
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    CursorPosition hardwareCursor() const { return cursor_; }
    bool cursorShown() const { return visible_; }
    /// How many Console operations have ended, and how many times everything was to be sent.
    int operations() const { return operations_; }
    int flushes() const { return flushes_; }
    int modeSets() const { return modeSets_; }
    /// How many writeCells and scrollUp calls the display has had.
    int cellWrites() const { return cellWrites_; }
    int scrolls() const { return scrolls_; }
    bool suspended() const { return suspended_; }
    bool restored() const { return restored_; }
    size_t keysWaiting() const { return keys_.size(); }

    // Display.
    DisplayMode mode() override;
    void setTextMode(int columns) override;
    CursorPosition cursor() override { return cursor_; }
    void setCursor(CursorPosition position) override;
    void showCursor(bool visible) override { visible_ = visible; }
    void writeCells(CursorPosition at, const Cell* cells, int count) override;
    void scrollUp(int top, int bottom, uint8_t attribute) override;
    void clearRows(int top, int bottom, uint8_t attribute) override;
    std::optional<Keystroke> readKeystroke() override;
    std::optional<Keystroke> waitKeystroke() override { return readKeystroke(); }
    void endOperation() override { ++operations_; }
    void flush() override { ++flushes_; }
    void suspend() override { suspended_ = true; }
    void resume() override;
    void restore() override { restored_ = true; }
    void writeConsoleOutput(std::string_view bytes) override;
    /// Bells rung by console output.
    int bells() const { return bells_; }
    /// Every byte given to console output, in order.
    const Bytes& consoleOutputWritten() const { return consoleOutputWritten_; }
    HiddenText hiddenText() override { return hidden_; }

private:
    void checkRows(int top, int bottom) const;
    // What console output draws on.
    uint8_t attributeAt(CursorPosition at) override;
    void putCells(CursorPosition at, const Cell* cells, int count) override;
    void scrollScreen(uint8_t attribute) override;
    void ringBell() override { ++bells_; }

    int columns_;
    int rows_;
    bool present_ = true;
    std::vector<Cell> cells_;
    CursorPosition cursor_{};
    bool visible_ = true;
    std::deque<Keystroke> keys_;
    int operations_ = 0;
    int flushes_ = 0;
    int modeSets_ = 0;
    int cellWrites_ = 0;
    int scrolls_ = 0;
    bool suspended_ = false;
    bool restored_ = false;
    int bells_ = 0;
    Bytes consoleOutputWritten_;
    ConsoleOutput output_{columns_, rows_};
    HiddenText hidden_{};
};

}  // namespace vorn
