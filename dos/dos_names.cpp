#include "dos/dos_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace vorn::dos {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upperCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = upper(c);
    return result;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// Only ASCII is certain to mean the same in the listing, which the programs read as code page
// 437, as on disk, whose encoding is unknown; so every other byte is replaced.
bool validShortCharacter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("$%'-_@~!(){}^#&`").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string joinPath(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    if (directory.back() == '/') return directory + std::string(name);
    return directory + "/" + std::string(name);
}

std::optional<std::string> realPath(const std::string& path) {
    char* resolved = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// The user's entry in the password file, read directly: the programs are linked statically and
// must not load name-service modules at run time.
std::optional<std::string> passwordFileHome(uid_t user) {
    FILE* file = std::fopen("/etc/passwd", "re");
    if (!file) return std::nullopt;
    std::optional<std::string> home;
    char line[4096];
    while (!home && std::fgets(line, sizeof line, file)) {
        // name:password:uid:gid:gecos:directory:shell
        std::string_view fields[7];
        std::string_view rest(line);
        if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
        size_t count = 0;
        for (; count < 7; ++count) {
            size_t colon = rest.find(':');
            fields[count] = rest.substr(0, colon);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        if (count < 6 || fields[2].empty() || fields[5].empty()) continue;
        uid_t id = 0;
        bool digits = true;
        for (char c : fields[2]) {
            digits &= c >= '0' && c <= '9';
            id = id * 10 + static_cast<uid_t>(c - '0');
        }
        if (digits && id == user) home = std::string(fields[5]);
    }
    std::fclose(file);
    return home;
}

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (std::optional<std::string> found = passwordFileHome(::getuid())) return *found;
    return "/";
}

bool isDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.empty() ? "." : path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool pathExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

/// The visible names of a directory in byte order; empty when it cannot be read.
std::vector<std::string> visibleNames(const std::string& directory) {
    std::vector<std::string> names;
    DIR* stream = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!stream) return names;
    while (const dirent* entry = ::readdir(stream)) {
        if (entry->d_name[0] == '.') continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

/// The order in which the names of `directory` claim their 8.3 names: by birth time, then
/// inode, then name. A file made later comes later, so it can never take an alias that an
/// older file holds. Where the file system keeps no birth time, the inode decides.
std::vector<size_t> claimOrder(const std::string& directory,
                               const std::vector<std::string>& names) {
    struct Key {
        bool born = false;
        int64_t seconds = 0;
        uint32_t nanoseconds = 0;
        uint64_t inode = 0;
    };
    std::vector<Key> keys(names.size());
    int directoryFd =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; i < names.size() && directoryFd >= 0; ++i) {
        struct statx status {};
        if (::statx(directoryFd, names[i].c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_INO,
                    &status) != 0)
            continue;
        keys[i].inode = status.stx_ino;
        if (status.stx_mask & STATX_BTIME) {
            keys[i].born = true;
            keys[i].seconds = status.stx_btime.tv_sec;
            keys[i].nanoseconds = status.stx_btime.tv_nsec;
        }
    }
    if (directoryFd >= 0) ::close(directoryFd);
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const Key& x = keys[a];
        const Key& y = keys[b];
        if (x.born != y.born) return x.born;
        if (x.born && (x.seconds != y.seconds || x.nanoseconds != y.nanoseconds))
            return x.seconds != y.seconds ? x.seconds < y.seconds : x.nanoseconds < y.nanoseconds;
        if (x.inode != y.inode) return x.inode < y.inode;
        return names[a] < names[b];
    });
    return order;
}

/// The 8.3 names of the visible names of `directory` (in byte order), index for index.
std::vector<ShortName> aliasesIn(const std::string& directory,
                                 const std::vector<std::string>& names) {
    return shortNamesOf(names, claimOrder(directory, names));
}

/// The mapped drive whose root holds `realDirectory` (the longest root), with that root.
struct DriveMatch {
    char letter = 'Z';
    std::string root = "/";
};

std::optional<DriveMatch> driveHolding(const std::string& realDirectory) {
    std::optional<DriveMatch> best;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::optional<std::string> root = driveRoot(letter);
        if (!root) continue;
        std::optional<std::string> real = realPath(*root);
        if (!real) continue;
        bool holds =
            realDirectory == *real || (realDirectory.compare(0, real->size(), *real) == 0 &&
                                       (real->back() == '/' || realDirectory[real->size()] == '/'));
        if (holds && (!best || real->size() > best->root.size())) best = DriveMatch{letter, *real};
    }
    return best;
}

