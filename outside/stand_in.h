// What the two archiver stand-ins share: finding the archive a DOS name designates, and
// telling the user why nothing was done.
#pragma once

#include <signal.h>

#include <functional>
#include <string>
#include <string_view>

#include "dos/dos_names.h"

namespace vorn::standin {

/// The archive a name designates: through the DOS view of file names, with the default
/// extension ("ZIP", "ARJ") added when the last component has none.
struct ArchiveLookup {
    std::string path;  // POSIX path of the archive (a symbolic link is followed to its target)
    bool found = false;
    std::string problem;  // why not found: missing, a directory, not a regular file, ...
};
ArchiveLookup findArchive(std::string_view dosName, std::string_view defaultExtension);

/// An archive opened and locked for one stamp: an exclusive flock(2) on the file the path
/// names, held until `fd` is closed, so that two stamps of one archive never overlap.
struct LockedArchive {
    int fd = -1;            // -1 when not opened: `busy`, or else `error` says why
    int error = 0;          // errno of a failed open
    bool busy = false;      // another stamp held the archive for the whole wait
    bool unlocked = false;  // the file system cannot lock: opened without the lock
};

/// How long a stamp waits for another stamp of the same archive: VORN_STAMP_WAIT seconds
/// (a decimal number) when set, else 30.
double stampWaitSeconds();

/// Opens `path` with `flags` and takes the exclusive lock, waiting up to stampWaitSeconds()
/// for a stamp that holds it. Once locked, the path must still name the open file (a stamp
/// that replaced the archive by rename ends holding the old one); otherwise it opens again.
LockedArchive openLockedArchive(const std::string& path, int flags);

/// Why a DOS name that did not resolve names nothing, as the stand-ins say it: "not found",
/// "path not found", "permission denied" (a directory on the way cannot be read or searched),
/// or for a drive that is not set "path not found (drive E: is not set; VORN_DRIVE_E would
/// set it)".
std::string unresolvedReason(const dos::Resolution& resolution);

/// "drive E: is not set; VORN_DRIVE_E would set it".
std::string unsetDriveNote(char letter);

/// "NAME: another stamp of this archive was still at work after N seconds; left as it was".
std::string busyMessage(std::string_view shown);

/// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that no file opened later
/// is taken for standard input, output or error. Called first thing at start.
void openClosedStandardDescriptors();

/// `text` safe to write to a terminal: every control byte (C0, DEL, and the C1 controls as
/// UTF-8 gives them) and every byte that is not part of valid UTF-8 is shown as the code page
/// 437 glyph of that byte, in UTF-8 ("\x1B" becomes "←"). Other text is kept as it is.
std::string printable(std::string_view text);

/// Whether `fd` is a FIFO, a character or block device or a socket: never a logo file. On a
/// regular file or directory also clears O_NONBLOCK, so reads of it behave as usual.
bool isDeviceOrPipe(int fd);

/// The archive name as the user will recognise it: with the extension (".ZIP", ".ARJ") that
/// findArchive adds when the last component has none.
std::string shownName(std::string_view name, std::string_view defaultExtension);

/// Writes "<program>: <message>" and a line end to standard error, the message printable.
void complain(std::string_view program, std::string_view message);

/// complain, then gives `status` back, for `return fail(...)`.
int fail(std::string_view program, int status, std::string_view message);

/// Writes `line`, printable, and a line end to standard output.
void say(std::string_view line);

/// Calls `each` with every name in `directory` ("" for the working directory), "." and ".."
/// among them; false when the directory cannot be read.
bool forEachName(const std::string& directory, const std::function<void(std::string_view)>& each);

/// `path` made absolute against the working directory, as written otherwise (nothing is
/// resolved); `path` itself when the working directory cannot be had.
std::string absolutePath(const std::string& path);

/// `name` with the real place it was looked for, "NAME (ABSOLUTE PATH)", since a DOS name alone
/// does not say where drive C: is; `name` alone when `path` is empty.
std::string withRealPlace(std::string_view name, const std::string& path);

/// A signal that stops the stand-in at work when it runs inside another program rather than as
/// a process of its own, which the signal would have ended: the interpreter notes it
/// (async-signal-safe), the stand-ins look at it between their steps and stop, leaving the
/// archive as it was, or stamped when the stamp was already complete. 0 when none came.
void noteInterruption(int signal);
int interruption();
void clearInterruption();

/// For its life, the signals whose default is to end the process (all but those a fault raises,
/// and SIGKILL) wait, so that the archive is never left between its old and new form by them.
/// Those the caller held back already stay the caller's; at the end the mask is as it was, and
/// a signal that waits then reaches the handler that is there.
class SignalsHeldBack {
public:
    SignalsHeldBack();
    ~SignalsHeldBack();
    SignalsHeldBack(const SignalsHeldBack&) = delete;
    SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

    /// One of them came, is not ignored, and was not held back by the caller already.
    bool arrived() const;

private:
    sigset_t held_{};
    sigset_t previous_{};
    bool holding_ = false;
};

/// Sets SIGXFSZ to be ignored, so that a write past the file size limit fails with EFBIG and is
/// told as a write error, instead of ending the process without a word.
void ignoreFileSizeSignal();

/// Why a write failed, for a message: strerror, with what EFBIG means here.
std::string writeErrorText(int error);

}  // namespace vorn::standin
