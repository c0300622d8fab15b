/*
 * Appends to the log file named by VORN_LOG what each outside program was called with and what it
 * wrote. For one program the calls run begin, then output as often as bytes arrive, or
 * outputNotSeen, then end. The escape parser and the mid-line flag carry over between output
 * calls, so a sequence may be split across two of them; begin and end reset both.
 */
#include "platform/transcript-posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/code_page_437.h"

namespace vorn {

std::optional<Transcript> Transcript::open() {
    const char* name = std::getenv("VORN_LOG");
    if (name == nullptr || *name == '\0') return std::nullopt;
    int fd;
    do {
        fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    return Transcript(fd);
}

// The source is left with -1, so only one of the two objects closes the descriptor.
Transcript::Transcript(Transcript&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), escapes_(other.escapes_), midLine_(other.midLine_) {}

Transcript::~Transcript() {
    if (fd_ >= 0) ::close(fd_);
}

void Transcript::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // a full or vanished log loses the rest, not the run
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

void Transcript::begin(const Bytes& commandLine) {
    std::string line = "C>";
    for (char c : commandLine) {
        auto byte = static_cast<uint8_t>(c);
        if (byte >= 0x20 && byte < 0x7F)
            line.push_back(c);
        else
            line += codePage437Glyph(byte);
    }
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
