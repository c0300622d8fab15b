// pkzip: sets the comment of a ZIP archive from standard input, in place.
//
//   pkzip [-o] [-z] [-q] ARCHIVE < COMMENT
//
// The switches -o (or -O), -z and -q come in any order before the archive name, each once; the
// first other word is the name, even when it begins with "-" (a file may well be called -Z.ZIP).
// ZIP is added when its last component has no extension. -o sets the archive's time to its newest
// entry, -q keeps a successful run silent.
//
// Exit status:
//    0  comment set
//    2  archive truncated: a record or its comment runs past the end of the file
//    3  not a ZIP archive, a damaged structure, an encrypted central directory, part of a
//       multi-disk set, or bytes after the end record's comment (a new comment would cut them
//       off: padding, a line end, or the rest of a file the archive lies in)
//    7  comment refused: over 65,535 bytes, or holding "PK\5\6"
//   11  the archive or the comment could not be read, or standard input is a device (a
//       terminal, or closed)
//   12  nothing to do: no such archive, or the name is a directory or not a regular file
//   14  a write failed part-way (the message says what the archive holds now)
//   15  the archive cannot be opened for writing, is read-only, the disk has no room, or
//       another stamp of it held it for the whole wait
//   16  bad arguments: no name, no -z, or words after the name
// On every status but 0 and 14 the archive is left byte for byte as it was.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorn::standin {

/// What a pkzip command line asks for.
struct PkzipRequest {
    std::string archive;   // the name as given, without the default extension
    bool setTime = false;  // -o
    bool quiet = false;    // -q
};

/// A pkzip command line read: the request, or why it is refused.
struct PkzipWords {
    std::optional<PkzipRequest> request;
    int status = 0;       // the exit status of a refusal
    std::string refusal;  // the message of a refusal
};

/// Turns the words of a command line (without the program name) into a request or a refusal;
/// reads nothing else.
PkzipWords readPkzipWords(const std::vector<std::string>& words);

/// Runs the stand-in on its arguments (without the program name) and gives its exit status.
/// Writes only through descriptors 1 and 2, keeps no state between calls and closes all it
/// opens, so it may be called more than once in one process.
int runPkzip(const std::vector<std::string>& args);

}  // namespace vorn::standin
