// The PC text screen on an xterm-family terminal.
//
// Terminal sizes. The Console takes a terminal of 80 (or 40) columns and 25, 43 or 50 rows as
// it is, the whole terminal being its screen. Any other size gets the standard text mode in
// terminal form at first use: the terminal is cleared and the Console works on its top-left
// 80x25 (40x25 when 40 columns were found), with scrolling confined to rows 1-24 by the
// terminal's scroll region. On a larger terminal the rows and columns outside that area stay
// blank. On a smaller one (the common 80x24 among them) whatever falls outside the terminal is
// kept in a shadow of the screen but not shown: on 80x24 the bottom line is not seen, and a
// scroll of the text window repaints the terminal's last row from the shadow. A terminal that
// reports no size is taken as 80x25. A change of size while the program runs is not followed.
//
// Cursor at start and after an outside program. The position comes from the terminal's
// cursor position report; keys typed before it are kept for pollKey. The questions are asked
// at the first need (the Console's first use of the screen, or the first output), so a program
// that never reaches the screen sends nothing at all. A terminal that does not answer the first
// question within a second is taken to have its cursor on the bottom line, as after a command typed
// at a full screen: the Console's first output then scrolls the text window and starts on a fresh
// row, overwriting nothing; it is not asked again, and after an outside program the last known
// position stands, where the outside program started.
//
// The end. The last screen stays: the terminal is given back as found (colours, region, and
// autowrap and cursor visibility as the terminal said they were at start, each touched only
// where the display changed it), and the cursor goes to column 1 of a fresh row for the
// prompt. A terminal smaller than the screen keeps the prompt below the last row it shows.
//
// Colours and glyphs. PC colours become the ANSI colours of the same look (the two orders
// differ), bright ones as 90-97, blinking as SGR 5; or the exact VGA colours as 24-bit SGR; or
// a monochrome rendering (see Colours). Every colour change is a full SGR that starts from 0,
// so nothing of an earlier attribute leaks. Blanking uses the terminal's erase, which fills in
// the current background colour (xterm's "background colour erase"); blanks that erase cannot
// make (blinking ones, reverse video) are written as spaces. Every code page 437 byte is sent as
// its UTF-8 glyph.
#include "platform/terminal_display-posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/absent_display.h"
#include "platform/code_page_437.h"
#include "platform/terminal_guard-posix.h"

namespace vorn {

namespace {

// PC colour number -> ANSI colour number.
constexpr std::array<int, 8> kAnsiOfPc = {0, 4, 2, 6, 1, 5, 3, 7};

// The VGA's sixteen text colours, PC order, as red, green, blue.
constexpr std::array<std::array<int, 3>, 16> kVgaColours = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// The first question: long enough for a slow link's first answer, short enough to bear once
// on a terminal that never answers.
constexpr int kFirstAnswerMilliseconds = 1000;
// A terminal that has answered answers again: only a very slow link takes this long.
constexpr int kAnswerMilliseconds = 5000;
constexpr int kEscapeWaitMilliseconds = 50;
constexpr int kTextModeRows = 25;
// Runs of blanks at least this long are erased: at the end of a write ESC [ n X is shorter from
// 6 blanks on; within one, with the cursor move after it, from 12.
constexpr int kEraseAtEnd = 6;
constexpr int kEraseWithin = 12;
// Room for a whole repainted screen of changing colours (80x50 cells of about 16 bytes).
constexpr size_t kFrameCapacity = 64 * 1024;

void appendNumber(std::string& out, int n) {
    char digits[12];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (length > 0) out.push_back(digits[--length]);
}

// The modes asked at start (DECRQM): autowrap and cursor visibility.
constexpr std::string_view kModeQuestions = "\x1b[?7$p\x1b[?25$p";
// The cursor position report, then the device attributes: the sentinel every terminal of the
// family answers, after its answer to the report.
constexpr std::string_view kCursorQuestion = "\x1b[6n\x1b[c";

// What is left until `deadline`, for poll(2): 0 once it has passed.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                         deadline - std::chrono::steady_clock::now())
                         .count();
    return static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
}

bool sameTerminal(int input, int output) {
    struct stat in {
    }, out{};
    return isatty(input) && isatty(output) && fstat(input, &in) == 0 && fstat(output, &out) == 0 &&
           in.st_rdev == out.st_rdev;
}

}  // namespace

