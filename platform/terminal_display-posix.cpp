// The PC text screen on an xterm-family terminal.
//
// Terminal sizes. The Console takes a terminal of 80 (or 40) columns and 25, 43 or 50 rows as
// it is, the whole terminal being its screen. Any other size gets the standard text mode in
// terminal form at first use: the whole terminal is cleared, whatever stood on it, and the
// Console works on its top-left 80x25 (40x25 when 40 columns were found), with scrolling
// confined to rows 1-25 by the terminal's scroll region. Nothing is ever written outside that
// area, by the programs or by the outside programs, whose output is drawn here. On a smaller
// terminal (the common 80x24 among them) whatever falls outside the terminal is kept in a
// shadow of the screen but not shown: on 80x24 the bottom line is not seen, and a scroll of the
// text window repaints the terminal's last row from the shadow. A terminal that reports no size
// is taken as 80x25. A change of size while the program runs is not followed.
//
// Cursor at start. The position comes from the terminal's cursor position report, asked at the
// first need (the Console's first use of the screen, or the first output), so a program that
// never reaches the screen sends nothing at all. An answer that has begun within a second is
// waited for to its end, however its pieces come (platform/terminal_answers.h); a terminal
// that has sent nothing of it by then is taken to have its cursor on the bottom line, as after
// a command typed at a full screen: the Console's first output then scrolls the text window and
// starts on a fresh row, overwriting nothing. The answer is still owed: when it comes, late, it
// is taken for what it is and makes no key. The terminal is never asked again: after an outside
// program the cursor is where the drawing of its output left it.
//
// Keys. A key test reads what has come and never waits: a sequence it finds unfinished waits in
// the answers for a later key test, or for its time to end. Only the fatal report's key wait
// waits, and it wakes when a lone ESC's time is up.
//
// Outside programs. Their standard output is a terminal of the screen's size whose bytes come
// back here (platform/system-posix.cpp), drawn by the PC's rules into the screen; the user's
// terminal stays theirs for input, unechoed, so keys typed meanwhile wait in its input.
//
// The end. The last screen stays: the terminal is given back as found (colours, region, and
// autowrap and cursor visibility as the terminal said they were at start, each touched only
// where the display changed it), and the cursor goes to column 1 of a fresh row for the prompt.
// A terminal smaller than the screen keeps the prompt below the last row it shows. An answer
// still owed then (a slow link, a run of a few moments) is waited for a bounded time, and what
// came of it is discarded, so that none of it reaches the shell as typed text.
//
// Colours and glyphs: platform/terminal_encoder.h.
#include "platform/terminal_display-posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/absent_display.h"
#include "platform/terminal_guard-posix.h"