/// The real path of the root of the drive holding the current directory, "/" if none does.
std::string currentDriveRoot() {
    std::optional<std::string> current = realPath(".");
    if (!current) return "/";
    std::optional<DriveMatch> drive = driveHolding(*current);
    return drive ? drive->root : "/";
}

/// Finds `component` among the entries of `directory`: the exact name, then the 8.3 name,
/// then a name equal but for case (the first in byte order). Empty when nothing matches.
std::optional<std::string> matchComponent(const std::string& directory,
                                          std::string_view component) {
    std::string exact = joinPath(directory, component);
    if (pathExists(exact)) return std::string(component);

    std::vector<std::string> names = visibleNames(directory);
    std::vector<ShortName> shortNames = aliasesIn(directory, names);
    std::string wanted = upperCase(component);
    for (size_t i = 0; i < names.size(); ++i)
        if (shortNames[i].text() == wanted) return names[i];
    for (const std::string& name : names)
        if (equalIgnoringCase(name, component)) return name;
    // Hidden names are not listed, but they can still be named.
    DIR* stream = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!stream) return std::nullopt;
    std::optional<std::string> found;
    std::string candidate;
    while (const dirent* entry = ::readdir(stream)) {
        candidate = entry->d_name;
        if (candidate[0] != '.' || candidate == "." || candidate == "..") continue;
        if (equalIgnoringCase(candidate, component) && (!found || candidate < *found))
            found = candidate;
    }
    ::closedir(stream);
    return found;
}

std::string formatDosPath(char letter, const std::string& root, const std::string& real) {
    std::string dosPath{letter, ':', '\\'};
    std::string directory = root;
    size_t position = root.size();
    bool first = true;
    while (position < real.size()) {
        while (position < real.size() && real[position] == '/') ++position;
        size_t end = real.find('/', position);
        if (end == std::string::npos) end = real.size();
        if (end == position) break;
        std::string component = real.substr(position, end - position);
        std::vector<std::string> names = visibleNames(directory);
        bool hidden = component[0] == '.';
        // A hidden directory has no alias of its own; it is shown by the name it would get
        // were it visible, so that the path still holds nothing but valid short characters.
        if (hidden) {
            names.push_back(component);
            std::sort(names.begin(), names.end());
        }
        std::vector<ShortName> shortNames = aliasesIn(directory, names);
        size_t index = static_cast<size_t>(std::lower_bound(names.begin(), names.end(), component) -
                                           names.begin());
        std::string shown;
        if (index < names.size() && names[index] == component) {
            shown = shortNames[index].text();
        } else {
            shown = shortNameBasis(component).text();
        }
        if (!first) dosPath += '\\';
        dosPath += shown;
        first = false;
        directory = joinPath(directory, component);
        position = end;
    }
    return dosPath;
}

}  // namespace

ShortName shortNameBasis(std::string_view longName) {
    ShortName basis;
    std::string cleaned;
    bool changed = false;
    for (size_t i = 0; i < longName.size();) {
        unsigned char c = static_cast<unsigned char>(longName[i]);
        if (c >= 0x80) {
            // One "_" for each UTF-8 character, and one for each byte that does not form one.
            size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
            if (length > 1 && c <= 0xF4 && i + length <= longName.size()) {
                bool wellFormed = true;
                for (size_t k = 1; k < length; ++k)
                    wellFormed &= (static_cast<unsigned char>(longName[i + k]) & 0xC0) == 0x80;
                if (!wellFormed) length = 1;
            } else {
                length = 1;
            }
            cleaned += '_';
            basis.lossy = true;
            i += length;
            continue;
        }
        char u = upper(static_cast<char>(c));
        if (u == ' ') {
            changed = true;
        } else if (u == '.' || validShortCharacter(static_cast<unsigned char>(u))) {
            cleaned += u;
        } else {
            cleaned += '_';
            basis.lossy = true;
        }
        ++i;
    }
    size_t start = cleaned.find_first_not_of('.');
    if (start == std::string::npos) start = cleaned.size();
    if (start > 0) changed = true;
    std::string_view rest = std::string_view(cleaned).substr(start);
    size_t lastDot = rest.rfind('.');
    std::string base, extension;
    for (size_t i = 0; i < rest.size() && i < lastDot; ++i) {
        if (rest[i] == '.') {
            changed = true;
            continue;
        }
        base += rest[i];
    }
    if (lastDot != std::string_view::npos) extension = std::string(rest.substr(lastDot + 1));
    if (base.size() > 8 || extension.size() > 3) changed = true;
    if (lastDot != std::string_view::npos && extension.empty()) changed = true;
    base.resize(std::min<size_t>(base.size(), 8));
    extension.resize(std::min<size_t>(extension.size(), 3));
    if (base.empty()) {
        base = "_";
        basis.lossy = true;
    }
    basis.base = base;
    basis.extension = extension;
    basis.caseOnly = !basis.lossy && !changed;
    basis.exact = basis.caseOnly && basis.text() == longName;
    return basis;
}

