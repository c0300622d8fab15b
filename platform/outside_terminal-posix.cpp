#include "platform/outside_terminal-posix.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vorn {

namespace {

// After the child's end, what its grandchildren still write is drawn while it keeps coming.
constexpr int kQuietAfterEndMilliseconds = 50;
// Without a process descriptor to wait on, how often the child's end is looked for.
constexpr int kEndCheckMilliseconds = 10;

int openPidDescriptor(pid_t child) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
#else
    (void)child;
    return -1;
#endif
}

bool hasEnded(pid_t child) {
    siginfo_t ended{};
    ended.si_pid = 0;
    int result;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    return result < 0 || ended.si_pid != 0;
}

}  // namespace

std::optional<OutsideTerminal> OutsideTerminal::open(int columns, int rows) {
    FileDescriptor ours(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!ours) return std::nullopt;
    char name[128];
    if (::grantpt(ours.get()) != 0 || ::unlockpt(ours.get()) != 0 ||
        ::ptsname_r(ours.get(), name, sizeof name) != 0)
        return std::nullopt;
    FileDescriptor programSide(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!programSide) return std::nullopt;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ::ioctl(ours.get(), TIOCSWINSZ, &size);
    termios settings{};
    if (::tcgetattr(programSide.get(), &settings) == 0) {
        settings.c_oflag |= OPOST | ONLCR;
        ::tcsetattr(programSide.get(), TCSANOW, &settings);
    }
    // Our side is read only when there is something to read.
    ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);
    return OutsideTerminal(std::move(ours), std::move(programSide));
}

OutsideTerminal::OutsideTerminal(OutsideTerminal&& other) noexcept = default;

OutsideTerminal::~OutsideTerminal() = default;

void OutsideTerminal::started() {
    programSide_.reset();
}

void OutsideTerminal::drawUntilEnd(pid_t child, const std::function<void(std::string_view)>& draw) {
    FileDescriptor owned(openPidDescriptor(child));
    int pid = owned.get();
    bool ended = false;
    char buffer[4096];
    for (;;) {
        pollfd watched[2] = {{ours_.get(), POLLIN, 0}, {pid, POLLIN, 0}};
        int timeout = ended ? kQuietAfterEndMilliseconds : pid >= 0 ? -1 : kEndCheckMilliseconds;
        int ready = ::poll(watched, ended || pid < 0 ? 1 : 2, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        bool closed = false;
        if (watched[0].revents != 0) {
            ssize_t got = ::read(ours_.get(), buffer, sizeof buffer);
            if (got > 0) {
                draw(std::string_view(buffer, static_cast<size_t>(got)));
                continue;
            }
            // EIO once every writer has closed its side: all of it has been read.
            closed = got == 0 || (errno != EINTR && errno != EAGAIN);
        }
        if (!ended) ended = hasEnded(child);
        if (ended && (closed || ready == 0)) break;
        if (closed && !ended) {
            // Nothing more can come from the terminal: wait for the end alone.
            while (!hasEnded(child)) {
                pollfd end{pid, POLLIN, 0};
                ::poll(&end, pid >= 0 ? 1 : 0, pid >= 0 ? -1 : kEndCheckMilliseconds);
            }
            break;
        }
    }
}

}  // namespace vorn
