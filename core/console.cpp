#include "core/console.h"

#include <algorithm>

#include "core/absent_display.h"
#include "core/errors.h"

namespace vorn {

namespace {

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kTextModeRows = 25;
constexpr int kMaxStringLength = 32767;
constexpr int kTabWidth = 8;
constexpr int kNormalExit = 0;
// Texts this long never count as fitting: they start on a fresh row whatever space is left.
constexpr size_t kLongText = 256;

namespace control {
constexpr uint8_t bell = 7;
constexpr uint8_t tab = 9;
constexpr uint8_t lineFeed = 10;
constexpr uint8_t home = 11;
constexpr uint8_t formFeed = 12;
constexpr uint8_t carriageReturn = 13;
constexpr uint8_t right = 28;
constexpr uint8_t left = 29;
constexpr uint8_t up = 30;
constexpr uint8_t down = 31;
}  // namespace control

bool isControlByte(uint8_t byte) {
    switch (byte) {
        case control::bell:
        case control::tab:
        case control::lineFeed:
        case control::home:
        case control::formFeed:
        case control::carriageReturn:
        case control::right:
        case control::left:
        case control::up:
        case control::down:
            return true;
        default:
            return false;
    }
}

// The extended keys pollKey delivers, by scan code; every other extended key is dropped.
struct ScanRange {
    uint8_t first, last;
};
constexpr ScanRange kDeliveredScanCodes[] = {
    {0x03, 0x03},                                            // Ctrl+2
    {0x0F, 0x0F},                                            // Shift+Tab
    {0x10, 0x19}, {0x1E, 0x26}, {0x2C, 0x32},                // Alt+letter
    {0x3B, 0x44},                                            // F1-F10
    {0x47, 0x49}, {0x4B, 0x4B}, {0x4D, 0x4D}, {0x4F, 0x53},  // cursor and editing keys
    {0x54, 0x71},                                            // Shift+, Ctrl+, Alt+F1-F10
    {0x72, 0x77}, {0x84, 0x84},                              // Ctrl+PrtSc, Ctrl+cursor keys
    {0x78, 0x83},                                            // Alt+1 to Alt+=
    {0x85, 0x8C},  // F11, F12 and their Shift+, Ctrl+, Alt+ forms
};

bool isDeliveredScanCode(uint8_t scan) {
    return std::any_of(std::begin(kDeliveredScanCodes), std::end(kDeliveredScanCodes),
                       [scan](ScanRange r) { return scan >= r.first && scan <= r.last; });
}

// Enhanced keyboards mark the grey keys with E0h (and some F0h); they mean what their keypad
// twins mean, which report 0.
constexpr uint8_t kGreyKeyMarks[] = {0xE0, 0xF0};

AbsentDisplay absentDisplay;

}  // namespace

uint8_t attributeOf(TextColor color) {
    uint8_t blink = color.foreground >= 16 ? 0x80 : 0x00;
    return static_cast<uint8_t>(blink | (color.background % 8) << 4 | color.foreground % 16);
}

// Every public operation runs inside one of these: it puts the hardware cursor where the
// Console's cursor is and tells the display once that the operation is complete, also when the
// operation raises an error after its first-use preparation.
class Console::Operation {
public:
    explicit Operation(Console& console) : console_(console) {}
    ~Operation() {
        console_.syncCursor();
        if (console_.touched_) {
            console_.touched_ = false;
            console_.screen_->endOperation();
        }
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    Console& console_;
};

Console::Console(Display& display, System& system)
    : display_(display), screen_(&display), system_(system) {}

void Console::setInputEndHandler(std::function<void()> handler) {
    inputEnd_ = std::move(handler);
}

void Console::startConsole() {
    inputIsConsole_ = system_.isConsole(kStandardInput);
    outputIsConsole_ = system_.isConsole(kStandardOutput);
    color_ = TextColor{};
    attribute_ = attributeOf(color_);

    DisplayMode found = display_.mode();
    keyboardOnly_ = !found.present && found.keysWithoutScreen;
    if (!found.present) {
        // No usable screen (no terminal, or one that cannot place a cursor): text goes to
        // standard output, as when it is redirected, and is not lost.
        screen_ = &absentDisplay;
        outputIsConsole_ = false;
        return;
    }
    screen_ = &display_;
    bool usableWidth = found.columns == 80 || found.columns == 40;
    bool usableHeight = found.rows == 25 || found.rows == 43 || found.rows == 50;
    if (usableWidth && usableHeight) {
        columns_ = found.columns;
        rows_ = found.rows;
    } else {
        modeResetPending_ = true;
        columns_ = found.columns == 40 ? 40 : 80;
        rows_ = kTextModeRows;
    }
    windowTop_ = 1;
    windowBottom_ = rows_ - 1;

    cursorRow_ = cursorColumn_ = 1;
    startCursorPending_ = !modeResetPending_;
    // Started again on a screen it has reached: nothing is left to keep from the terminal.
    if (prepared_) adoptStartCursor();
}

void Console::adoptStartCursor() {
    if (!startCursorPending_) return;
    startCursorPending_ = false;
    CursorPosition at = display_.cursor();
    hardwareCursor_ = at;
    cursorRow_ = std::clamp(at.row, 0, rows_ - 1) + 1;
    cursorColumn_ = std::clamp(at.column, 0, columns_) + 1;
    // A command typed on the bottom line leaves the cursor there, outside the text window.
    // Scrolling the window at first use keeps that line in view above the output, which then
    // begins on the window's last row.
    if (cursorRow_ == rows_) {
        --cursorRow_;
        scrollPending_ = true;
    }
}

void Console::prepare() {
    if (prepared_) return;
    prepared_ = true;
    touched_ = true;
    adoptStartCursor();
    if (modeResetPending_) {
        modeResetPending_ = false;
        screen_->setTextMode(columns_);
        hardwareCursor_ = CursorPosition{};
    }
    screen_->showCursor(false);
    if (scrollPending_) {
        scrollPending_ = false;
        scrollWindow();
    }
}

void Console::suspendConsole() {
    Operation operation(*this);
    prepare();
    placeHardwareCursor();
    screen_->showCursor(true);
    screen_->suspend();
    // A keyboard where no screen is shown: the outside program gets the user's settings too.
    if (keyboardOnly_) display_.suspend();
    suspended_ = true;
    touched_ = true;
}

System::OutsideScreen Console::outsideScreen() const {
    if (screen_ != &display_ || !outputIsConsole_) return {};
    return {&display_, columns_, rows_};
}

void Console::resumeConsole() {
    if (screen_ != &display_) {
        if (keyboardOnly_) display_.resume();
        return;
    }
    Operation operation(*this);
    screen_->resume();
    suspended_ = false;
    touched_ = true;
    CursorPosition at = screen_->cursor();
    hardwareCursor_ = at;
    cursorRow_ = std::clamp(at.row, 0, rows_ - 1) + 1;
    cursorColumn_ = std::clamp(at.column, 0, columns_) + 1;
    screen_->showCursor(false);
    if (cursorRow_ > windowBottom_) lineEnd();
}

void Console::endConsole() {
    // The keyboard of a screen not shown was taken at start, painted or not: it goes back.
    if (keyboardOnly_) display_.restore();
    if (!prepared_ || ended_) return;
    ended_ = true;
    Operation operation(*this);
    touched_ = true;
    // No mode set at the end, even after one at first use: on a terminal there is no mode to
    // put back, and a clear would only take away the last screen the user came to read.
    // After the fatal report the cursor stays where the report left it.
    if (!suspended_) placeHardwareCursor();
    screen_->showCursor(true);
    screen_->restore();
}

void Console::clearScreen() {
    Operation operation(*this);
    prepare();
    clearCells();
}

void Console::setColor(int foreground, int background) {
    Operation operation(*this);
    prepare();
    if (foreground < 0 || foreground > 31 || background < 0 || background > 15)
        raiseError(error::illegalFunctionCall,
                   "no such colour pair: " + std::to_string(foreground) + ", " +
                       std::to_string(background));
    color_ = {foreground, background};
    attribute_ = attributeOf(color_);
}

void Console::locate(int row, int column) {
    Operation operation(*this);
    prepare();
    if (row < 1 || row > rows_ || column < 1 || column > columns_)
        raiseError(error::illegalFunctionCall,
                   "cannot place the cursor at row " + std::to_string(row) + ", column " +
                       std::to_string(column) + ": the screen has " + std::to_string(rows_) +
                       " rows of " + std::to_string(columns_) + " columns");
    cursorRow_ = row;
    cursorColumn_ = column;
}

void Console::printText(const Bytes& text) {
    if (text.empty()) return;
    Operation operation(*this);
    prepare();
    writeText(text, LineEnd::none);
}

void Console::printLine(const Bytes& text) {
    Operation operation(*this);
    prepare();
    writeText(text, LineEnd::after);
}

Bytes Console::repeatChar(int count, const Bytes& text) {
    if (text.empty() || count < 0) raiseError(error::illegalFunctionCall);
    if (count > kMaxStringLength) raiseError(error::outOfStringSpace);
    return Bytes(static_cast<size_t>(count), text.front());
}

Bytes Console::pollKey() {
    // The user sees everything painted so far before a key can act on it, whatever the input.
    if (prepared_) screen_->flush();
    if (!inputIsConsole_) {
        System::InputByte input = system_.readStandardInput();
        switch (input.state) {
            case System::InputByte::State::ready:
                return Bytes(1, static_cast<char>(input.byte));
            case System::InputByte::State::nothingReady:
                return {};
            case System::InputByte::State::atEnd:
                endAtInputEnd();
                return {};
        }
    }
    // The keyboard, also where the screen is not shown (a terminal that cannot place a cursor).
    Display& keyboard = keyboardOnly_ ? display_ : *screen_;
    while (std::optional<Keystroke> key = keyboard.readKeystroke()) {
        uint8_t character = key->character;
        if (std::find(std::begin(kGreyKeyMarks), std::end(kGreyKeyMarks), character) !=
            std::end(kGreyKeyMarks))
            character = 0;
        if (character != 0) return Bytes(1, static_cast<char>(character));
        if (isDeliveredScanCode(key->scan)) return Bytes{'\0', static_cast<char>(key->scan)};
    }
    return {};
}

void Console::endAtInputEnd() {
    if (inputEnd_) inputEnd_();
    // A handler that came back has not ended the program; end it as the normal end does.
    endConsole();
    system_.exitProcess(kNormalExit);
}

// The fit rule, decided once per text: one that does not fit on the rest of the row starts on
// the next row rather than being split across the row's end.
bool Console::takesLineEndFirst(size_t length, int column) const {
    size_t room = static_cast<size_t>(std::max(0, columns_ - (column - 1)));
    return column != 1 && (length >= kLongText || length > room);
}

void Console::writeText(const Bytes& text, LineEnd end) {
    if (!outputIsConsole_) {
        writeRedirected(text, end);
        return;
    }
    writeBytes(text);
    if (end == LineEnd::after) lineEnd();
}

void Console::writeBytes(const Bytes& text) {
    if (text.empty()) return;
    if (takesLineEndFirst(text.size(), cursorColumn_)) lineEnd();
    for (char c : text) {
        auto byte = static_cast<uint8_t>(c);
        if (byte == control::tab) {
            do {
                showByte(' ');
            } while ((cursorColumn_ - 1) % kTabWidth != 0);
        } else if (isControlByte(byte)) {
            actOnControl(byte);
        } else {
            showByte(byte);
        }
    }
    writePendingCells();
}

// The wrap is deferred: a byte written into the last column leaves the cursor behind it on the
// same row, so a full row (row 25 among them) does not scroll the screen; only a further byte
// to show moves on to the next row.
void Console::showByte(uint8_t byte) {
    if (behindLastColumn()) {
        writePendingCells();
        lineEnd();
    }
    if (pendingCells_.empty()) pendingAt_ = {cursorRow_ - 1, cursorColumn_ - 1};
    pendingCells_.push_back({byte, attribute_});
    ++cursorColumn_;
}

void Console::writePendingCells() {
    if (pendingCells_.empty()) return;
    screen_->writeCells(pendingAt_, pendingCells_.data(), static_cast<int>(pendingCells_.size()));
    pendingCells_.clear();
    touched_ = true;
}

void Console::actOnControl(uint8_t byte) {
    writePendingCells();
    bool inWindow = cursorRow_ >= windowTop_ && cursorRow_ <= windowBottom_;
    switch (byte) {
        case control::bell:
            // It rings after what was painted before it, as it would on a screen written at once.
            screen_->flush();
            system_.directConsoleOutput("\a");
            break;
        case control::lineFeed:
        case control::carriageReturn:
            lineEnd();
            break;
        case control::home:
            cursorRow_ = cursorColumn_ = 1;
            break;
        case control::formFeed:
            clearCells();
            break;
        case control::right:
            if (cursorColumn_ < columns_) {
                ++cursorColumn_;
            } else if (cursorRow_ + 1 >= windowTop_ && cursorRow_ + 1 <= windowBottom_) {
                ++cursorRow_;
                cursorColumn_ = 1;
            }
            break;
        case control::left:
            if (cursorColumn_ > 1) {
                cursorColumn_ = std::min(cursorColumn_ - 1, columns_);
            } else if (inWindow && cursorRow_ > windowTop_) {
                --cursorRow_;
                cursorColumn_ = columns_;
            }
            break;
        case control::up:
            if (inWindow && cursorRow_ > windowTop_) --cursorRow_;
            break;
        case control::down:
            if (inWindow && cursorRow_ < windowBottom_) ++cursorRow_;
            break;
        default:
            break;
    }
}

void Console::writeRedirected(const Bytes& text, LineEnd end) {
    Bytes out;
    if (!text.empty() && takesLineEndFirst(text.size(), redirectedColumn_)) {
        out += "\r\n";
        redirectedColumn_ = 1;
    }
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            redirectedColumn_ = 1;
        } else {
            out += c;
            ++redirectedColumn_;
        }
    }
    if (end == LineEnd::after) {
        out += "\r\n";
        redirectedColumn_ = 1;
    }
    if (!out.empty()) system_.writeStandardOutput(out);
}

void Console::lineEnd() {
    cursorColumn_ = 1;
    if (cursorRow_ >= windowBottom_) {
        cursorRow_ = windowBottom_;
        scrollWindow();
    } else {
        ++cursorRow_;
    }
}

void Console::scrollWindow() {
    screen_->scrollUp(windowTop_ - 1, windowBottom_ - 1, attribute_);
    touched_ = true;
}

void Console::clearCells() {
    screen_->clearRows(0, rows_ - 1, attribute_);
    touched_ = true;
    cursorRow_ = cursorColumn_ = 1;
}

void Console::syncCursor() {
    if (!prepared_) return;
    CursorPosition wanted{cursorRow_ - 1, cursorColumn_ - 1};
    if (hardwareCursor_ != wanted) placeHardwareCursor();
}

void Console::placeHardwareCursor() {
    CursorPosition wanted{cursorRow_ - 1, cursorColumn_ - 1};
    screen_->setCursor(wanted);
    hardwareCursor_ = wanted;
    touched_ = true;
}

}  // namespace vorn