namespace vorn {

namespace {

// How long the start waits for the terminal to begin its answer: long enough for a slow link,
// short enough to bear once on a terminal that never answers. An answer begun is waited for
// to its fence, each piece up to TerminalAnswers::kPieceTime after the one before.
constexpr std::chrono::milliseconds kAnswerBeginsWithin{1000};
// An end while the answer is still owed waits this long for it, or longer while it comes.
constexpr std::chrono::milliseconds kEndWaitsForAnswer{5000};
constexpr int kTextModeRows = 25;
// Room for a whole repainted screen of changing colours (80x50 cells of about 16 bytes).
constexpr size_t kFrameCapacity = 64 * 1024;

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

// The terminal's size; 80x25 when it reports none.
winsize sizeOf(int output) {
    winsize size{};
    if (ioctl(output, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        size.ws_row = 25;
        size.ws_col = 80;
    }
    return size;
}

}  // namespace

std::unique_ptr<Display> openTerminalDisplay() {
    const char* term = std::getenv("TERM");
    // Its keys are read as any terminal's; it shows the texts as plain lines.
    TerminalDisplay::Shown shown = term != nullptr && std::strcmp(term, "dumb") == 0
                                       ? TerminalDisplay::Shown::keysOnly
                                       : TerminalDisplay::Shown::screen;
    Colours colours = coloursOf(std::getenv("NO_COLOR"), std::getenv("COLORTERM"));
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0)
        return std::make_unique<TerminalDisplay>(fd, fd, TerminalDisplay::Ownership::owned,
                                                 TerminalDisplay::Guard::restoreAtExitAndSignals,
                                                 colours, shown);
    // No controlling terminal (setsid, su -c), yet standard input and output are one terminal:
    // that is the screen the user sees. Copies of both, so that the screen stays where it is
    // while the standard handles are redirected for an outside program run in this process.
    if (sameTerminal(STDIN_FILENO, STDOUT_FILENO)) {
        int input = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        int output = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (input >= 0 && output >= 0)
            return std::make_unique<TerminalDisplay>(
                input, output, TerminalDisplay::Ownership::owned,
                TerminalDisplay::Guard::restoreAtExitAndSignals, colours, shown);
        if (input >= 0) close(input);
        if (output >= 0) close(output);
    }
    return std::make_unique<AbsentDisplay>();
}

TerminalDisplay::TerminalDisplay(int input, int output, Ownership ownership, Guard guard,
                                 Colours colours, Shown shown)
    : input_(input),
      output_(output),
      ownership_(ownership),
      guard_(guard),
      shown_(shown),
      terminalRows_(sizeOf(output).ws_row),
      terminalColumns_(sizeOf(output).ws_col),
      rows_(terminalRows_),
      columns_(terminalColumns_),
      grid_(static_cast<size_t>(rows_ * columns_)),
      encoder_(colours, terminalRows_, terminalColumns_),
      consoleOutput_(columns_, rows_),
      kept_(std::make_unique<char[]>(kFrameCapacity)) {
    isTerminal_ = isatty(output_) && tcgetattr(output_, &found_) == 0;
    // Taken as on the bottom line until the terminal says otherwise (see the top of this file).
    cursor_ = CursorPosition{terminalRows_ - 1, 0};
    // A terminal that cannot place a cursor is asked nothing.
    if (shown_ == Shown::keysOnly) asked_ = true;
    if (guard_ == Guard::restoreAtExitAndSignals) {
        guardTerminal(input_, output_, isTerminal_ ? &found_ : nullptr);
        setPendingBytes(kept_.get(), &keptLength_);
    }
    setMode(Mode::raw);
}

TerminalDisplay::~TerminalDisplay() {
    if (active_) restore();
    if (guard_ == Guard::restoreAtExitAndSignals) setPendingBytes(nullptr, nullptr);
    if (ownership_ == Ownership::owned) {
        close(input_);
        if (output_ != input_) close(output_);
    }
}

void TerminalDisplay::setMode(Mode mode) {
    if (!isTerminal_) return;
    termios settings = found_;
    switch (mode) {
        case Mode::raw:
            // Keys arrive one by one and unechoed; Ctrl+C is a key (byte 3), not a signal; CR
            // stays CR.
            settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
            settings.c_iflag &=
                ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
            settings.c_oflag &= ~static_cast<tcflag_t>(OCRNL);
            settings.c_cc[VMIN] = 0;
            settings.c_cc[VTIME] = 0;
            break;
        case Mode::outsideProgram:
            // The user's own settings, Ctrl+C among them, but nothing typed shows: it would land
            // in the layout, where the PC's keyboard buffer kept it out of sight.
            settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
            break;
        case Mode::asFound:
            break;
    }
    // Never TCSAFLUSH: what is typed stays for whoever reads next. No need to wait for the
    // output to drain either: the terminal has processed what came before under the old
    // settings.
    tcsetattr(output_, TCSANOW, &settings);
}

DisplayMode TerminalDisplay::mode() {
    return {terminalColumns_, terminalRows_, shown_ == Shown::screen, shown_ == Shown::keysOnly};
}

// Not the shared writeAll: every write(2) is counted, and a terminal that is not ready is
// waited for without a bound, as the user's screen must get every byte.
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
    std::string& bytes = encoder_.bytes();
    if (bytes.empty()) return;
    if (active_) encoder_.autowrapOff(answers_.foundWrap());
    noteGiveBack();
    keep(bytes);
    bytes.clear();
}

void TerminalDisplay::flush() {
    endOperation();
    sendKept();
}

