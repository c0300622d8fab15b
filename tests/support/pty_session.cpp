#include "tests/support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vorn {

namespace {

// Reads errno when called, so it must come straight after the call that failed.
std::runtime_error failure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// An inherited TERM is dropped first, so the list holds a single TERM entry whatever the caller's
// terminal is.
std::vector<std::string> defaultEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "TERM=", 5) != 0) entries.emplace_back(*entry);
    entries.emplace_back("TERM=xterm");
    return entries;
}

// The pointers refer to the strings' own storage: the vector must stay alive and unchanged until
// exec. The closing null is the end mark exec requires.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void childFail(int reportFd) {
    // Saved before write can change it; the parent reads this int from the pipe and builds its
    // exception from it.
    int error = errno;
    ssize_t ignored = write(reportFd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// Takes the result of open directly, so a failed open is reported with its own errno. dup2 leaves
// the target without close-on-exec, so it survives exec even when the source descriptor does not.
void moveTo(int fd, int target, int reportFd) {
    if (fd < 0 || dup2(fd, target) < 0) childFail(reportFd);
}

}  // namespace

bool sameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

PtySession::PtySession(const PtyOptions& options)
    : screen_(options.rows, options.columns),
      answerDelay_(options.answerDelay),
      answerTailBytes_(options.answerTailBytes),
      answerTailDelay_(options.answerTailDelay),
      answerPieceBytes_(options.answerPieceBytes),
      answerPieceGap_(options.answerPieceGap) {
    if (options.argv.empty()) throw std::invalid_argument("PtySession needs a program");
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw failure("cannot make a pty");
    const char* slaveName = ptsname(master_);
    if (slaveName == nullptr) throw failure("cannot name the pty");
    std::string slavePath = slaveName;
    slave_ = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw failure("cannot open " + slavePath);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    ioctl(master_, TIOCSWINSZ, &size);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    tcgetattr(slave_, &startTermios_);
    endTermios_ = startTermios_;

    std::vector<std::string> argv = options.argv;
    std::vector<std::string> environment = options.environment.value_or(defaultEnvironment());
    std::vector<char*> argvPointers = pointersTo(argv);
    std::vector<char*> environmentPointers = pointersTo(environment);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw failure("cannot make a pipe");

    pid_ = fork();
    if (pid_ < 0) throw failure("cannot fork");
    if (pid_ == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal :
             {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGTSTP, SIGTTOU, SIGTTIN})
            ::signal(signal, SIG_DFL);
        if (setsid() < 0) childFail(report[1]);
        if (options.withoutTerminal) {
            moveTo(open(options.standardInputFile.empty() ? "/dev/null"
                                                          : options.standardInputFile.c_str(),
                        O_RDONLY),
                   0, report[1]);
            int out = open(options.standardOutputFile.empty() ? "/dev/null"
                                                              : options.standardOutputFile.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC, 0644);
            moveTo(out, 1, report[1]);
            moveTo(out, 2, report[1]);
        } else if (options.withoutControllingTerminal) {
            // Descriptors copied by dup2 never make a terminal the controlling one.
            for (int fd = 0; fd <= 2; ++fd) moveTo(slave_, fd, report[1]);
        } else {
            if (ioctl(slave_, TIOCSCTTY, 0) != 0) childFail(report[1]);
            if (options.standardInputDescriptor >= 0)
                moveTo(options.standardInputDescriptor, 0, report[1]);
            else if (options.standardInputFile.empty())
                moveTo(slave_, 0, report[1]);
            else
                moveTo(open(options.standardInputFile.c_str(), O_RDONLY), 0, report[1]);
            if (options.standardOutputFile.empty())
                moveTo(slave_, 1, report[1]);
            else
                moveTo(open(options.standardOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                       1, report[1]);
            if (options.standardErrorFile.empty())
                moveTo(slave_, 2, report[1]);
            else
                moveTo(open(options.standardErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                       2, report[1]);
        }
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
            childFail(report[1]);
        if (options.fileSizeLimit != 0) {
            rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                         static_cast<rlim_t>(options.fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) childFail(report[1]);
        }
        execvpe(argvPointers[0], argvPointers.data(), environmentPointers.data());
        childFail(report[1]);
    }
    close(report[1]);
    int error = 0;
    ssize_t got;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        waitpid(pid_, nullptr, 0);
        ended_ = true;
        errno = error;
        throw failure("cannot start " + options.argv[0]);
    }
}