Colours coloursOf(const char* noColor, const char* colorTerm) {
    if (noColor != nullptr && *noColor != '\0') return Colours::monochrome;
    if (colorTerm != nullptr &&
        (std::strcmp(colorTerm, "truecolor") == 0 || std::strcmp(colorTerm, "24bit") == 0))
        return Colours::vga;
    return Colours::ansi;
}

std::unique_ptr<Display> openTerminalDisplay() {
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return std::make_unique<AbsentDisplay>();
    Colours colours = coloursOf(std::getenv("NO_COLOR"), std::getenv("COLORTERM"));
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0)
        return std::make_unique<TerminalDisplay>(fd, fd, TerminalDisplay::Ownership::owned,
                                                 TerminalDisplay::Guard::restoreAtExitAndSignals,
                                                 colours);
    // No controlling terminal (setsid, su -c), yet standard input and output are one terminal:
    // that is the screen the user sees.
    if (sameTerminal(STDIN_FILENO, STDOUT_FILENO))
        return std::make_unique<TerminalDisplay>(
            STDIN_FILENO, STDOUT_FILENO, TerminalDisplay::Ownership::borrowed,
            TerminalDisplay::Guard::restoreAtExitAndSignals, colours);
    return std::make_unique<AbsentDisplay>();
}

std::string_view TerminalDisplay::startQuestions() {
    static const std::string questions = std::string(kModeQuestions) + std::string(kCursorQuestion);
    return questions;
}

TerminalDisplay::TerminalDisplay(int input, int output, Ownership ownership, Guard guard,
                                 Colours colours)
    : input_(input),
      output_(output),
      ownership_(ownership),
      guard_(guard),
      colours_(colours),
      kept_(std::make_unique<char[]>(kFrameCapacity)) {
    isTerminal_ = isatty(output_) && tcgetattr(output_, &found_) == 0;
    winsize size{};
    if (ioctl(output_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        terminalRows_ = size.ws_row;
        terminalColumns_ = size.ws_col;
    }
    rows_ = terminalRows_;
    columns_ = terminalColumns_;
    grid_.assign(static_cast<size_t>(rows_ * columns_), Cell{});
    // Taken as on the bottom line until the terminal says otherwise (see the top of this file).
    cursor_ = CursorPosition{terminalRows_ - 1, 0};
    if (guard_ == Guard::restoreAtExitAndSignals) {
        guardTerminal(input_, output_, isTerminal_ ? &found_ : nullptr);
        setPendingBytes(kept_.get(), &keptLength_);
    }
    enterRawMode();
}

TerminalDisplay::~TerminalDisplay() {
    if (active_ && !suspended_) giveBack(HandBack::toTheShell);
    if (guard_ == Guard::restoreAtExitAndSignals) {
        releaseTerminal();
        setPendingBytes(nullptr, nullptr);
    }
    if (ownership_ == Ownership::owned) {
        close(input_);
        if (output_ != input_) close(output_);
    }
}

void TerminalDisplay::enterRawMode() {
    if (!isTerminal_) return;
    termios raw = found_;
    // Keys arrive one by one and unechoed; Ctrl+C is a key (byte 3), not a signal; CR stays CR.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_oflag &= ~static_cast<tcflag_t>(OCRNL);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(output_, TCSANOW, &raw);
}

void TerminalDisplay::leaveRawMode() {
    // No need to wait for the output to drain: the terminal has already processed what was
    // written under the old settings, and what the child writes queues behind it.
    if (isTerminal_) tcsetattr(output_, TCSANOW, &found_);
}

DisplayMode TerminalDisplay::mode() {
    return {terminalColumns_, terminalRows_, true};
}

void TerminalDisplay::sendAll(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = write(output_, bytes.data(), bytes.size());
        ++writeCalls_;
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd poller{output_, POLLOUT, 0};
                poll(&poller, 1, -1);
                continue;
            }
            return;  // the terminal is gone: nothing more can be shown
        }
        bytesWritten_ += written;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