void TerminalDisplay::endOperation() {
    if (shown_ == Shown::keysOnly) return;
    if (active_ && !suspended_) {
        // The modes are asked before the display changes any of them.
        askAtStart(Adopt::nothing);
        // Keep the terminal's cursor on the Console's, so an interrupted run leaves the shell's
        // prompt where the output stopped.
        encoder_.moveTo(cursor_.row, cursor_.column);
        encoder_.showCursor(cursorWanted_);
    }
    commit();
}

void TerminalDisplay::setTextMode(int columns) {
    columns_ = columns;
    rows_ = kTextModeRows;
    grid_.assign(static_cast<size_t>(rows_ * columns_), Cell{});
    consoleOutput_.resize(columns_, rows_);
    // The whole terminal is cleared, not just the area in use, as a mode set clears the screen.
    encoder_.clearTerminal();
    cursor_ = CursorPosition{};
}

void TerminalDisplay::showCursor(bool visible) {
    cursorWanted_ = visible;
    // Hidden at once, before anything is drawn; shown at the end of the operation, once the
    // cursor is in place.
    if (!visible) encoder_.showCursor(false);
}

void TerminalDisplay::writeCells(CursorPosition at, const Cell* cells, int count) {
    if (at.row < 0 || at.row >= rows_ || at.column < 0) return;
    count = std::min(count, columns_ - at.column);
    for (int i = 0; i < count; ++i) gridCell(at.row, at.column + i) = cells[i];
    if (at.row >= terminalRows_) return;
    encoder_.cells(at, cells, std::min(count, terminalColumns_ - at.column));
}

void TerminalDisplay::paintRow(int row) {
    if (row >= terminalRows_) return;
    writeCells(CursorPosition{row, 0}, &gridCell(row, 0), columns_);
}

void TerminalDisplay::blankRows(int top, int bottom, uint8_t attribute) {
    bottom = std::min(bottom, terminalRows_ - 1);
    if (top > bottom) return;
    if (!encoder_.erasable(attribute)) {
        for (int row = top; row <= bottom; ++row) paintRow(row);
        return;
    }
    // On a terminal wider than the screen in use, only the screen's own columns are blanked.
    encoder_.blankRows(top, bottom, columns_, attribute);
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
    encoder_.scrollUp(top, shownBottom, attribute);
    if (columns_ < terminalColumns_) {
        // The terminal blanked the whole width of the new row; outside the screen in use it
        // keeps the colours of the mode set.
        encoder_.blankRest(shownBottom, columns_, 0x07);
    }
    if (shownBottom < bottom || !encoder_.erasable(attribute)) paintRow(shownBottom);
}

bool TerminalDisplay::readInput(int waitMilliseconds) {
    pollfd poller{input_, POLLIN, 0};
    int ready = poll(&poller, 1, waitMilliseconds);
    if (ready <= 0 || !(poller.revents & POLLIN)) return false;
    char buffer[256];
    ssize_t got = read(input_, buffer, sizeof buffer);
    if (got <= 0) return false;
    answers_.feed(std::string_view(buffer, static_cast<size_t>(got)), Clock::now());
    return true;
}

bool TerminalDisplay::inputGone() const {
    pollfd poller{input_, POLLIN, 0};
    return poll(&poller, 1, 0) > 0 && !(poller.revents & POLLIN);
}

// What has come, never waiting: a sequence left unfinished stays in the answers for a later
// key test to finish, or for its time to end.
void TerminalDisplay::takeInput() {
    while (readInput(0)) {
    }
    answers_.settle(Clock::now());
    noteFence();
}

// The guard stops waiting for the answer at an end once nothing is owed any more.
void TerminalDisplay::noteFence() {
    if (!questionNoted_ || answers_.owed()) return;
    questionNoted_ = false;
    noteQuestionAnswered();
}

