// The transcript of the outside programs a run starts: with VORN_LOG=FILE set, every command
// line and what its program wrote are appended to FILE as UTF-8 text. The layout blanks each
// archive's messages before the next archive; the transcript keeps them all.
#pragma once

#include <optional>
#include <string_view>

#include "core/platform.h"
#include "platform/escape_sequences.h"

namespace vorn {

class Transcript {
public:
    /// The transcript VORN_LOG names, opened for appending; nothing when it is not set or
    /// cannot be opened (a run is never stopped for its log).
    static std::optional<Transcript> open();
    Transcript(Transcript&& other) noexcept;
    Transcript& operator=(Transcript&&) = delete;
    ~Transcript();

    /// One outside program begins: its command line (code page 437) as a line of its own.
    void begin(const Bytes& commandLine);
    /// What the program wrote, as it wrote it (UTF-8), without its escape sequences and
    /// carriage returns.
    void output(std::string_view bytes);
    /// What it wrote went straight to standard output: the transcript says so.
    void outputNotSeen();
    /// The program has ended: its output ends with a line end.
    void end();

private:
    explicit Transcript(int fd) : fd_(fd) {}
    void write(std::string_view bytes);

    int fd_ = -1;
    EscapeSequences escapes_;
    bool midLine_ = false;
};

}  // namespace vorn
