/*
 * Gives each test a fresh directory that is removed with its object, and the file helpers that
 * fill and inspect it. Where another user must get in, the choice of the parent directory, the
 * modes set here and the copying of a program with its libraries work together: a single closed
 * directory on the way down would be enough to keep that user out.
 */
#include "tests/support/scratch_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorn::testing {

namespace fs = std::filesystem;

namespace {

// Can every user walk down to `directory`? Each part must be searchable by others.
bool everyoneReaches(const fs::path& directory) {
    std::error_code failed;
    // Symbolic links are resolved first, so that the parents walked are the real ones: for /tmp/a
    // these are /tmp/a, /tmp and /. A directory that does not exist counts as not reached.
    fs::path at = fs::canonical(directory, failed);
    if (failed) return false;
    for (;;) {
        struct stat status {};
        if (::stat(at.c_str(), &status) != 0 || !(status.st_mode & S_IXOTH)) return false;
        if (at == at.root_path()) return true;
        at = at.parent_path();
    }
}

fs::path temporaryDirectory(ScratchDirectory::Reach reach) {
    std::error_code failed;
    fs::path chosen = fs::temp_directory_path(failed);
    if (failed) chosen = "/tmp";
    // A private TMPDIR (mode 0700) hides everything below it from other users.
    if (reach == ScratchDirectory::Reach::everyone && !everyoneReaches(chosen)) {
        // Left empty when none of the shared places will do, which is what the check below the
        // loop tests.
        chosen.clear();
        for (const char* shared : {"/tmp", "/var/tmp", "/dev/shm"})
            if (everyoneReaches(shared)) {
                chosen = shared;
                break;
            }
        if (chosen.empty()) throw std::runtime_error("no temporary directory every user reaches");
    }
    return chosen;
}

}  // namespace

ScratchDirectory::ScratchDirectory(Reach reach) {
    std::string pattern = (temporaryDirectory(reach) / "vorn-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the pattern must be a string of its
    // own.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = fs::canonical(pattern).string();
    // mkdtemp makes the directory with mode 0700, which would shut other users out.
    if (reach == Reach::everyone) fs::permissions(path_, fs::perms(0755));
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // A test may leave directories read-only; their entries can go only once they are writable.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    // Each directory is made accessible when the iterator stands on it, before increment opens it
    // to go down. Links are passed over, since changing permissions follows them and could alter
    // something outside. Errors are ignored because a destructor must not throw.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string ScratchDirectory::file(const std::string& name, const std::string& contents,
                                   fs::perms mode) const {
    std::string path = *this / name;
    writeFile(path, contents);
    // Set after writing, so that a read-only mode does not hinder the write and the umask has no
    // say in the result.
    fs::permissions(path, mode);
    return path;
}

std::string ScratchDirectory::script(const std::string& name, const std::string& body) const {
    return file(name, "#!/bin/sh\n" + body + "\n", fs::perms::owner_all);
}

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string, with no error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

bool exists(const std::string& path) {
    std::error_code ignored;
    // The link itself is looked at, not its target: a dangling symbolic link exists.
    return fs::exists(fs::symlink_status(path, ignored));
}

std::vector<std::string> namesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets a test compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

// With libraries present, /b/bin/prog ends up as bin/prog below the directory, next to lib/vorn. A
// program from any other place is copied straight into the directory. Other users reach the copy
// only if the directory was made for everyone.
std::string reachableCopy(const std::string& program, const ScratchDirectory& directory) {
    // A program of the build finds the private library from its own place (bin/ or
    // libexec/vorn/, beside lib/vorn/): it is copied into the same place with the library.
    const fs::path from = fs::path(program).parent_path();
    fs::path tree;
    fs::path place;
    if (from.filename() == "bin") {
        tree = from.parent_path();
        place = "bin";
    } else if (from.filename() == "vorn" && from.parent_path().filename() == "libexec") {
        tree = from.parent_path().parent_path();
        place = "libexec/vorn";
    }
    fs::path to = directory.path();
    const fs::path libraries = tree / "lib/vorn";
    if (!tree.empty() && fs::is_directory(libraries)) {
        for (const fs::path& part : {place, fs::path("lib/vorn")}) {
            fs::path at = to;
            // Goes down one level at a time, libexec and then libexec/vorn, because the umask may
            // have closed any newly made level to others.
            for (const fs::path& name : part) {
                at /= name;
                fs::create_directories(at);
                fs::permissions(at, fs::perms(0755));
            }
        }
        for (const fs::directory_entry& library : fs::directory_iterator(libraries)) {
            // is_regular_file follows links, so a link to a library would pass that test alone and
            // be copied as a second full file.
            if (!library.is_regular_file() || library.is_symlink()) continue;
            const fs::path copied = to / "lib/vorn" / library.path().filename();
            fs::copy_file(library.path(), copied, fs::copy_options::overwrite_existing);
            fs::permissions(copied, fs::perms(0755));
        }
        to /= place;
    }
    std::string copy = to / fs::path(program).filename().string();
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms(0755));
    return copy;
}

}  // namespace vorn::testing
