#include "platform/transcript-posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "dos/standard_swap.h"
#include "platform/code_page_437.h"

namespace vorn {

namespace {

constexpr int kSlowReaderMilliseconds = 1000;

std::string glyphs(const Bytes& text) {
    std::string line;
    for (char c : text) {
        auto byte = static_cast<uint8_t>(c);
        if (byte >= 0x20 && byte < 0x7F)
            line.push_back(c);
        else
            line += codePage437Glyph(byte);
    }
    return line;
}

}  // namespace

std::optional<Transcript> Transcript::open(std::string& problem) {
    const char* name = std::getenv("VORN_LOG");
    if (name == nullptr || *name == '\0') return std::nullopt;
    std::string shown = "the transcript VORN_LOG=" + std::string(name);
    int fd;
    do {
        fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int error = errno;
        problem = shown + " could not be opened (" + std::strerror(error) +
                  (error == ENXIO ? ": a FIFO that nobody reads" : "") +
                  "); the run went on without it";
        return std::nullopt;
    }
    // A FIFO or terminal stays without waiting: a reader that stops reading fails the write.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return Transcript(fd, shown);
}

Transcript::Transcript(Transcript&& other) noexcept = default;

Transcript::~Transcript() = default;

void Transcript::write(std::string_view bytes) {
    // After one failure nothing more: a line cut short is not followed by the rest of the run.
    if (!problem_.empty() || bytes.empty()) return;
    // A reader of a FIFO that goes away must not end the run: the write fails instead.
    StandardSwap quiet;
    quiet.setSignal(SIGPIPE, SIG_IGN);
    // A reader that is slow gets a moment; one that does not read at all costs the log.
    int error = writeAll(fd_.get(), bytes, kSlowReaderMilliseconds);
    if (error == 0) return;
    // A full or vanished log loses the rest, not the run.
    problem_ = name_ + " could not be written (" +
               (error == EAGAIN ? std::string("its reader does not read")
                                : std::string(std::strerror(error))) +
               "); the run went on without it";
}

void Transcript::beginRun(const std::string& program, const Bytes& logo) {
    char date[32] = "";
    std::time_t now = std::time(nullptr);
    struct tm local {};
    if (::localtime_r(&now, &local) != nullptr)
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    std::error_code failed;
    std::string directory = std::filesystem::current_path(failed).string();
    write(std::string("--- ") + date + " in " + directory + ": " + program + ", logo " +
          glyphs(logo) + "\n");
}

void Transcript::endRun(const std::string& program, const std::vector<Bytes>& lines) {
    std::string text;
    for (const Bytes& line : lines) text += program + ": " + glyphs(line) + "\n";
    write(text);
}

void Transcript::begin(const Bytes& commandLine) {
    std::string line = "C>" + glyphs(commandLine);
    line.push_back('\n');
    write(line);
    escapes_.reset();
    midLine_ = false;
}

void Transcript::output(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        auto byte = static_cast<uint8_t>(c);
        EscapeSequences::Verdict verdict = escapes_.take(byte);
        if (verdict == EscapeSequences::Verdict::sequence) continue;
        if (byte == '\r' || byte == '\a' || byte == 0x1A) continue;
        text.push_back(c);
    }
    if (text.empty()) return;
    // Judged on the filtered text: "50%\r" leaves "50%" and an open line, which end() closes,
    // while "ok\r\n" leaves none. A chunk that filters down to nothing keeps the earlier state.
    midLine_ = text.back() != '\n';
    write(text);
}

void Transcript::outputNotSeen() {
    write("(its output went to standard output)\n");
}

void Transcript::end() {
    if (midLine_) write("\n");
    midLine_ = false;
    escapes_.reset();
}

}  // namespace vorn
