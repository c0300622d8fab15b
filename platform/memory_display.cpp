/*
 * Keeps the screen as one vector of cells, row after row, with positions counted from 0 except in
 * the read-back calls, which count from 1. Cells change either through the Display calls or
 * through console output, where `output_` draws by calling back into the private Screen methods.
 * Those end in the same writeCells and scrollUp, so console output passes the same range checks
 * and adds to the same counters.
 */
#include "platform/memory_display.h"

#include <algorithm>
#include <stdexcept>

namespace vorn {

namespace {
constexpr Cell kBlank{' ', 0x07};
constexpr int kTextModeRows = 25;
}  // namespace

// The sizes are declared before `cells_` and `output_`, which are built from them; members are
// initialised in that order.
MemoryDisplay::MemoryDisplay(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(static_cast<size_t>(columns * rows), kBlank) {}

void MemoryDisplay::fill(uint8_t character, uint8_t attribute) {
    std::fill(cells_.begin(), cells_.end(), Cell{character, attribute});
}

Cell MemoryDisplay::cell(int row, int column) const {
    if (row < 1 || row > rows_ || column < 1 || column > columns_)
        throw std::out_of_range("cell outside the screen");
    // With 80 columns, row 2 column 1 is index 80.
    return cells_[(row - 1) * columns_ + (column - 1)];
}

std::string MemoryDisplay::rowText(int row) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column) text += char(cell(row, column).character);
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

DisplayMode MemoryDisplay::mode() {
    return {columns_, rows_, present_};
}

void MemoryDisplay::setTextMode(int columns) {
    columns_ = columns;
    rows_ = kTextModeRows;
    cells_.assign(static_cast<size_t>(columns_ * rows_), kBlank);
    cursor_ = {};
    // Console output has its own copy of the size from construction, so it must be told of the new
    // one.
    output_.resize(columns_, rows_);
    ++modeSets_;
}

void MemoryDisplay::setCursor(CursorPosition position) {
    // Column 80 of 80 is accepted, the place behind the last column; row 25 of 25 is not.
    if (position.row < 0 || position.row >= rows_ || position.column < 0 ||
        position.column > columns_)
        throw std::logic_error("cursor set outside the screen");
    cursor_ = position;
}

void MemoryDisplay::writeCells(CursorPosition at, const Cell* cells, int count) {
    if (at.row < 0 || at.row >= rows_ || at.column < 0 || count < 0 || at.column + count > columns_)
        throw std::logic_error("cells written past the end of the row");
    std::copy(cells, cells + count, cells_.begin() + at.row * columns_ + at.column);
    ++cellWrites_;
}

void MemoryDisplay::checkRows(int top, int bottom) const {
    if (top < 0 || bottom >= rows_ || top > bottom)
        throw std::logic_error("row range outside the screen");
}

void MemoryDisplay::scrollUp(int top, int bottom, uint8_t attribute) {
    checkRows(top, bottom);
    auto first = cells_.begin() + top * columns_;
    // Copying forward suits this overlap, as the target lies before the source. When top equals
    // bottom nothing is copied and the row is only blanked.
    std::copy(first + columns_, cells_.begin() + (bottom + 1) * columns_, first);
    std::fill_n(cells_.begin() + bottom * columns_, columns_, Cell{' ', attribute});
    ++scrolls_;
}

void MemoryDisplay::clearRows(int top, int bottom, uint8_t attribute) {
    checkRows(top, bottom);
    std::fill(cells_.begin() + top * columns_, cells_.begin() + (bottom + 1) * columns_,
              Cell{' ', attribute});
}

std::optional<Keystroke> MemoryDisplay::readKeystroke() {
    if (keys_.empty()) return std::nullopt;
    Keystroke key = keys_.front();
    keys_.pop_front();
    return key;
}

void MemoryDisplay::writeConsoleOutput(std::string_view bytes) {
    // Recorded before drawing, so the bytes are kept even if drawing throws.
    consoleOutputWritten_ += bytes;
    output_.write(*this, cursor_, bytes);
}

void MemoryDisplay::resume() {
    output_.finish(*this, cursor_);
    suspended_ = false;
}

uint8_t MemoryDisplay::attributeAt(CursorPosition at) {
    return cells_[static_cast<size_t>(at.row * columns_ + at.column)].attribute;
}

void MemoryDisplay::putCells(CursorPosition at, const Cell* cells, int count) {
    writeCells(at, cells, count);
}

void MemoryDisplay::scrollScreen(uint8_t attribute) {
    scrollUp(0, rows_ - 1, attribute);
}

}  // namespace vorn