PtySession::~PtySession() {
    if (!ended_ && pid_ > 0) {
        kill(-pid_, SIGKILL);  // the whole process group the program leads
        waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

void PtySession::type(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = write(master_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // The program is not reading: read its output meanwhile so it is not stuck either.
                readAvailable(10);
                continue;
            }
            throw failure("cannot type into the pty");
        }
        // A write may take just part of the bytes; the rest is offered again on the next round.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

void PtySession::deliverDueAnswers() {
    auto now = std::chrono::steady_clock::now();
    while (!ended_ && !delayedAnswers_.empty() && delayedAnswers_.front().first <= now) {
        std::string answer = std::move(delayedAnswers_.front().second);
        // Removed before typing, because type can come back here through readAvailable and would
        // send the same answer twice.
        delayedAnswers_.pop_front();
        type(answer);
    }
}

// Unlike deliverDueAnswers, this also types after the program has ended and sleeps until each
// answer is due, leaving the bytes in the terminal's input for takePendingInput.
void PtySession::deliverOwedAnswers() {
    while (!delayedAnswers_.empty()) {
        std::this_thread::sleep_until(delayedAnswers_.front().first);
        std::string answer = std::move(delayedAnswers_.front().second);
        delayedAnswers_.pop_front();
        type(answer);
    }
}

std::string PtySession::takePendingInput() {
    termios found{};
    tcgetattr(slave_, &found);
    termios raw = found;
    // Without ICANON, input that has no line end yet can be read too. VMIN and VTIME of 0 make
    // read return 0 at once on an empty queue, which ends the loop; the slave is opened blocking.
    // TCSANOW changes the settings without discarding the waiting input.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(slave_, TCSANOW, &raw);
    std::string pending;
    char buffer[256];
    for (;;) {
        ssize_t got = read(slave_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<size_t>(got));
    }
    tcsetattr(slave_, TCSANOW, &found);
    return pending;
}

void PtySession::readAvailable(int waitMilliseconds) {
    deliverDueAnswers();
    if (!delayedAnswers_.empty()) {
        // Wake up in time for the next answer that falls due.
        auto due = std::chrono::duration_cast<std::chrono::milliseconds>(
                       delayedAnswers_.front().first - std::chrono::steady_clock::now())
                       .count();
        waitMilliseconds = static_cast<int>(std::clamp<long>(due, 0, waitMilliseconds));
    }
    pollfd poller{master_, POLLIN, 0};
    if (poll(&poller, 1, waitMilliseconds) <= 0) {
        deliverDueAnswers();
        return;
    }
    char buffer[8192];
    for (;;) {
        ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            return;
        }
        std::string_view chunk(buffer, static_cast<size_t>(got));
        output_.append(chunk);
        screen_.feed(chunk);
        std::string answers = screen_.takeAnswers();
        if (answers.empty()) continue;
        auto due = std::chrono::steady_clock::now() + answerDelay_;
        if (answerPieceBytes_ > 0) {
            // Behind any answer still on its way: a link keeps its order.
            if (!delayedAnswers_.empty()) due = std::max(due, delayedAnswers_.back().first);
            for (size_t at = 0; at < answers.size(); at += answerPieceBytes_) {
                delayedAnswers_.emplace_back(due, answers.substr(at, answerPieceBytes_));
                due += answerPieceGap_;
            }
            continue;
        }
        if (answerTailBytes_ > 0 && answers.size() > answerTailBytes_) {
            size_t cut = answers.size() - answerTailBytes_;
            delayedAnswers_.emplace_back(due, answers.substr(0, cut));
            delayedAnswers_.emplace_back(due + answerTailDelay_, answers.substr(cut));
            continue;
        }
        // After the end they wait for deliverOwedAnswers.
        if (answerDelay_.count() > 0 || ended_)
            delayedAnswers_.emplace_back(due, std::move(answers));
        else
            type(answers);
    }
}

// The time limits the wait for the first output; once some arrives, whatever is ready is read and
// the call returns.
void PtySession::pump(std::chrono::milliseconds quiet) {
    readAvailable(static_cast<int>(quiet.count()));
    reap(WNOHANG);
}

void PtySession::reap(int options) {
    if (ended_) return;
    int status = 0;
    pid_t got = waitpid(pid_, &status, options);
    // With WNOHANG a program still running gives 0, and nothing is recorded; with options 0 the
    // call blocks until it ends.
    if (got != pid_) return;
    // Set before the last readAvailable, so that answers to the final output are queued instead of
    // typed to a program that has gone.
    ended_ = true;
    tcgetattr(slave_, &endTermios_);
    if (WIFEXITED(status)) {
        status_.exited = true;
        status_.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        status_.signaled = true;
        status_.signal = WTERMSIG(status);
    }
    // The program has ended: what it wrote is all in the pty now.
    readAvailable(0);
}

bool PtySession::waitUntil(const std::function<bool(const VTermScreen&)>& done,
                           std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        readAvailable(0);
        if (done(screen_)) return true;
        reap(WNOHANG);
        // reap has just read the last output, so the condition gets one more test on the final
        // screen.
        if (ended_) return done(screen_);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Waits in slices of at most 20 ms, since a program can end without printing anything and
        // reap has to notice. With 8 ms left the slice is 8.
        readAvailable(static_cast<int>(std::min<long>(left.count(), 20)));
    }
}

bool PtySession::waitForText(std::string_view text, std::chrono::milliseconds timeout) {
    return waitUntil([&](const VTermScreen& screen) { return screen.contains(text); }, timeout);
}

ExitStatus PtySession::waitExit(std::chrono::milliseconds timeout) {
    // The condition is never true, so waitUntil returns false both at the program's end and at the
    // timeout; ended_ tells them apart. After a timeout the blocking reap records the SIGKILL, and
    // timedOut is set beside it.
    if (!waitUntil([](const VTermScreen&) { return false; }, timeout) && !ended_) {
        kill(-pid_, SIGKILL);  // the whole process group the program leads
        reap(0);
        status_.timedOut = true;
    }
    return status_;
}

ExitStatus PtySession::typeUntilExit(std::string_view bytes, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
        // Repeats the bytes about every 100 ms, for a program that may miss or discard early
        // input. If it is still running at the deadline, waitExit with 0 kills it.
        type(bytes);
        waitUntil([](const VTermScreen&) { return false; }, std::chrono::milliseconds(100));
    }
    return waitExit(std::chrono::milliseconds(0));
}

void PtySession::sendSignal(int signal) {
    // Goes to the program alone, not its group. After the end the pid has been collected and could
    // belong to another process.
    if (!ended_) kill(pid_, signal);
}

termios PtySession::currentTermios() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
}

}  // namespace vorn