// Adds to the frame; a frame that the bytes would overflow goes out first.
void TerminalDisplay::keep(std::string_view bytes) {
    auto length = static_cast<size_t>(keptLength_);
    if (length + bytes.size() > kFrameCapacity) {
        sendKept();
        length = 0;
    }
    if (bytes.size() > kFrameCapacity) {
        std::optional<HeldSignals> held;
        if (guard_ == Guard::restoreAtExitAndSignals) held.emplace();
        sendAll(bytes);
        return;
    }
    std::memcpy(kept_.get() + length, bytes.data(), bytes.size());
    keptLength_ = static_cast<sig_atomic_t>(length + bytes.size());
}

void TerminalDisplay::sendKept() {
    if (keptLength_ == 0) return;
    std::optional<HeldSignals> held;
    if (guard_ == Guard::restoreAtExitAndSignals) held.emplace();
    sendAll(std::string_view(kept_.get(), static_cast<size_t>(keptLength_)));
    keptLength_ = 0;
}

// The operation's bytes join the frame. The guard learns how to undo them first: an end that
// comes in between then sends an undo of nothing new, never new changes without their undo.
void TerminalDisplay::commit() {
    noteGiveBack();
    keep(out_);
    out_.clear();
}

void TerminalDisplay::flush() {
    endOperation();
    sendKept();
}

void TerminalDisplay::endOperation() {
    if (!suspended_ && active_) {
        // The modes are asked before the display changes any of them.
        askAtStart(Adopt::nothing);
        // Keep the terminal's cursor on the Console's, so an interrupted run leaves the shell's
        // prompt where the output stopped.
        moveTo(cursor_.row, cursor_.column);
        if (sentCursorShown_ != cursorWanted_) {
            out_ += cursorWanted_ ? "\x1b[?25h" : "\x1b[?25l";
            sentCursorShown_ = cursorWanted_;
        }
    }
    if (out_.empty()) return;
    if (active_ && !suspended_) {
        // Only the Console ends lines: the terminal must neither wrap nor scroll by itself.
        if (!wrapOff_ && foundWrap_) out_.insert(0, "\x1b[?7l");
        wrapOff_ = true;
        reached_ = true;
    }
    commit();
}

void TerminalDisplay::moveTo(int row, int column) {
    row = std::clamp(row, 0, terminalRows_ - 1);
    column = std::clamp(column, 0, terminalColumns_ - 1);
    CursorPosition target{row, column};
    if (sentCursor_ == target) return;
    std::string absolute = "\x1b[";
    if (row != 0 || column != 0) {
        appendNumber(absolute, row + 1);
        if (column != 0) {
            absolute.push_back(';');
            appendNumber(absolute, column + 1);
        }
    }
    absolute.push_back('H');
    std::string best = absolute;
    if (sentCursor_ && sentCursor_->row == row) {
        std::string relative;
        if (column == 0) {
            relative = "\r";
        } else {
            int distance = column - sentCursor_->column;
            relative = "\x1b[";
            if (std::abs(distance) != 1) appendNumber(relative, std::abs(distance));
            relative.push_back(distance > 0 ? 'C' : 'D');
        }
        if (relative.size() < best.size()) best = relative;
    }
    out_ += best;
    sentCursor_ = target;
}

void TerminalDisplay::setAttribute(uint8_t attribute) {
    if (sentAttribute_ == attribute) return;
    int foreground = attribute & 0x0F;
    int background = (attribute >> 4) & 0x07;
    bool blink = attribute & 0x80;
    out_ += "\x1b[0";
    switch (colours_) {
        case Colours::ansi:
            out_.push_back(';');
            appendNumber(
                out_, (foreground >= 8 ? 90 : 30) + kAnsiOfPc[static_cast<size_t>(foreground & 7)]);
            out_.push_back(';');
            appendNumber(out_, 40 + kAnsiOfPc[static_cast<size_t>(background)]);
            break;
        case Colours::vga:
            for (auto [sgr, colour] : {std::pair{38, foreground}, std::pair{48, background}}) {
                out_.push_back(';');
                appendNumber(out_, sgr);
                out_ += ";2";
                for (int part : kVgaColours[static_cast<size_t>(colour)]) {
                    out_.push_back(';');
                    appendNumber(out_, part);
                }
            }
            break;
        case Colours::monochrome:
            if (foreground >= 8) out_ += ";1";
            if (background != 0) out_ += ";7";
            break;
    }
    if (blink) out_ += ";5";
    out_.push_back('m');
    sentAttribute_ = attribute;
}