std::vector<ShortName> shortNamesOf(const std::vector<std::string>& names) {
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    return shortNamesOf(names, order);
}

std::vector<ShortName> shortNamesOf(const std::vector<std::string>& names,
                                    const std::vector<size_t>& claimOrder) {
    std::vector<ShortName> result;
    result.reserve(names.size());
    for (const std::string& name : names) result.push_back(shortNameBasis(name));

    // A name that is its own 8.3 name always keeps it; every other name claims one in turn, so
    // that no name later in the order can take what an earlier one holds.
    std::set<std::string> taken;
    for (const ShortName& name : result)
        if (name.exact) taken.insert(name.text());
    for (size_t i : claimOrder) {
        ShortName& name = result[i];
        if (name.exact) continue;
        if (name.caseOnly && taken.insert(name.text()).second) continue;
        std::string basisBase = name.base;
        for (unsigned long n = 1;; ++n) {
            std::string tail = "~" + std::to_string(n);
            if (tail.size() > 8) {
                // More names than tails: the name is shown by its basis; unreachable in practice.
                break;
            }
            std::string base =
                basisBase.substr(0, std::min(basisBase.size(), 8 - tail.size())) + tail;
            std::string text = name.extension.empty() ? base : base + "." + name.extension;
            if (taken.insert(text).second) {
                name.base = base;
                break;
            }
        }
        name.exact = name.caseOnly = false;
    }
    return result;
}

std::optional<std::string> driveRoot(char letter) {
    char drive = upper(letter);
    if (drive < 'A' || drive > 'Z') return std::nullopt;
    std::string variable = std::string("VORN_DRIVE_") + drive;
    if (const char* set = std::getenv(variable.c_str()); set && *set)
        return withoutTrailingSeparators(set);
    if (drive == 'C') {
        const char* data = std::getenv("XDG_DATA_HOME");
        std::string base =
            (data && data[0] == '/') ? std::string(data) : homeDirectory() + "/.local/share";
        return withoutTrailingSeparators(base) + "/vorn/drive_c";
    }
    if (drive == 'Z') return std::string("/");
    return std::nullopt;
}

