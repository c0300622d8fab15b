// --help and --version, answered before the program touches the terminal or any file.
#pragma once

namespace vorn {

struct ProgramHelp {
    /// The command's name: "vornall".
    const char* name;
    /// The program's own paragraphs: usage, what it does, what its arguments are.
    const char* usage;
    /// Its exit statuses, one paragraph.
    const char* exitStatuses;
};

/// When the one argument is "--help" or "--version": writes the usage (with where drive C: and
/// the default logo are for this user) or the version to standard output and returns the exit
/// status, 0, or 1 when standard output cannot take it. Otherwise returns -1 and does nothing.
int answerHelpRequest(int argc, char** argv, const ProgramHelp& help);

}  // namespace vorn
