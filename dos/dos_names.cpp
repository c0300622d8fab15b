#include "dos/dos_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "dos/alias_store.h"
#include "dos/posix_io.h"

namespace vorn::dos {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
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

bool isDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.empty() ? "." : path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

enum class PathKind { directory, other, missing, denied };

PathKind kindOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.empty() ? "." : path.c_str(), &status) != 0)
        return errno == EACCES ? PathKind::denied : PathKind::missing;
    return S_ISDIR(status.st_mode) ? PathKind::directory : PathKind::other;
}

bool pathExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

/// The visible names of a directory in byte order; nothing (errno set) when it cannot be read.
std::optional<NameList> visibleNames(const std::string& directory) {
    DIR* stream = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!stream) return std::nullopt;
    NameList names;
    while (const dirent* entry = ::readdir(stream)) {
        if (entry->d_name[0] == '.') continue;
        names.add(entry->d_name);
    }
    ::closedir(stream);
    names.shrinkToFit();
    names.sort();
    return names;
}

/// The order in which `claimants` (indices into the names of `directory`) claim their 8.3
/// names: by birth time, then inode, then name. A file made later comes later, so it cannot
/// take the alias an older one would get. Where the file system keeps no birth time, the inode
/// decides.
std::vector<size_t> claimOrder(const std::string& directory, const NameList& names,
                               std::vector<size_t> claimants) {
    struct Key {  // 24 bytes: one per name of the directory
        int64_t seconds = 0;
        uint64_t inode = 0;
        uint32_t nanoseconds = 0;
        bool born = false;
    };
    if (claimants.size() < 2) return claimants;
    std::vector<Key> keys(names.size());
    FileDescriptor directoryFd(
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (size_t i : claimants) {
        struct statx status {};
        if (!directoryFd || ::statx(directoryFd.get(), names.c_str(i), AT_SYMLINK_NOFOLLOW,
                                    STATX_BTIME | STATX_INO, &status) != 0)
            continue;
        keys[i].inode = status.stx_ino;
        if (status.stx_mask & STATX_BTIME) {
            keys[i].born = true;
            keys[i].seconds = status.stx_btime.tv_sec;
            keys[i].nanoseconds = status.stx_btime.tv_nsec;
        }
    }
    directoryFd.reset();
    std::stable_sort(claimants.begin(), claimants.end(), [&](size_t a, size_t b) {
        const Key& x = keys[a];
        const Key& y = keys[b];
        if (x.born != y.born) return x.born;
        if (x.born && (x.seconds != y.seconds || x.nanoseconds != y.nanoseconds))
            return x.seconds != y.seconds ? x.seconds < y.seconds : x.nanoseconds < y.nanoseconds;
        if (x.inode != y.inode) return x.inode < y.inode;
        return names[a] < names[b];
    });
    return claimants;
}

/// What a directory's names are seen as.
struct DirectoryAliases {
    std::vector<ShortName> shortNames;  // index for index with the names
    std::set<std::string> held;         // aliases of names that are gone
};

enum class Keep { no, yes };

/// The 8.3 names of the visible names of `directory` (in byte order), index for index, with
/// the aliases kept for it; with `Keep::yes` what was given anew is kept too.
DirectoryAliases aliasesIn(const std::string& directory, const NameList& names, Keep keep) {
    const int64_t now = std::time(nullptr);
    DirectoryAliases result;
    // The records of gone names still held, in name order.
    std::vector<KeptAlias> stillHeld;
    auto byName = [](const KeptAlias& a, const KeptAlias& b) { return a.name < b.name; };
    auto assign = [&](const KeptAliases& records) {
        // A second pass need not hold the first one's names (`= {}` would keep their room).
        std::vector<ShortName>().swap(result.shortNames);
        GivenFor givenFor;
        stillHeld = carriedOver(records, names, now, givenFor);
        result.held.clear();
        for (const KeptAlias& kept : stillHeld) result.held.insert(kept.alias);
        result.shortNames = claimShortNames(
            names,
            [&](std::vector<size_t> claimants) {
                return claimOrder(directory, names, std::move(claimants));
            },
            givenFor, result.held);
        std::sort(stillHeld.begin(), stillHeld.end(), byName);
    };
    // The records the store is to hold, in name order, one by one until `each` says no: the
    // names there now with their aliases, and the gone ones still held (no name is both).
    auto forEachUpdated = [&](const auto& each) {
        size_t held = 0;
        for (size_t i = 0; i <= names.size(); ++i) {
            for (; held < stillHeld.size() &&
                   (i == names.size() || std::string_view(stillHeld[held].name) < names[i]);
                 ++held)
                if (!each(stillHeld[held])) return false;
            if (i == names.size()) break;
            if (!each(KeptAlias{std::string(names[i]), result.shortNames[i].text(), 0}))
                return false;
        }
        return true;
    };
    // A store is written in name order: it is compared as it is, and only for one written
    // otherwise is an order of its records made.
    auto unchanged = [&](const KeptAliases& found) {
        if (found.size() != names.size() + stillHeld.size()) return false;
        std::vector<uint32_t> order;
        for (size_t i = 1; i < found.size() && order.empty(); ++i) {
            if (found[i].name < found[i - 1].name) {
                order.resize(found.size());
                for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
                std::sort(order.begin(), order.end(),
                          [&](uint32_t a, uint32_t b) { return found[a].name < found[b].name; });
            }
        }
        size_t at = 0;
        return forEachUpdated([&](const KeptAlias& record) {
            size_t index = order.empty() ? at : order[at];
            ++at;
            return found[index] == record;
        });
    };

    AliasStore store(directory);
    assign(store.aliases());
    if (keep == Keep::yes && !unchanged(store.aliases())) {
        // Again under the lock, from the records as they are then: another process may have
        // given aliases meanwhile. The first pass's names are not held meanwhile: where the
        // store cannot be locked, they are worked out again from it as it is.
        std::vector<ShortName>().swap(result.shortNames);
        bool assigned = false;
        store.update([&](const KeptAliases& records, const AliasStore::Keep& write) {
            assign(records);
            assigned = true;
            if (unchanged(records)) return false;
            forEachUpdated(write);
            return true;
        });
        if (!assigned) assign(AliasStore(directory).aliases());
    }
    return result;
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

/// What a component matched: the name on disk, or why there is none.
struct Match {
    std::optional<std::string> name;
    ResolveError error = ResolveError::fileNotFound;
};

/// Finds `component` among the entries of `directory`. An 8.3 name that an entry is seen
/// under comes first, even before a file that has that very name (the alias was given first),
/// then the exact name, then the 8.3 name in any case, then a name equal but for case (the
/// first in byte order). An alias held for a name that is gone matches nothing.
Match matchComponent(const std::string& directory, std::string_view component) {
    std::string exact = joinPath(directory, component);
    struct stat status {};
    bool exists = ::lstat(exact.c_str(), &status) == 0;
    if (!exists && errno == EACCES) return {std::nullopt, ResolveError::accessDenied};
    // Only an upper-case 8.3 name can be another entry's alias; the store alone says whether
    // one is, so the directory need not be read for the name of a file that is there.
    bool shortForm = shortNameBasis(component).exact;
    if (exists && (!shortForm || !mayHoldForAnother(directory, component, component)))
        return {std::string(component)};

    std::optional<NameList> names = visibleNames(directory);
    if (!names) {
        if (exists) return {std::string(component)};
        return {std::nullopt,
                errno == EACCES ? ResolveError::accessDenied : ResolveError::fileNotFound};
    }
    std::string wanted = upperCase(component);
    // An alias holds nothing but short-name characters: a name with any other (a wildcard, a
    // blank) is no alias, and the directory's aliases need not be worked out to know it.
    bool aliasable = std::all_of(wanted.begin(), wanted.end(), [](char c) {
        return c == '.' || validShortCharacter(static_cast<unsigned char>(c));
    });
    DirectoryAliases aliases;
    if (aliasable) aliases = aliasesIn(directory, *names, Keep::yes);
    auto byShortName = [&]() -> std::optional<Match> {
        if (!aliasable) return std::nullopt;
        for (size_t i = 0; i < names->size(); ++i)
            if (aliases.shortNames[i].text() == wanted) return Match{std::string((*names)[i])};
        if (aliases.held.count(wanted)) return Match{};
        return std::nullopt;
    };
    if (shortForm)
        if (std::optional<Match> found = byShortName()) return *found;
    if (exists) return {std::string(component)};
    if (!shortForm)
        if (std::optional<Match> found = byShortName()) return *found;
    for (std::string_view name : *names)
        if (equalIgnoringCase(name, component)) return {std::string(name)};
    // Hidden names are not listed, but they can still be named.
    DIR* stream = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!stream) return {};
    Match found;
    std::string candidate;
    while (const dirent* entry = ::readdir(stream)) {
        candidate = entry->d_name;
        if (candidate[0] != '.' || candidate == "." || candidate == "..") continue;
        if (equalIgnoringCase(candidate, component) && (!found.name || candidate < *found.name))
            found.name = candidate;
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
        NameList names = visibleNames(directory).value_or(NameList{});
        // The path is only shown: what its directories' entries are seen as is read from their
        // stores, and what they would be given anew is not kept.
        DirectoryAliases aliases = aliasesIn(directory, names, Keep::no);
        size_t at = names.find(component);
        ShortName shown = shortNameBasis(component);
        if (at != names.size()) {
            shown = aliases.shortNames[at];
        } else {
            // A hidden directory has no alias of its own; it is shown by the name it would get
            // were it visible, so that the path still holds nothing but valid short characters.
            std::set<std::string> taken = aliases.held;
            for (const ShortName& name : aliases.shortNames) taken.insert(name.text());
            claimAlias(shown, taken);
        }
        if (!first) dosPath += '\\';
        dosPath += shown.text();
        first = false;
        directory = joinPath(directory, component);
        position = end;
    }
    return dosPath;
}

}  // namespace