// Reads until `until`, or until the answer is owed no longer, whichever comes first.
void TerminalDisplay::awaitAnswer(const std::function<Clock::time_point()>& until) {
    while (answers_.owed()) {
        Clock::time_point limit = until();
        if (Clock::now() >= limit) break;
        Clock::time_point deadline = limit;
        if (std::optional<Clock::time_point> next = answers_.nextDecision())
            deadline = std::min(deadline, *next);
        if (readInput(millisecondsUntil(deadline))) continue;
        if (inputGone()) break;  // no answer can come any more
        answers_.settle(Clock::now());
    }
    noteFence();
}

void TerminalDisplay::askAtStart(Adopt way) {
    if (asked_) return;
    asked_ = true;
    if (isTerminal_) {
        // Owed from before it can go out: an end that sends the kept bytes sends the question
        // too.
        if (guard_ == Guard::restoreAtExitAndSignals) {
            noteQuestionAsked(static_cast<int>(kEndWaitsForAnswer.count()),
                              static_cast<int>(TerminalAnswers::kPieceTime.count()),
                              static_cast<int>(TerminalAnswers::kOwedTime.count()));
            questionNoted_ = true;
        }
        // Behind everything kept, in the same write: the answer must tell where all that left
        // the cursor, and the user sees it all while the terminal is waited for.
        keep(TerminalAnswers::question());
        sendKept();
        answers_.asked(Clock::now());
        // Waited for to its fence once it has begun, each piece its time after the one before;
        // not at all past its first second when nothing of it has come.
        awaitAnswer([this] {
            if (!answers_.begun()) return answers_.askedAt() + kAnswerBeginsWithin;
            return *answers_.lastByte() + TerminalAnswers::kPieceTime;
        });
        // Still owed: it comes late, and is taken for what it is when it does.
        answers_.stopWaiting();
    } else {
        // No terminal to ask; a report already waiting in the input (a test's pipe) still counts.
        answers_.asked(Clock::now());
        while (readInput(0)) {
        }
        answers_.giveUp();
    }
    // Asked at the first output instead (a screen whose mode is set at first use), the answer
    // comes too late to place anything: the Console has placed the cursor already.
    std::optional<CursorPosition> report = answers_.cursorReport();
    if (report && way == Adopt::position) {
        cursor_ = CursorPosition{std::clamp(report->row - 1, 0, rows_ - 1),
                                 std::clamp(report->column - 1, 0, columns_ - 1)};
        encoder_.setKnownCursor(cursor_);
    }
}

CursorPosition TerminalDisplay::cursor() {
    if (active_ && !suspended_ && shown_ == Shown::screen) askAtStart(Adopt::position);
    return cursor_;
}

std::optional<Keystroke> TerminalDisplay::takeKey() {
    if (!answers_.keysWaiting() && active_) takeInput();
    return answers_.takeKey();
}

std::optional<Keystroke> TerminalDisplay::readKeystroke() {
    sendKept();
    // While an outside program has the terminal (the fatal report), raw for the moment.
    bool handedOver = suspended_ && active_;
    if (handedOver) setMode(Mode::raw);
    std::optional<Keystroke> key = takeKey();
    if (handedOver) setMode(Mode::outsideProgram);
    return key;
}