// Can the terminal's erase make a blank of this attribute? Erase fills in the background
// colour only: no blink, and no reverse video.
bool TerminalDisplay::erasable(uint8_t attribute) const {
    if (attribute & 0x80) return false;
    return colours_ != Colours::monochrome || (attribute & 0x70) == 0;
}

void TerminalDisplay::setScrollRegion(int top, int bottom) {
    std::pair<int, int> wanted{top, bottom};
    if (top == 0 && bottom == terminalRows_ - 1) wanted = {-1, -1};
    if (sentRegion_ == wanted) return;
    out_ += "\x1b[";
    if (wanted.first >= 0) {
        appendNumber(out_, top + 1);
        out_.push_back(';');
        appendNumber(out_, bottom + 1);
    }
    out_.push_back('r');
    sentRegion_ = wanted;
    sentCursor_ = CursorPosition{0, 0};  // DECSTBM homes the cursor
}

void TerminalDisplay::setTextMode(int columns) {
    columns_ = columns;
    rows_ = kTextModeRows;
    grid_.assign(static_cast<size_t>(rows_ * columns_), Cell{});
    // The whole terminal is cleared, not just the area in use, as a mode set clears the screen.
    setAttribute(0x07);
    out_ += "\x1b[2J";
    cursor_ = CursorPosition{};
}

void TerminalDisplay::showCursor(bool visible) {
    cursorWanted_ = visible;
    // Hidden at once, before anything is drawn; shown at flush, once the cursor is in place.
    if (!visible && sentCursorShown_ != false && !suspended_) {
        out_ += "\x1b[?25l";
        sentCursorShown_ = false;
    }
}

void TerminalDisplay::writeCells(CursorPosition at, const Cell* cells, int count) {
    if (at.row < 0 || at.row >= rows_ || at.column < 0) return;
    count = std::min(count, columns_ - at.column);
    for (int i = 0; i < count; ++i) gridCell(at.row, at.column + i) = cells[i];
    if (at.row >= terminalRows_) return;
    int shown = std::min(count, terminalColumns_ - at.column);
    if (shown <= 0) return;
    moveTo(at.row, at.column);
    int i = 0;
    while (i < shown) {
        // A long run of blanks is erased (ECH, the cursor stays) rather than written out.
        int run = 0;
        if (cells[i].character == ' ' && erasable(cells[i].attribute))
            while (i + run < shown && cells[i + run] == cells[i]) ++run;
        bool last = i + run == shown;
        if (run >= (last ? kEraseAtEnd : kEraseWithin)) {
            setAttribute(cells[i].attribute);
            out_ += "\x1b[";
            appendNumber(out_, run);
            out_.push_back('X');
            sentCursor_ = CursorPosition{at.row, at.column + i};
            i += run;
            if (last) return;
            moveTo(at.row, at.column + i);
            continue;
        }
        setAttribute(cells[i].attribute);
        out_ += codePage437Glyph(cells[i].character);
        ++i;
    }
    int end = at.column + shown;
    // On the last column the terminal's cursor stays put (wrapping is off) where the PC's would
    // go on: where it stands is not worth guessing.
    if (end >= terminalColumns_)
        sentCursor_.reset();
    else
        sentCursor_ = CursorPosition{at.row, end};
}

void TerminalDisplay::paintRow(int row) {
    if (row >= terminalRows_) return;
    writeCells(CursorPosition{row, 0}, &gridCell(row, 0), columns_);
}

void TerminalDisplay::blankRows(int top, int bottom, uint8_t attribute) {
    bottom = std::min(bottom, terminalRows_ - 1);
    if (top > bottom) return;
    if (!erasable(attribute)) {
        for (int row = top; row <= bottom; ++row) paintRow(row);
        return;
    }
    setAttribute(attribute);
    bool wholeWidth = columns_ >= terminalColumns_;
    if (top == 0 && bottom == terminalRows_ - 1 && wholeWidth) {
        out_ += "\x1b[2J";
    } else if (bottom == terminalRows_ - 1 && wholeWidth) {
        moveTo(top, 0);
        out_ += "\x1b[J";
    } else {
        // On a terminal wider than the screen in use, only the screen's own columns are blanked.
        for (int row = top; row <= bottom; ++row) {
            moveTo(row, 0);
            if (wholeWidth) {
                out_ += "\x1b[K";
            } else {
                out_ += "\x1b[";
                appendNumber(out_, columns_);
                out_.push_back('X');
            }
        }
    }
}

