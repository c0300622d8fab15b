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
// cursor position report, awaited for at most a fifth of a second; keys typed before it are
// kept for pollKey. A terminal that never answers at start is taken to have its cursor on the
// bottom line, as after a command typed at a full screen: the Console's first output then
// scrolls the text window and starts on a fresh row, overwriting nothing. One that does not
// answer after an outside program keeps the last known position, where the outside program
// started.
//
// Colours and glyphs. PC colours become the ANSI colours of the same look (the two orders
// differ), bright ones as 90-97, blinking as SGR 5; every colour change is a full SGR that
// starts from 0, so nothing of an earlier attribute leaks. Blanking uses the terminal's erase,
// which fills in the current background colour (xterm's "background colour erase"); blinking
// blanks are written as spaces, since erase keeps no blink. Every code page 437 byte is sent as
// its UTF-8 glyph.
#include "platform/terminal_display-posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/absent_display.h"

namespace vorn {

namespace {

constexpr std::array<uint16_t, 256> kCodePage437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

struct GlyphTable {
    std::array<std::array<char, 4>, 256> bytes{};
    std::array<uint8_t, 256> lengths{};
};

const GlyphTable& glyphs() {
    static const GlyphTable table = [] {
        GlyphTable t;
        for (size_t i = 0; i < 256; ++i) {
            uint32_t c = kCodePage437[i];
            auto& out = t.bytes[i];
            if (c < 0x80) {
                out[0] = static_cast<char>(c);
                t.lengths[i] = 1;
            } else if (c < 0x800) {
                out[0] = static_cast<char>(0xC0 | (c >> 6));
                out[1] = static_cast<char>(0x80 | (c & 0x3F));
                t.lengths[i] = 2;
            } else {
                out[0] = static_cast<char>(0xE0 | (c >> 12));
                out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out[2] = static_cast<char>(0x80 | (c & 0x3F));
                t.lengths[i] = 3;
            }
        }
        return t;
    }();
    return table;
}

// PC colour number -> ANSI colour number.
constexpr std::array<int, 8> kAnsiOfPc = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int kReportWaitMilliseconds = 200;
constexpr int kEscapeWaitMilliseconds = 50;
constexpr int kTextModeRows = 25;

void appendNumber(std::string& out, int n) {
    char digits[12];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (length > 0) out.push_back(digits[--length]);
}

// The bytes that give the terminal back: the colours, the scroll region (saved and restored
// cursor around it, as DECSTBM homes the cursor), wrapping and the cursor. CAN first ends any
// sequence a signal may have cut in two.
constexpr char kGiveBackBytes[] =
    "\x18\x1b[0m\x1b"
    "7\x1b[r\x1b"
    "8\x1b[?7h\x1b[?25h";

// What the signal and exit paths need, kept where a handler can reach it without locks.
struct EmergencyState {
    volatile sig_atomic_t armed = 0;
    int fd = -1;
    bool haveTermios = false;
    termios found{};
};
EmergencyState emergency;

void onFatalSignal(int signal) {
    int savedErrno = errno;
    emergencyRestoreTerminal();
    errno = savedErrno;
    // The handler was installed with SA_RESETHAND: the default action ends the process and the
    // parent sees the signal in the exit status.
    raise(signal);
}

void restoreAtExit() {
    emergencyRestoreTerminal();
}

void installGuards() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(restoreAtExit);
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction old {};
        sigaction(signal, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // as under nohup: stay ignored
        struct sigaction action {};
        action.sa_handler = onFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace

std::string_view codePage437Glyph(uint8_t byte) {
    const GlyphTable& table = glyphs();
    return {table.bytes[byte].data(), table.lengths[byte]};
}

void emergencyRestoreTerminal() {
    if (!emergency.armed) return;
    emergency.armed = 0;
    const char* bytes = kGiveBackBytes;
    size_t left = sizeof kGiveBackBytes - 1;
    while (left > 0) {
        ssize_t written = write(emergency.fd, bytes, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            break;
        }
        bytes += written;
        left -= static_cast<size_t>(written);
    }
    if (emergency.haveTermios) tcsetattr(emergency.fd, TCSANOW, &emergency.found);
}

std::unique_ptr<Display> openTerminalDisplay() {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::make_unique<AbsentDisplay>();
    return std::make_unique<TerminalDisplay>(fd, fd, TerminalDisplay::Ownership::owned,
                                             TerminalDisplay::Guard::restoreAtExitAndSignals);
}

TerminalDisplay::TerminalDisplay(int input, int output, Ownership ownership, Guard guard)
    : input_(input), output_(output), ownership_(ownership), guard_(guard) {
    isTerminal_ = isatty(output_) && tcgetattr(output_, &found_) == 0;
    winsize size{};
    if (ioctl(output_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        terminalRows_ = size.ws_row;
        terminalColumns_ = size.ws_col;
    }
    rows_ = terminalRows_;
    columns_ = terminalColumns_;
    grid_.assign(static_cast<size_t>(rows_ * columns_), Cell{});
    if (guard_ == Guard::restoreAtExitAndSignals) {
        emergency.fd = output_;
        emergency.haveTermios = isTerminal_;
        emergency.found = found_;
        installGuards();
        emergency.armed = 1;
    }
    enterRawMode();
    // The cursor the Console adopts: the terminal's own report, or the bottom line when it
    // stays silent (see the top of this file).
    std::optional<CursorPosition> at = awaitCursorReport();
    cursor_ = at.value_or(CursorPosition{terminalRows_ - 1, 0});
    sentCursor_ = at;
}

TerminalDisplay::~TerminalDisplay() {
    if (active_ && !suspended_) giveBack();
    if (guard_ == Guard::restoreAtExitAndSignals) emergency.armed = 0;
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

void TerminalDisplay::flush() {
    if (!suspended_ && active_) {
        // Keep the terminal's cursor on the Console's, so an interrupted run leaves the shell's
        // prompt where the output stopped.
        moveTo(cursor_.row, cursor_.column);
        if (sentCursorShown_ != cursorWanted_) {
            out_ += cursorWanted_ ? "\x1b[?25h" : "\x1b[?25l";
            sentCursorShown_ = cursorWanted_;
        }
    }
    if (out_.empty()) return;
    if (!wrapOff_ && active_ && !suspended_) {
        // Only the Console ends lines: the terminal must neither wrap nor scroll by itself.
        out_.insert(0, "\x1b[?7l");
        wrapOff_ = true;
    }
    sendAll(out_);
    out_.clear();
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
    out_ += "\x1b[0;";
    appendNumber(out_,
                 (foreground >= 8 ? 90 : 30) + kAnsiOfPc[static_cast<size_t>(foreground & 7)]);
    out_.push_back(';');
    appendNumber(out_, 40 + kAnsiOfPc[static_cast<size_t>(background)]);
    if (attribute & 0x80) out_ += ";5";
    out_.push_back('m');
    sentAttribute_ = attribute;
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
    const GlyphTable& table = glyphs();
    for (int i = 0; i < shown; ++i) {
        setAttribute(cells[i].attribute);
        out_.append(table.bytes[cells[i].character].data(), table.lengths[cells[i].character]);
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
    if (attribute & 0x80) {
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
    if (shownBottom < bottom || (attribute & 0x80)) paintRow(shownBottom);
}

void TerminalDisplay::takeEvents(bool reportAwaited, std::optional<CursorPosition>* report) {
    while (std::optional<KeyDecoder::Event> event = decoder_.next()) {
        if (event->kind == KeyDecoder::Event::Kind::key) {
            keys_.push_back(event->key);
        } else if (reportAwaited && report != nullptr && !report->has_value()) {
            *report = CursorPosition{std::clamp(event->row - 1, 0, rows_ - 1),
                                     std::clamp(event->column - 1, 0, columns_ - 1)};
        } else if (std::optional<Keystroke> key = KeyDecoder::modifiedF3(*event)) {
            keys_.push_back(*key);
        }
        // Any other report came too late for its question: dropped.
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
    takeEvents(false, nullptr);
}

std::optional<CursorPosition> TerminalDisplay::awaitCursorReport() {
    if (!isTerminal_) {
        // No terminal to ask; a report already waiting in the input (a test's pipe) still counts.
        std::optional<CursorPosition> report;
        while (readInput(0)) {
        }
        takeEvents(true, &report);
        return report;
    }
    out_ += "\x1b[6n";
    sendAll(out_);
    out_.clear();
    std::optional<CursorPosition> report;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReportWaitMilliseconds);
    for (;;) {
        takeEvents(true, &report);
        if (report) return report;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        readInput(static_cast<int>(left.count()));
    }
}

std::optional<Keystroke> TerminalDisplay::readKeystroke() {
    if (keys_.empty() && active_ && !suspended_) takeInput();
    if (keys_.empty()) return std::nullopt;
    Keystroke key = keys_.front();
    keys_.pop_front();
    return key;
}

std::optional<Keystroke> TerminalDisplay::waitKeystroke() {
    for (;;) {
        if (std::optional<Keystroke> key = readKeystroke()) return key;
        pollfd poller{input_, POLLIN, 0};
        int ready = poll(&poller, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (poller.revents & (POLLHUP | POLLERR | POLLNVAL)) ||
            !(poller.revents & POLLIN))
            return std::nullopt;  // the keyboard is gone
        char probe;
        ssize_t got = read(input_, &probe, 1);
        if (got <= 0) return std::nullopt;
        decoder_.feed(std::string_view(&probe, 1));
    }
}

// Hands over the terminal as the user's shell had it, the cursor shown at the Console's cursor.
void TerminalDisplay::giveBack() {
    out_ += "\x1b[0m";
    sentAttribute_.reset();
    if (sentRegion_ != std::pair<int, int>{-1, -1}) {
        out_ += "\x1b[r";
        sentRegion_ = std::pair<int, int>{-1, -1};
        sentCursor_ = CursorPosition{0, 0};
    }
    moveTo(cursor_.row, cursor_.column);
    out_ += "\x1b[?7h\x1b[?25h";
    sentCursorShown_ = true;
    wrapOff_ = false;
    sendAll(out_);
    out_.clear();
    if (isTerminal_) tcsetattr(output_, TCSADRAIN, &found_);
}

void TerminalDisplay::suspend() {
    if (!active_ || suspended_) return;
    giveBack();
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
    std::optional<CursorPosition> at = awaitCursorReport();
    // No answer: the last known position, where the outside program started.
    if (at) {
        cursor_ = *at;
        sentCursor_ = at;
    }
}

void TerminalDisplay::restore() {
    if (!active_) return;
    if (!suspended_) giveBack();
    active_ = false;
    if (guard_ == Guard::restoreAtExitAndSignals) emergency.armed = 0;
}

}  // namespace vorn