std::optional<Keystroke> TerminalDisplay::waitKeystroke() {
    sendKept();
    bool handedOver = suspended_ && active_;
    if (handedOver) setMode(Mode::raw);
    std::optional<Keystroke> key;
    for (;;) {
        if ((key = takeKey())) break;
        // Woken also when a sequence's time is up: a lone ESC is the Escape key then.
        int wait = -1;
        if (std::optional<Clock::time_point> next = answers_.nextDecision())
            wait = std::max(1, millisecondsUntil(*next));
        pollfd poller{input_, POLLIN, 0};
        int ready = poll(&poller, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        if (ready < 0 || (poller.revents & (POLLHUP | POLLERR | POLLNVAL)) ||
            !(poller.revents & POLLIN))
            break;  // the keyboard is gone
        char probe;
        ssize_t got = read(input_, &probe, 1);
        if (got <= 0) break;
        answers_.feed(std::string_view(&probe, 1), Clock::now());
    }
    if (handedOver) setMode(Mode::outsideProgram);
    return key;
}

// An end with the answer still owed: it is waited for a bounded time, longer while its pieces
// come, and what came of it is discarded, so that none of it reaches the shell as typed text.
void TerminalDisplay::settleAnswerAtEnd() {
    if (!isTerminal_ || !asked_ || !answers_.owed()) return;
    setMode(Mode::raw);
    Clock::time_point endAt = Clock::now();
    awaitAnswer([this, endAt] {
        Clock::time_point until = endAt + kEndWaitsForAnswer;
        if (answers_.lastByte() && *answers_.lastByte() + TerminalAnswers::kPieceTime > until)
            until = *answers_.lastByte() + TerminalAnswers::kPieceTime;
        return std::min(until, answers_.askedAt() + TerminalAnswers::kOwedTime);
    });
    if (answers_.owed()) {
        tcflush(input_, TCIFLUSH);
        answers_.giveUp();
        noteFence();
    }
}

// Tells the guard what an emergency end would have to send now. CAN first ends any sequence a
// signal may have cut in two.
void TerminalDisplay::noteGiveBack() {
    if (guard_ != Guard::restoreAtExitAndSignals || !active_) return;
    // From the first use on, a crash's report keeps to the screen's rows.
    setScreenRows(encoder_.reached() && rows_ < terminalRows_ ? rows_ : 0);
    std::string bytes = encoder_.undoBytes(TerminalEncoder::Undo::inAnEmergency,
                                           answers_.foundWrap(), answers_.foundCursorShown());
    if (!bytes.empty()) bytes.insert(0, "\x18");
    if (bytes == guardBytes_) return;
    guardBytes_ = bytes;
    setGiveBackBytes(bytes);
}

void TerminalDisplay::suspend() {
    if (!active_ || suspended_) return;
    if (shown_ == Shown::keysOnly) {
        setMode(Mode::outsideProgram);
        suspended_ = true;
        return;
    }
    askAtStart(Adopt::nothing);
    encoder_.moveTo(cursor_.row, cursor_.column);
    encoder_.showCursor(true);
    commit();
    sendKept();
    setMode(Mode::outsideProgram);
    suspended_ = true;
}

void TerminalDisplay::writeConsoleOutput(std::string_view bytes) {
    if (shown_ == Shown::keysOnly) return;
    consoleOutput_.write(*this, cursor_, bytes);
    if (active_) {
        // The terminal's cursor follows the output, shown while an outside program runs.
        encoder_.moveTo(cursor_.row, cursor_.column);
        if (suspended_) encoder_.showCursor(cursorWanted_);
    }
    commit();
}

void TerminalDisplay::resume() {
    if (!active_ || !suspended_) return;
    if (shown_ == Shown::keysOnly) {
        suspended_ = false;
        setMode(Mode::raw);
        return;
    }
    consoleOutput_.finish(*this, cursor_);
    commit();
    suspended_ = false;
    setMode(Mode::raw);
}

void TerminalDisplay::restore() {
    if (!active_) return;
    std::string& out = encoder_.bytes();
    if (encoder_.reached()) {
        bool foundWrap = answers_.foundWrap();
        bool foundCursorShown = answers_.foundCursorShown();
        out += encoder_.undoBytes(TerminalEncoder::Undo::plain, foundWrap, foundCursorShown);
        encoder_.undone(foundWrap, foundCursorShown);
        encoder_.moveTo(cursor_.row, cursor_.column);
        // The prompt's row: below what the user sees of the last screen, never over it.
        if (cursor_.row >= terminalRows_ || cursor_.column != 0) {
            out += "\r\n";
            encoder_.setKnownCursor(std::nullopt);
        }
        keep(out);
    }
    out.clear();
    sendKept();
    settleAnswerAtEnd();
    setMode(Mode::asFound);
    active_ = false;
    if (guard_ == Guard::restoreAtExitAndSignals) releaseTerminal();
}

Display::HiddenText TerminalDisplay::hiddenText() {
    HiddenText hidden;
    for (int row = 0; row < rows_; ++row)
        for (int column = 0; column < columns_; ++column) {
            if (row < terminalRows_ && column < terminalColumns_) continue;
            uint8_t character = gridCell(row, column).character;
            if (character == ' ' || character == 0) continue;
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