void TerminalDisplay::clearRows(int top, int bottom, uint8_t attribute) {
    top = std::max(top, 0);
    bottom = std::min(bottom, rows_ - 1);
    if (top > bottom) return;
    for (int row = top; row <= bottom; ++row)
        for (int column = 0; column < columns_; ++column)
            gridCell(row, column) = Cell{' ', attribute};
    blankRows(top, bottom, attribute);
}

void TerminalDisplay::scrollUp(int top, int bottom, uint8_t attribute) {
    top = std::max(top, 0);
    bottom = std::min(bottom, rows_ - 1);
    if (top > bottom) return;
    std::move(grid_.begin() + (top + 1) * columns_, grid_.begin() + (bottom + 1) * columns_,
              grid_.begin() + top * columns_);
    for (int column = 0; column < columns_; ++column)
        gridCell(bottom, column) = Cell{' ', attribute};

    int shownBottom = std::min(bottom, terminalRows_ - 1);
    if (top > shownBottom) return;
    if (top == shownBottom) {
        paintRow(top);
        return;
    }
    // The terminal scrolls its region, rows outside it stay; the row that comes in is blank
    // in the current background.
    setScrollRegion(top, shownBottom);
    setAttribute(attribute & 0x7F);
    out_ += "\x1b[S";
    if (columns_ < terminalColumns_) {
        // The terminal blanked the whole width of the new row; outside the screen in use it
        // keeps the colours of the mode set.
        moveTo(shownBottom, columns_);
        setAttribute(0x07);
        out_ += "\x1b[K";
    }
    if (shownBottom < bottom || !erasable(attribute)) paintRow(shownBottom);
}

void TerminalDisplay::takeEvents() {
    using Kind = KeyDecoder::Event::Kind;
    while (std::optional<KeyDecoder::Event> event = decoder_.next()) {
        switch (event->kind) {
            case Kind::key:
                keys_.push_back(event->key);
                break;
            case Kind::cursorReport: {
                // Answers come in the order of the questions: a report belongs to the oldest
                // question without one. With none open, it is xterm's Shift/Ctrl/Alt+F3.
                auto open = std::find_if(questions_.begin(), questions_.end(),
                                         [](const Question& q) { return !q.cursorAnswered; });
                if (open == questions_.end()) {
                    if (std::optional<Keystroke> key = KeyDecoder::modifiedF3(*event))
                        keys_.push_back(*key);
                    break;
                }
                open->cursorAnswered = true;
                answered_ = true;
                if (open->id == awaited_)
                    awaitedCursor_ = CursorPosition{std::clamp(event->row - 1, 0, rows_ - 1),
                                                    std::clamp(event->column - 1, 0, columns_ - 1)};
                break;
            }
            case Kind::modeReport:
                // Only the first question's answers say how the terminal was found.
                if (!questions_.empty() && questions_.front().id == 0) {
                    int value = event->column;  // 1, 3: set; 2, 4: reset; 0: cannot tell
                    if (value >= 1 && value <= 4) {
                        bool set = value == 1 || value == 3;
                        if (event->row == 7) foundWrap_ = set;
                        if (event->row == 25) foundCursorShown_ = set;
                    }
                }
                break;
            case Kind::deviceAttributes:
                // The sentinel: the oldest question is answered in full.
                if (questions_.empty()) break;
                if (questions_.front().id == awaited_) awaitedDone_ = true;
                questions_.pop_front();
                if (guard_ == Guard::restoreAtExitAndSignals) noteQuestionAnswered();
                answered_ = true;
                silent_ = false;
                break;
        }
    }
}

bool TerminalDisplay::readInput(int waitMilliseconds) {
    pollfd poller{input_, POLLIN, 0};
    int ready = poll(&poller, 1, waitMilliseconds);
    if (ready <= 0 || !(poller.revents & POLLIN)) return false;
    char buffer[256];
    ssize_t got = read(input_, buffer, sizeof buffer);
    if (got <= 0) return false;
    decoder_.feed(std::string_view(buffer, static_cast<size_t>(got)));
    return true;
}

void TerminalDisplay::takeInput() {
    while (readInput(0)) {
    }
    // An ESC with nothing after it: either the Escape key or the first byte of a sequence on
    // its way. A short wait decides.
    while (decoder_.pending()) {
        if (!readInput(kEscapeWaitMilliseconds)) decoder_.flushPending();
    }
    takeEvents();
}

