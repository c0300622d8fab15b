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

/// For each run of candidates that share everything but their tail's number (the basis cut
/// for tails of one width, and the extension), the first number that may still be free. `taken`
/// only grows while names claim, so every candidate below it stays taken: the next name whose
/// candidates are those starts there instead of trying them all again, which made a directory
/// of many names with one beginning cost the square of their number.
using NextTails = std::map<std::string, unsigned long>;

/// Gives `name` (a basis) the first 8.3 name not in `taken`: its upper-cased self when it
/// differs from one only in case, else the basis with the first free "~N" tail; adds it to
/// `taken`. `nextTails`, when given, must have seen every claim since `taken` last changed
/// otherwise.
template <typename Taken>
void claimAlias(ShortName& name, Taken& taken, NextTails* nextTails = nullptr) {
    bool self = name.caseOnly && taken.insert(name.text()).second;
    name.exact = name.exact && self;
    name.caseOnly = self;
    if (self) return;
    std::string basisBase = name.base;
    // Tails of `digits` digits: ~1 to ~9, ~10 to ~99, ...; the last fits a base of one
    // character.
    unsigned long first = 1;
    for (size_t digits = 1; digits <= 7; ++digits, first *= 10) {
        std::string kept = basisBase.substr(0, std::min(basisBase.size(), 7 - digits));
        unsigned long* next = nullptr;
        if (nextTails) {
            std::string key = kept + '.' + name.extension + '~' + std::to_string(digits);
            next = &nextTails->try_emplace(key, first).first->second;
        }
        for (unsigned long n = next ? *next : first; n < first * 10; ++n) {
            std::string base = kept + "~" + std::to_string(n);
            if (taken.insert(name.extension.empty() ? base : base + "." + name.extension).second) {
                name.base = base;
                if (next) *next = n + 1;
                return;
            }
        }
        if (next) *next = first * 10;
    }
    // More names than tails: the name is shown by its basis; unreachable in practice.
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
std::optional<std::vector<std::string>> visibleNames(const std::string& directory) {
    std::vector<std::string> names;
    DIR* stream = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!stream) return std::nullopt;
    while (const dirent* entry = ::readdir(stream)) {
        if (entry->d_name[0] == '.') continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

/// The order in which `claimants` (indices into the names of `directory`) claim their 8.3
/// names: by birth time, then inode, then name. A file made later comes later, so it cannot
/// take the alias an older one would get. Where the file system keeps no birth time, the inode
/// decides.
std::vector<size_t> claimOrder(const std::string& directory, const std::vector<std::string>& names,
                               std::vector<size_t> claimants) {
    struct Key {
        bool born = false;
        int64_t seconds = 0;
        uint32_t nanoseconds = 0;
        uint64_t inode = 0;
    };
    if (claimants.size() < 2) return claimants;
    std::vector<Key> keys(names.size());
    FileDescriptor directoryFd(
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (size_t i : claimants) {
        struct statx status {};
        if (!directoryFd || ::statx(directoryFd.get(), names[i].c_str(), AT_SYMLINK_NOFOLLOW,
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

// How long the alias of a name that is gone stays held: longer than any sweep from its listing
// to its last stamp, short enough that a tail freed by a removal comes back the next day.
constexpr int64_t kHeldSeconds = 24 * 60 * 60;
// The most held aliases a directory keeps (the newest), so that a directory whose files come
// and go all day does not grow its store or its tails without bound.
constexpr size_t kMostHeld = 1024;

/// Whether `alias` is one that the claims could have given to a name of this basis: the
/// basis itself for a name that differs from it only in case, else the basis cut short for a
/// "~N" tail.
bool fitsBasis(const ShortName& basis, std::string_view alias) {
    size_t dot = alias.find('.');
    std::string_view base = alias.substr(0, dot);
    std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : alias.substr(dot + 1);
    if (extension != basis.extension) return false;
    if (base == basis.base) return basis.caseOnly;
    size_t tilde = base.rfind('~');
    if (tilde == std::string_view::npos || tilde + 1 >= base.size() || base[tilde + 1] == '0')
        return false;
    for (char c : base.substr(tilde + 1))
        if (c < '0' || c > '9') return false;
    size_t kept = std::min(basis.base.size(), 8 - (base.size() - tilde));
    return base.size() <= 8 &&
           base.substr(0, tilde) == std::string_view(basis.base).substr(0, kept);
}

/// The kept records of a directory carried over to the names there now: a name keeps its
/// record while its alias still fits it; a gone name's record is held for a while (from when
/// it was first found gone), and a name there now that equals it but for case (the same DOS
/// name, made anew) takes it over. `givenFor` gets, index for index with the (sorted) names, the
/// alias each keeps, or null; it points into `records` and `takenOver`, which must outlive it.
/// Gives the records of gone names still held. Nothing per name is copied: a directory of many
/// names costs no more than its records and the names themselves.
std::vector<KeptAlias> carriedOver(const std::vector<KeptAlias>& records,
                                   const std::vector<std::string>& names, int64_t now,
                                   std::vector<const std::string*>& givenFor,
                                   std::vector<std::string>& takenOver) {
    givenFor.assign(names.size(), nullptr);
    std::vector<KeptAlias> gone;
    for (const KeptAlias& kept : records) {
        auto at = std::lower_bound(names.begin(), names.end(), kept.name);
        if (at != names.end() && *at == kept.name) {
            if (fitsBasis(shortNameBasis(kept.name), kept.alias))
                givenFor[static_cast<size_t>(at - names.begin())] = &kept.alias;
            continue;
        }
        int64_t since = kept.goneSince != 0 ? std::min(kept.goneSince, now) : now;
        if (now - since < kHeldSeconds) gone.push_back({kept.name, kept.alias, since});
    }
    std::sort(gone.begin(), gone.end(), [](const KeptAlias& a, const KeptAlias& b) {
        return a.goneSince != b.goneSince ? a.goneSince > b.goneSince : a.name < b.name;
    });
    if (gone.size() > kMostHeld) gone.resize(kMostHeld);
    std::vector<KeptAlias> held;
    takenOver.clear();
    takenOver.reserve(gone.size());  // never moved: `givenFor` points into it
    for (KeptAlias& record : gone) {
        bool tookOver = false;
        for (size_t i = 0; i < names.size() && !tookOver; ++i) {
            if (!givenFor[i] && equalIgnoringCase(names[i], record.name) &&
                fitsBasis(shortNameBasis(names[i]), record.alias)) {
                takenOver.push_back(record.alias);
                givenFor[i] = &takenOver.back();
                tookOver = true;
            }
        }
        if (!tookOver) held.push_back(std::move(record));
    }
    return held;
}

/// The 8.3 names taken while a directory's names claim theirs. Most are known before the first
/// claim (the aliases kept and held, the exact names): those sit in one sorted block of keys of
/// fixed size; only a name claimed later gets a node of its own.
class TakenNames {
public:
    using Key = std::array<char, 12>;  // "BASE.EXT" is at most 12 characters; zero-filled

    static Key keyOf(std::string_view text) {
        Key key{};
        std::memcpy(key.data(), text.data(), std::min(text.size(), key.size()));
        return key;
    }
    /// The names known at the start, duplicates allowed.
    explicit TakenNames(std::vector<Key> known) : known_(std::move(known)) {
        std::sort(known_.begin(), known_.end());
        known_.erase(std::unique(known_.begin(), known_.end()), known_.end());
        known_.shrink_to_fit();
    }
    /// As std::set::insert: `.second` is whether the name was free.
    std::pair<int, bool> insert(std::string_view text) {
        Key key = keyOf(text);
        if (std::binary_search(known_.begin(), known_.end(), key)) return {0, false};
        return {0, later_.insert(key).second};
    }

private:
    std::vector<Key> known_;
    std::set<Key> later_;
};

/// shortNamesOf with the alias given to each name index for index (or null) and the aliases
/// held for names that are gone.
std::vector<ShortName> claimShortNames(const std::vector<std::string>& names,
                                       const std::vector<size_t>& claimOrder,
                                       const std::vector<const std::string*>& givenFor,
                                       const std::set<std::string>& held) {
    using Key = TakenNames::Key;
    std::vector<ShortName> result;
    result.reserve(names.size());
    for (const std::string& name : names) result.push_back(shortNameBasis(name));

    // What was given stays; a name that is its own 8.3 name keeps it unless that was given
    // first; every other name claims one in turn, so that no name later in the order can take
    // what an earlier one holds. What the first two steps take is worked out in sorted blocks,
    // not in a set of a node per name: of the names given one alias, the first keeps it.
    std::vector<Key> heldKeys;
    for (const std::string& alias : held) heldKeys.push_back(TakenNames::keyOf(alias));
    std::sort(heldKeys.begin(), heldKeys.end());
    auto isHeld = [&heldKeys](const Key& key) {
        return std::binary_search(heldKeys.begin(), heldKeys.end(), key);
    };
    std::vector<std::pair<Key, size_t>> givenKeys;
    for (size_t i = 0; i < names.size(); ++i) {
        if (givenFor[i] == nullptr) continue;
        const std::string& alias = *givenFor[i];
        if (!fitsBasis(result[i], alias) || !shortNameBasis(alias).exact) continue;
        Key key = TakenNames::keyOf(alias);
        if (!isHeld(key)) givenKeys.emplace_back(key, i);
    }
    std::sort(givenKeys.begin(), givenKeys.end());
    std::vector<bool> settled(names.size());
    std::vector<Key> known = heldKeys;
    known.reserve(heldKeys.size() + names.size());
    for (size_t k = 0; k < givenKeys.size(); ++k) {
        if (k > 0 && givenKeys[k].first == givenKeys[k - 1].first) continue;
        size_t i = givenKeys[k].second;
        const std::string& alias = *givenFor[i];
        ShortName& name = result[i];
        bool self = alias == name.text();
        size_t dot = alias.find('.');
        name.base = alias.substr(0, dot);
        name.extension = dot == std::string::npos ? "" : alias.substr(dot + 1);
        name.exact = name.exact && self;
        name.caseOnly = name.caseOnly && self;
        settled[i] = true;
        known.push_back(givenKeys[k].first);
    }
    std::vector<std::pair<Key, size_t>>().swap(givenKeys);
    // Exact names are names, so no two are alike; only what is held or given stands in the way.
    std::sort(known.begin(), known.end());
    size_t givenEnd = known.size();
    for (size_t i = 0; i < names.size(); ++i) {
        if (settled[i] || !result[i].exact) continue;
        Key key = TakenNames::keyOf(result[i].text());
        if (std::binary_search(known.begin(), known.begin() + static_cast<ptrdiff_t>(givenEnd),
                               key))
            continue;
        settled[i] = true;
        known.push_back(key);
    }
    TakenNames taken(std::move(known));
    std::vector<size_t> order = claimOrder;
    for (size_t i = 0; i < names.size(); ++i) order.push_back(i);
    NextTails nextTails;
    for (size_t i : order) {
        if (i >= names.size() || settled[i]) continue;
        settled[i] = true;
        result[i].exact = false;
        claimAlias(result[i], taken, &nextTails);
    }
    return result;
}

/// What a directory's names are seen as.
struct DirectoryAliases {
    std::vector<ShortName> shortNames;  // index for index with the names
    std::set<std::string> held;         // aliases of names that are gone
};

enum class Keep { no, yes };

/// The 8.3 names of the visible names of `directory` (in byte order), index for index, with
/// the aliases kept for it; with `Keep::yes` what was given anew is kept too.
DirectoryAliases aliasesIn(const std::string& directory, const std::vector<std::string>& names,
                           Keep keep) {
    const int64_t now = std::time(nullptr);
    DirectoryAliases result;
    // The records of gone names still held, in name order.
    std::vector<KeptAlias> stillHeld;
    auto byName = [](const KeptAlias& a, const KeptAlias& b) { return a.name < b.name; };
    auto assign = [&](const std::vector<KeptAlias>& records) {
        result.shortNames = {};  // a second pass need not hold the first one's names
        std::vector<const std::string*> givenFor;
        std::vector<std::string> takenOver;
        stillHeld = carriedOver(records, names, now, givenFor, takenOver);
        result.held.clear();
        for (const KeptAlias& kept : stillHeld) result.held.insert(kept.alias);
        std::vector<size_t> claimants;
        for (size_t i = 0; i < names.size(); ++i)
            if (givenFor[i] == nullptr) claimants.push_back(i);
        result.shortNames = claimShortNames(
            names, claimOrder(directory, names, std::move(claimants)), givenFor, result.held);
        std::sort(stillHeld.begin(), stillHeld.end(), byName);
    };
    // The records the store is to hold, in name order, one by one until `each` says no: the
    // names there now with their aliases, and the gone ones still held (no name is both).
    auto forEachUpdated = [&](const auto& each) {
        size_t held = 0;
        for (size_t i = 0; i <= names.size(); ++i) {
            for (;
                 held < stillHeld.size() && (i == names.size() || stillHeld[held].name < names[i]);
                 ++held)
                if (!each(stillHeld[held])) return false;
            if (i == names.size()) break;
            if (!each(KeptAlias{names[i], result.shortNames[i].text(), 0})) return false;
        }
        return true;
    };
    // A store is written in name order: it is compared as it is, and only one written
    // otherwise is copied to be sorted.
    auto unchanged = [&](const std::vector<KeptAlias>& found) {
        if (found.size() != names.size() + stillHeld.size()) return false;
        std::vector<KeptAlias> sorted;
        if (!std::is_sorted(found.begin(), found.end(), byName)) {
            sorted = found;
            std::sort(sorted.begin(), sorted.end(), byName);
        }
        const std::vector<KeptAlias>& records = sorted.empty() ? found : sorted;
        size_t at = 0;
        return forEachUpdated([&](const KeptAlias& record) { return records[at++] == record; });
    };

    AliasStore store(directory);
    assign(store.aliases());
    if (keep == Keep::yes && !unchanged(store.aliases())) {
        // Again under the lock, from the records as they are then: another process may have
        // given aliases meanwhile.
        store.update([&](std::vector<KeptAlias>& records) {
            assign(records);
            if (unchanged(records)) return false;
            records.clear();
            records.reserve(names.size() + stillHeld.size());
            forEachUpdated([&](const KeptAlias& record) {
                records.push_back(record);
                return true;
            });
            return true;
        });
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

    std::optional<std::vector<std::string>> names = visibleNames(directory);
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
            if (aliases.shortNames[i].text() == wanted) return Match{(*names)[i]};
        if (aliases.held.count(wanted)) return Match{};
        return std::nullopt;
    };
    if (shortForm)
        if (std::optional<Match> found = byShortName()) return *found;
    if (exists) return {std::string(component)};
    if (!shortForm)
        if (std::optional<Match> found = byShortName()) return *found;
    for (const std::string& name : *names)
        if (equalIgnoringCase(name, component)) return {name};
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
        std::vector<std::string> names =
            visibleNames(directory).value_or(std::vector<std::string>{});
        // The path is only shown: what its directories' entries are seen as is read from their
        // stores, and what they would be given anew is not kept.
        DirectoryAliases aliases = aliasesIn(directory, names, Keep::no);
        auto at = std::lower_bound(names.begin(), names.end(), component);
        ShortName shown = shortNameBasis(component);
        if (at != names.end() && *at == component) {
            shown = aliases.shortNames[static_cast<size_t>(at - names.begin())];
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
    return shortNamesOf(names, claimOrder, GivenAliases{});
}

std::vector<ShortName> shortNamesOf(const std::vector<std::string>& names,
                                    const std::vector<size_t>& claimOrder,
                                    const GivenAliases& given) {
    std::vector<const std::string*> givenFor(names.size(), nullptr);
    for (size_t i = 0; i < names.size(); ++i)
        if (auto found = given.byName.find(names[i]); found != given.byName.end())
            givenFor[i] = &found->second;
    return claimShortNames(names, claimOrder, givenFor, given.held);
}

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

ListedDirectory listDirectory(const std::string& posixDirectory) {
    ListedDirectory listed;
    std::vector<DirectoryEntry>& entries = listed.entries;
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

    std::optional<std::vector<std::string>> names = visibleNames(directory);
    if (!names) {
        listed.error = errno;
        return listed;
    }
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

    std::vector<ShortName> shortNames = aliasesIn(directory, *names, Keep::yes).shortNames;
    // Grown by doubling, a large directory's entries would cost half as much again, and their
    // old and new storage both at the moment of the move.
    entries.reserve(entries.size() + names->size());
    for (size_t i = 0; i < names->size(); ++i) {
        DirectoryEntry entry;
        if (!describe((*names)[i], entry)) continue;
        entry.base = shortNames[i].base;
        entry.extension = shortNames[i].extension;
        entries.push_back(entry);
    }
    return listed;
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
