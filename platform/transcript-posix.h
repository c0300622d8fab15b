// The transcript of the outside programs a run starts: with VORN_LOG=FILE set, every command
// line and what its program wrote are appended to FILE as UTF-8 text. The layout blanks each
// archive's messages before the next archive; the transcript keeps them all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "dos/posix_io.h"
#include "platform/escape_sequences.h"

namespace vorn {

class Transcript {
public:
    /// The transcript VORN_LOG names, opened for appending without waiting (a FIFO nobody
    /// reads is refused, not waited for); nothing when it is not set or cannot be opened, and
    /// then `problem` says why. A run is never stopped for its log.
    static std::optional<Transcript> open(std::string& problem);
    Transcript(Transcript&& other) noexcept;
    Transcript& operator=(Transcript&&) = delete;
    ~Transcript();

    /// The run begins: a line of the date, the directory, the program and the logo (code page
    /// 437).
    void beginRun(const std::string& program, const Bytes& logo);
    /// The run ends: its last lines, each after the program's name.
    void endRun(const std::string& program, const std::vector<Bytes>& lines);
    /// Why what was written did not all reach the transcript, or nothing when it did.
    const std::string& problem() const { return problem_; }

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
    Transcript(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    void write(std::string_view bytes);

    FileDescriptor fd_;
    std::string name_;
    std::string problem_;
    EscapeSequences escapes_;
    bool midLine_ = false;
};

}  // namespace vorn