void TerminalDisplay::askAtStart(Adopt way) {
    if (asked_) return;
    asked_ = true;
    std::optional<CursorPosition> at;
    if (isTerminal_) {
        at = ask(Questions::withModes);
    } else {
        // No terminal to ask; a report already waiting in the input (a test's pipe) still counts.
        questions_.push_back(Question{nextQuestion_++, false});
        awaited_ = questions_.back().id;
        while (readInput(0)) {
        }
        takeEvents();
        at = awaitedCursor_;
        awaited_ = -1;
        questions_.clear();
    }
    // Asked at the first output instead (a screen whose mode is set at first use), the answer
    // comes too late to place anything: the Console has placed the cursor already.
    if (at && way == Adopt::position) {
        cursor_ = *at;
        sentCursor_ = at;
    }
}

std::optional<CursorPosition> TerminalDisplay::ask(Questions questions) {
    if (silent_) return std::nullopt;
    int wait = answered_ ? kAnswerMilliseconds : kFirstAnswerMilliseconds;
    // Owed from before it can go out: an end that sends the kept bytes sends the question too.
    if (guard_ == Guard::restoreAtExitAndSignals) noteQuestionAsked(wait);
    answersDue_ =
        std::max(answersDue_, std::chrono::steady_clock::now() + std::chrono::milliseconds(wait));
    // Behind everything kept, in the same write: the answer must tell where all that left the
    // cursor, and the user sees it all while the terminal is waited for.
    if (questions == Questions::withModes) keep(kModeQuestions);
    keep(kCursorQuestion);
    sendKept();
    questions_.push_back(Question{nextQuestion_++, false});
    awaited_ = questions_.back().id;
    awaitedCursor_.reset();
    awaitedDone_ = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
    for (;;) {
        takeEvents();
        if (awaitedCursor_ || awaitedDone_) break;
        int left = millisecondsUntil(deadline);
        if (left <= 0) break;
        readInput(left);
    }
    // Its answers may still come; they are matched to this question and dropped.
    if (!answered_) silent_ = true;
    awaited_ = -1;
    return awaitedCursor_;
}

CursorPosition TerminalDisplay::cursor() {
    if (active_ && !suspended_) askAtStart(Adopt::position);
    return cursor_;
}

std::optional<Keystroke> TerminalDisplay::takeKey() {
    if (keys_.empty() && active_) takeInput();
    if (keys_.empty()) return std::nullopt;
    Keystroke key = keys_.front();
    keys_.pop_front();
    return key;
}

std::optional<Keystroke> TerminalDisplay::readKeystroke() {
    sendKept();
    // While the terminal is handed over (the fatal report), raw for the moment of reading.
    bool handedOver = suspended_ && active_;
    if (handedOver) enterRawMode();
    std::optional<Keystroke> key = takeKey();
    if (handedOver) leaveRawMode();
    return key;
}

std::optional<Keystroke> TerminalDisplay::waitKeystroke() {
    sendKept();
    bool handedOver = suspended_ && active_;
    if (handedOver) enterRawMode();
    std::optional<Keystroke> key;
    for (;;) {
        if ((key = takeKey())) break;
        pollfd poller{input_, POLLIN, 0};
        int ready = poll(&poller, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (poller.revents & (POLLHUP | POLLERR | POLLNVAL)) ||
            !(poller.revents & POLLIN))
            break;  // the keyboard is gone
        char probe;
        ssize_t got = read(input_, &probe, 1);
        if (got <= 0) break;
        decoder_.feed(std::string_view(&probe, 1));
    }
    if (handedOver) leaveRawMode();
    return key;
}

// What undoes the display's changes to the terminal: colours, region, and the modes the
// display changed, put back as found. Nothing when nothing was changed.
std::string TerminalDisplay::undoBytes(HandBack way) const {
    if (!reached_) return {};
    std::string bytes = "\x1b[0m";
    if (sentRegion_ != std::pair<int, int>{-1, -1}) {
        // DECSTBM homes the cursor; the emergency path has no cursor to go back to but this one.
        bytes += way == HandBack::inAnEmergency ? "\x1b"
                                                  "7\x1b[r\x1b"
                                                  "8"
                                                : "\x1b[r";
    }
    if (wrapOff_ && foundWrap_) bytes += "\x1b[?7h";
    if (sentCursorShown_ != foundCursorShown_)
        bytes += foundCursorShown_ ? "\x1b[?25h" : "\x1b[?25l";
    return bytes;
}