std::string userHome() {
    // A relative HOME would put the program's files inside whatever directory it works in.
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    if (std::optional<std::string> found = passwordFileHome(::getuid())) return *found;
    return "/";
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
            (data && data[0] == '/') ? std::string(data) : userHome() + "/.local/share";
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
            char letter = upper(rest[0]);
            if (letter >= 'A' && letter <= 'Z') resolution.unsetDrive = letter;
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
        if (PathKind kind = kindOf(here); kind != PathKind::directory) {
            resolution.error =
                kind == PathKind::denied ? ResolveError::accessDenied : ResolveError::pathNotFound;
            resolution.path = withRest(here, i);
            return resolution;
        }
        Match match = matchComponent(here, component);
        if (!match.name) {
            resolution.path = withRest(here, i);
            resolution.error = match.error == ResolveError::accessDenied ? match.error
                               : last ? ResolveError::fileNotFound
                                      : ResolveError::pathNotFound;
            return resolution;
        }
        below.push_back(*match.name);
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

DirectoryListing::DirectoryListing(const std::string& posixDirectory)
    : directory_(posixDirectory.empty() ? "." : posixDirectory) {
    std::optional<NameList> names = visibleNames(directory_);
    if (!names) {
        error_ = errno;
        return;
    }
    names_ = std::move(*names);
    std::optional<std::string> real = realPath(directory_);
    bool driveRootHere = false;
    if (real) {
        std::optional<DriveMatch> drive = driveHolding(*real);
        driveRootHere = (drive && drive->root == *real) || *real == "/";
    }
    if (!driveRootHere) dots_ = {"..", "."};  // taken from the back
    shortNames_ = aliasesIn(directory_, names_, Keep::yes).shortNames;
}

bool DirectoryListing::describe(std::string_view name, DirectoryEntry& entry) const {
    struct stat status {};
    std::string path = joinPath(directory_, name);
    // A dangling link is still an entry of the directory.
    if (::stat(path.c_str(), &status) != 0 && ::lstat(path.c_str(), &status) != 0) return false;
    entry.directory = S_ISDIR(status.st_mode);
    entry.size = entry.directory ? 0 : static_cast<uint64_t>(status.st_size);
    entry.modified = status.st_mtime;
    entry.device = static_cast<uint64_t>(status.st_dev);
    entry.inode = static_cast<uint64_t>(status.st_ino);
    return true;
}

bool DirectoryListing::next(DirectoryEntry& entry) {
    while (!dots_.empty()) {
        const char* dots = dots_.back();
        dots_.pop_back();
        entry = DirectoryEntry{};
        if (!describe(dots, entry)) continue;
        entry.name.setBase(dots);
        entry.directory = true;
        return true;
    }
    while (next_ < names_.size()) {
        size_t at = next_++;
        entry = DirectoryEntry{};
        if (!describe(names_[at], entry)) continue;
        entry.name = shortNames_[at];
        return true;
    }
    return false;
}

ListedDirectory listDirectory(const std::string& posixDirectory) {
    ListedDirectory listed;
    DirectoryListing listing(posixDirectory);
    listed.error = listing.error();
    for (DirectoryEntry entry; listing.next(entry);) listed.entries.push_back(entry);
    return listed;
}

std::optional<ShortName> listedShortName(const std::string& posixPath) {
    size_t slash = posixPath.rfind('/');
    std::string directory = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : posixPath.substr(0, slash);
    std::string name = slash == std::string::npos ? posixPath : posixPath.substr(slash + 1);
    std::optional<NameList> names = visibleNames(directory);
    if (!names) return std::nullopt;
    size_t at = names->find(name);
    if (at == names->size()) return std::nullopt;
    return aliasesIn(directory, *names, Keep::yes).shortNames[at];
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
