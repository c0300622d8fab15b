// The command interpreter that the programs start with "/C " and a command line: words,
// "<" and ">" redirection, the built-in DIR, and every other command run as a program.
//
// Nothing but blanks and the redirection signs is special in a line: there are no pipes,
// separators, variables, quotes or wildcards outside DIR, and programs are executed directly,
// never through a shell, so a file name can only ever be a word.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_names.h"

namespace vorn::interpreter {

enum class OutputMode { truncate, append };

/// A command line taken apart.
struct ParsedLine {
    std::vector<std::string> words;     // the command name first
    std::optional<std::string> input;   // the DOS name after "<"
    std::optional<std::string> output;  // the DOS name after ">" or ">>"
    OutputMode outputMode = OutputMode::truncate;
    bool syntaxError = false;  // a redirection sign without a file name
};

/// Splits a line into words at blanks and tabs. "<", ">" and ">>" take the next run of other
/// characters as a file name, with or without blanks between; the last one of a kind wins.
ParsedLine parseLine(std::string_view line);

/// The bundled program directory (that of the running executable) or nothing.
std::optional<std::string> bundledDirectory();

/// The POSIX path of the program a command name designates: a DOS path when it holds "\", "/"
/// or ":"; otherwise searched case-insensitively in `bundled`, then in each directory of
/// `searchPath` (colon-separated; empty entries are skipped). A trailing ".COM", ".EXE" or
/// ".BAT" may be left off on disk. Only executable regular files count.
std::optional<std::string> findProgram(std::string_view name,
                                       const std::optional<std::string>& bundled,
                                       std::string_view searchPath);

/// Runs one command line with the process's standard handles, writing the DOS messages to
/// standard error, and gives the exit status: the program's own; 128 + the signal number
/// for a program killed by a signal; 127 when no program is found, 126 when it cannot be
/// started, 1 for a failed redirection or a DIR that found nothing or failed. The bundled
/// archivers are looked for in `bundled` (by default, the running executable's directory).
int runCommandLine(std::string_view line);
int runCommandLine(std::string_view line, const std::optional<std::string>& bundled);

/// The interpreter's whole run for the tail it is started with: "/C LINE" runs LINE; anything
/// else is refused with a message (status 1), and no tail at all says how it is used.
int runTail(std::string_view tail, const std::optional<std::string>& bundled);

/// How the interpreter inside another program starts a program and waits for its end: the
/// program's path, its arguments (argv, ending in a null pointer), and the descriptors for its
/// standard input and output (-1: the interpreter's own). Gives the wait status, or minus the
/// errno of a start that failed.
using ProgramStart =
    std::function<int(const std::string& path, char* const* argv, int input, int output)>;

/// The interpreter run inside the program that would have started it (VORNALL, VORNARK,
/// VORNPAK), as `runTail` with the bundled archivers in `bundled`. Everything it does is what
/// its own process would do, but for how it ends: Ctrl+C, quit and a broken pipe end the
/// archiver at work and this run, not the program, and the program's signal dispositions
/// are as they were after it. The programs it starts are started through `start` when it is
/// set (the program's own screen terminal for them), else as `runTail` starts them.
int runInProcess(std::string_view tail, const std::string& bundled, const ProgramStart& start);

}  // namespace vorn::interpreter