// Tells the guard what an emergency end would have to send now. CAN first ends any sequence a
// signal may have cut in two.
void TerminalDisplay::noteGiveBack() {
    if (guard_ != Guard::restoreAtExitAndSignals || !active_) return;
    std::string bytes = undoBytes(HandBack::inAnEmergency);
    if (!bytes.empty()) bytes.insert(0, "\x18");
    if (bytes == guardBytes_) return;
    guardBytes_ = bytes;
    setGiveBackBytes(bytes);
}

// Hands over the terminal as the user's shell had it, the cursor where the Console's is; at the
// end, on a fresh row.
void TerminalDisplay::giveBack(HandBack way) {
    if (reached_) {
        std::string undo = undoBytes(way);
        out_ += undo;
        sentAttribute_.reset();
        if (sentRegion_ != std::pair<int, int>{-1, -1}) {
            sentRegion_ = std::pair<int, int>{-1, -1};
            sentCursor_ = CursorPosition{0, 0};
        }
        moveTo(cursor_.row, cursor_.column);
        // The prompt's row: below what the user sees of the last screen, never over it.
        if (way == HandBack::toTheShell && (cursor_.row >= terminalRows_ || cursor_.column != 0)) {
            out_ += "\r\n";
            sentCursor_.reset();
        }
        sentCursorShown_ = foundCursorShown_;
        wrapOff_ = !foundWrap_;
        keep(out_);
    }
    out_.clear();
    sendKept();
    if (way == HandBack::toTheShell) drainAnswers();
    leaveRawMode();
    noteGiveBack();
}

// Answers still owed at the end would reach the shell as typed text: they are waited for while
// they are due, still raw so nothing is echoed, and whatever input is left then is discarded.
void TerminalDisplay::drainAnswers() {
    if (questions_.empty() || !isTerminal_) return;
    for (;;) {
        takeEvents();
        int left = millisecondsUntil(answersDue_);
        if (questions_.empty() || left <= 0) break;
        readInput(left);
    }
    tcflush(input_, TCIFLUSH);
    decoder_ = KeyDecoder();
    while (!questions_.empty()) {
        questions_.pop_front();
        if (guard_ == Guard::restoreAtExitAndSignals) noteQuestionAnswered();
    }
}

void TerminalDisplay::suspend() {
    if (!active_ || suspended_) return;
    giveBack(HandBack::toAnOutsideProgram);
    suspended_ = true;
}

void TerminalDisplay::resume() {
    if (!active_ || !suspended_) return;
    suspended_ = false;
    enterRawMode();
    // The outside program may have left anything: colours, region, wrapping, cursor.
    sentAttribute_.reset();
    sentRegion_.reset();
    sentCursorShown_.reset();
    sentCursor_.reset();
    wrapOff_ = false;
    std::optional<CursorPosition> at = ask(Questions::cursorOnly);
    // No answer: the last known position, where the outside program started.
    if (at) {
        cursor_ = *at;
        sentCursor_ = at;
    }
}

void TerminalDisplay::restore() {
    if (!active_) return;
    if (!suspended_) giveBack(HandBack::toTheShell);
    active_ = false;
    if (guard_ == Guard::restoreAtExitAndSignals) releaseTerminal();
}

Display::HiddenText TerminalDisplay::hiddenText() {
    HiddenText hidden;
    for (int row = 0; row < rows_; ++row)
        for (int column = 0; column < columns_; ++column) {
            if (row < terminalRows_ && column < terminalColumns_) continue;
            if (gridCell(row, column).character == ' ' || gridCell(row, column).character == 0)
                continue;
            if (row >= terminalRows_) {
                if (hidden.firstRow == 0) hidden.firstRow = row + 1;
                hidden.lastRow = row + 1;
            }
            if (column >= terminalColumns_) {
                if (hidden.firstColumn == 0 || column + 1 < hidden.firstColumn)
                    hidden.firstColumn = column + 1;
                hidden.lastColumn = std::max(hidden.lastColumn, column + 1);
            }
        }
    return hidden;
}

}  // namespace vorn
