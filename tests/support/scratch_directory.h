// Scratch directories and files for tests: made with mkdtemp, so that runs by different users,
// one after the other or side by side, never meet in a fixed name.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorn::testing {

/// A fresh directory (its canonical path), removed with everything in it when the object goes,
/// read-only subdirectories included.
class ScratchDirectory {
public:
    /// `ownerOnly`: mode 0700 below the system's temporary directory. `everyone`: mode 0755 in
    /// a temporary directory every user can reach, for a test that runs a program as another
    /// user.
    enum class Reach { ownerOnly, everyone };
    explicit ScratchDirectory(Reach reach = Reach::ownerOnly);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    /// Writes `name` (below the directory) with `contents` and `mode`; returns its path.
    std::string file(const std::string& name, const std::string& contents,
                     std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_write) const;
    /// A /bin/sh script `name` with `body`, executable by its owner; returns its path.
    std::string script(const std::string& name, const std::string& body) const;

private:
    std::string path_;
};

/// Writes (creates or truncates) `path`; throws when it cannot.
void writeFile(const std::string& path, const std::string& contents);
/// The whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
/// Anything at `path`, a dangling symbolic link included.
bool exists(const std::string& path);
/// The names in `directory`, sorted.
std::vector<std::string> namesIn(const std::string& directory);
/// A copy of the executable `program` in `directory`, mode 0755, for a test that runs it as a
/// user who cannot reach the build tree (a clone in a private home); returns the copy's path.
/// A program of the build goes to its own place under `directory` (bin/ or libexec/vorn/),
/// with the private library it loads in lib/vorn/, so copies of one place find each other.
std::string reachableCopy(const std::string& program, const ScratchDirectory& directory);

}  // namespace vorn::testing