Resolution resolve(std::string_view dosName) {
    Resolution resolution;
    if (dosName.empty() || dosName.find('\0') != std::string_view::npos) {
        resolution.error = ResolveError::fileNotFound;
        return resolution;
    }

    std::string directory;  // empty: the current directory
    bool atRoot = false;    // ".." stops at a drive's root
    std::string_view rest = dosName;
    if (rest.size() >= 2 && rest[1] == ':') {
        std::optional<std::string> root = driveRoot(rest[0]);
        if (!root) {
            resolution.error = ResolveError::pathNotFound;
            return resolution;
        }
        rest.remove_prefix(2);
        // A drive without a path means its current directory: ours when the drive holds it.
        bool here = false;
        if (rest.empty() || !isSeparator(rest[0])) {
            std::optional<std::string> current = realPath(".");
            std::optional<std::string> real = realPath(*root);
            if (current && real) {
                std::optional<DriveMatch> drive = driveHolding(*current);
                here = drive && drive->root == *real;
            }
        }
        if (here) {
            directory.clear();
        } else {
            directory = *root;
            atRoot = true;
        }
    } else if (isSeparator(rest[0])) {
        directory = currentDriveRoot();
        atRoot = true;
    }

    std::vector<std::string> components;
    size_t position = 0;
    while (position < rest.size()) {
        while (position < rest.size() && isSeparator(rest[position])) ++position;
        size_t end = position;
        while (end < rest.size() && !isSeparator(rest[end])) ++end;
        if (end > position) components.emplace_back(rest.substr(position, end - position));
        position = end;
    }

    // The stack of matched names below `directory`, so that ".." can leave them again.
    std::vector<std::string> below;
    auto current = [&] {
        std::string path = directory;
        for (const std::string& name : below) path = joinPath(path, name);
        return path;
    };
    for (size_t i = 0; i < components.size(); ++i) {
        const std::string& component = components[i];
        bool last = i + 1 == components.size();
        if (component == ".") continue;
        if (component == "..") {
            if (!below.empty() && below.back() != "..") {
                below.pop_back();
            } else if (!atRoot) {
                below.push_back("..");
            }
            continue;
        }
        std::string here = current();
        // What is missing is named in full, the rest as written: a message can say where the
        // file was looked for, not just the first directory that is not there.
        auto withRest = [&](std::string path, size_t from) {
            for (size_t j = from; j < components.size(); ++j) path = joinPath(path, components[j]);
            return path;
        };
        if (!isDirectory(here)) {
            resolution.error = ResolveError::pathNotFound;
            resolution.path = withRest(here, i);
            return resolution;
        }
        std::optional<std::string> match = matchComponent(here, component);
        if (!match) {
            resolution.path = withRest(here, i);
            resolution.error = last ? ResolveError::fileNotFound : ResolveError::pathNotFound;
            return resolution;
        }
        below.push_back(*match);
    }
    resolution.path = current();
    if (resolution.path.empty()) resolution.path = ".";
    // "NAME\" names a directory; so does a name ending in "." or "..".
    bool directoryForm = isSeparator(dosName.back()) || components.empty() ||
                         components.back() == "." || components.back() == "..";
    if (!pathExists(resolution.path) || (directoryForm && !isDirectory(resolution.path))) {
        resolution.error = ResolveError::pathNotFound;
        return resolution;
    }
    resolution.exists = true;
    return resolution;
}

std::vector<DirectoryEntry> listDirectory(const std::string& posixDirectory) {
    std::vector<DirectoryEntry> entries;
    std::string directory = posixDirectory.empty() ? "." : posixDirectory;

    auto describe = [&](const std::string& name, DirectoryEntry& entry) {
        struct stat status {};
        std::string path = joinPath(directory, name);
        // A dangling link is still an entry of the directory.
        if (::stat(path.c_str(), &status) != 0 && ::lstat(path.c_str(), &status) != 0) return false;
        entry.posixName = name;
        entry.directory = S_ISDIR(status.st_mode);
        entry.size = entry.directory ? 0 : static_cast<uint64_t>(status.st_size);
        entry.modified = status.st_mtime;
        return true;
    };

    std::optional<std::string> real = realPath(directory);
    bool driveRootHere = false;
    if (real) {
        std::optional<DriveMatch> drive = driveHolding(*real);
        driveRootHere = (drive && drive->root == *real) || *real == "/";
    }
    if (!driveRootHere) {
        for (const char* dots : {".", ".."}) {
            DirectoryEntry entry;
            if (!describe(dots, entry)) continue;
            entry.base = dots;
            entry.directory = true;
            entries.push_back(entry);
        }
    }

    std::vector<std::string> names = visibleNames(directory);
    std::vector<ShortName> shortNames = aliasesIn(directory, names);
    for (size_t i = 0; i < names.size(); ++i) {
        DirectoryEntry entry;
        if (!describe(names[i], entry)) continue;
        entry.base = shortNames[i].base;
        entry.extension = shortNames[i].extension;
        entries.push_back(entry);
    }
    return entries;
}

std::string dosPathOf(const std::string& posixDirectory) {
    std::string absolute = posixDirectory;
    if (absolute.empty() || absolute[0] != '/') {
        char buffer[PATH_MAX];
        std::string current = ::getcwd(buffer, sizeof buffer) ? buffer : "/";
        absolute = absolute.empty() ? current : joinPath(current, absolute);
    }
    std::string real = realPath(absolute).value_or(absolute);
    std::optional<DriveMatch> drive = driveHolding(real);
    if (!drive) drive = DriveMatch{};
    return formatDosPath(drive->letter, drive->root, real);
}

}  // namespace vorn::dos
