#include "dos/alias_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

#include "dos/dos_names.h"
#include "dos/posix_io.h"
#include "dos/standard_swap.h"

namespace vorn::dos {

namespace {

constexpr std::string_view kHeader = "vorn-aliases 1 ";
// A directory of a million names stays below this; anything larger is no store of ours.
constexpr size_t kLargestStore = 64 << 20;
// Enough for the header of any store: the directory's path is at most PATH_MAX bytes.
constexpr size_t kHeaderBytes = PATH_MAX + 64;
// A process that holds the lock does a few milliseconds of work; one that holds it longer is
// stopped or hung, and the aliases are then given without being kept.
constexpr auto kLockWait = std::chrono::seconds(2);

/// Reads the text of a store field by field.
class StoreReader {
public:
    explicit StoreReader(std::string_view text) : rest_(text) {}
    bool done() const { return rest_.empty(); }
    size_t left() const { return rest_.size(); }
    bool literal(std::string_view expected) {
        if (rest_.substr(0, expected.size()) != expected) return false;
        rest_.remove_prefix(expected.size());
        return true;
    }
    /// Decimal digits up to `end`, which is taken too.
    std::optional<uint64_t> number(char end) {
        size_t digits = 0;
        uint64_t value = 0;
        while (digits < rest_.size() && rest_[digits] >= '0' && rest_[digits] <= '9') {
            if (digits == 18) return std::nullopt;
            value = value * 10 + static_cast<uint64_t>(rest_[digits] - '0');
            ++digits;
        }
        if (digits == 0 || digits >= rest_.size() || rest_[digits] != end) return std::nullopt;
        rest_.remove_prefix(digits + 1);
        return value;
    }
    /// Bytes up to `end` (which is taken too), none of them a control byte or a blank.
    std::optional<std::string_view> word(char end) {
        size_t length = rest_.find(end);
        if (length == 0 || length == std::string_view::npos) return std::nullopt;
        for (char c : rest_.substr(0, length))
            if (static_cast<unsigned char>(c) <= ' ') return std::nullopt;
        std::string_view taken = rest_.substr(0, length);
        rest_.remove_prefix(length + 1);
        return taken;
    }
    /// "LENGTH:" and that many bytes.
    std::optional<std::string_view> counted() {
        std::optional<uint64_t> length = number(':');
        if (!length || *length > PATH_MAX || *length > rest_.size()) return std::nullopt;
        std::string_view taken = rest_.substr(0, *length);
        rest_.remove_prefix(*length);
        return taken;
    }

private:
    std::string_view rest_;
};

std::optional<std::string_view> parseHeader(StoreReader& reader) {
    if (!reader.literal(kHeader)) return std::nullopt;
    std::optional<std::string_view> directory = reader.counted();
    if (!directory || !reader.literal("\n")) return std::nullopt;
    return directory;
}

/// The store's file name for a directory: its device and inode, and its birth time where the
/// file system keeps one, so that a new directory that gets the inode of a removed one does
/// not take over that one's aliases. Nothing (errno set) when the directory cannot be seen.
std::optional<std::string> storeKey(const std::string& directory) {
    struct statx status {};
    if (::statx(AT_FDCWD, directory.empty() ? "." : directory.c_str(), AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_INO | STATX_BTIME, &status) != 0)
        return std::nullopt;
    if (!S_ISDIR(status.stx_mode)) {
        errno = ENOTDIR;
        return std::nullopt;
    }
    char key[128];
    if (status.stx_mask & STATX_BTIME) {
        std::snprintf(key, sizeof key, "%x.%x-%llx-%llx.%x", status.stx_dev_major,
                      status.stx_dev_minor, static_cast<unsigned long long>(status.stx_ino),
                      static_cast<unsigned long long>(status.stx_btime.tv_sec),
                      static_cast<unsigned>(status.stx_btime.tv_nsec));
    } else {
        std::snprintf(key, sizeof key, "%x.%x-%llx", status.stx_dev_major, status.stx_dev_minor,
                      static_cast<unsigned long long>(status.stx_ino));
    }
    return std::string(key);
}

/// A store's file opened for reading, with its size; an invalid descriptor when it is missing,
/// no regular file, or larger than any store of ours.
FileDescriptor openStoreFile(const std::string& path, uint64_t& size) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<uint64_t>(status.st_size) > kLargestStore)
        return FileDescriptor();
    size = static_cast<uint64_t>(status.st_size);
    return fd;
}

/// A store's whole text; nothing when openStoreFile finds none.
std::optional<std::string> readStoreFile(const std::string& path) {
    uint64_t size = 0;
    FileDescriptor fd = openStoreFile(path, size);
    if (fd.get() < 0) return std::nullopt;
    std::string text(size, '\0');
    text.resize(readAll(fd.get(), text.data(), text.size()).done);
    return text;
}

bool makeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

/// Waits a bounded time for the exclusive lock; false when another process kept it.
bool lockExclusively(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        // A file system without locks: renames still replace a store whole.
        if (errno != EWOULDBLOCK) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::usleep(5 * 1000);
    }
}

std::string realDirectory(const std::string& directory) {
    char* resolved = ::realpath(directory.empty() ? "." : directory.c_str(), nullptr);
    if (!resolved) return directory;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool isHexDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

/// Whether `name` has the form storeKey gives: "MAJOR.MINOR-INODE", then "-BIRTH.NANOSECONDS"
/// where the file system keeps birth times, every part in hexadecimal.
bool isStoreName(std::string_view name) {
    size_t dot = name.find('.');
    size_t dash = name.find('-');
    if (dot == std::string_view::npos || dash == std::string_view::npos || dot > dash) return false;
    if (!isHexDigits(name.substr(0, dot)) || !isHexDigits(name.substr(dot + 1, dash - dot - 1)))
        return false;
    std::string_view rest = name.substr(dash + 1);
    size_t birth = rest.find('-');
    if (birth == std::string_view::npos) return isHexDigits(rest);
    std::string_view born = rest.substr(birth + 1);
    size_t nanoseconds = born.find('.');
    return isHexDigits(rest.substr(0, birth)) && nanoseconds != std::string_view::npos &&
           isHexDigits(born.substr(0, nanoseconds)) && isHexDigits(born.substr(nanoseconds + 1));
}

/// Whether `name` is the copy a writer makes before its rename: "." + store name + "." and the
/// six characters mkostemp gives.
bool isCopyName(std::string_view name) {
    constexpr size_t kTail = 7;  // ".XXXXXX"
    if (name.size() < 1 + kTail + 1 || name[0] != '.' || name[name.size() - kTail] != '.')
        return false;
    for (char c : name.substr(name.size() - kTail + 1))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return isStoreName(name.substr(1, name.size() - 1 - kTail));
}

/// Whether the store `text` begins was made for a directory that is gone: its directory's path
/// names nothing now, or a directory of another identity than the store's name says. Only a
/// store whose header is ours and whose path is absolute can tell.
bool ofGoneDirectory(std::string_view text, const std::string& name) {
    StoreReader reader(text);
    std::optional<std::string_view> directory = parseHeader(reader);
    if (!directory || directory->empty() || (*directory)[0] != '/') return false;
    std::optional<std::string> key = storeKey(std::string(*directory));
    // A directory that cannot be searched just now may still be there.
    if (!key) return errno == ENOENT || errno == ENOTDIR;
    return *key != name;
}

/// Removes, under the lock, a few of the files that no longer belong: copies left by a writer
/// that was killed (only a holder of the lock makes one), and stores whose directory is gone,
/// so that the stores of short-lived directories do not pile up without bound. Only files that
/// are surely ours by name and by content go; whatever else the store's directory holds, or
/// wherever it links to, stays. At most kStoresExaminedPerNewStore files are opened, chosen at
/// random among those whose names are ours, so each new store costs a bounded amount of work
/// and over many new stores every one is looked at.
void collectGarbage(int storeDirectory, const std::string& keep) {
    FileDescriptor listing(::openat(storeDirectory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return;
    DIR* stream = ::fdopendir(listing.get());
    if (!stream) return;
    listing.release();  // the stream's now
    std::vector<std::string> chosen;
    std::minstd_rand random(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ ::getpid()));
    size_t candidates = 0;
    while (const dirent* entry = ::readdir(stream)) {
        std::string name = entry->d_name;
        if (name == keep || !(isStoreName(name) || isCopyName(name))) continue;
        ++candidates;
        if (chosen.size() < kStoresExaminedPerNewStore) {
            chosen.push_back(std::move(name));
            continue;
        }
        size_t slot = std::uniform_int_distribution<size_t>(0, candidates - 1)(random);
        if (slot < chosen.size()) chosen[slot] = std::move(name);
    }
    ::closedir(stream);
    for (const std::string& name : chosen) {
        FileDescriptor fd(
            ::openat(storeDirectory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status {};
        if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        std::string text(std::min<uint64_t>(static_cast<uint64_t>(status.st_size), kHeaderBytes),
                         '\0');
        ssize_t got = ::pread(fd.get(), text.data(), text.size(), 0);
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        bool stale;
        if (name[0] == '.') {
            // A copy cut short anywhere: nothing yet, or the start of a store's text.
            size_t common = std::min(text.size(), kHeader.size());
            stale = text.compare(0, common, kHeader.substr(0, common)) == 0;
        } else {
            stale = ofGoneDirectory(text, name);
        }
        if (stale) ::unlinkat(storeDirectory, name.c_str(), 0);
    }
}

}  // namespace

void KeptAliases::add(std::string_view name, std::string_view alias, int64_t goneSince) {
    // Most names of a directory of 8.3 names are their own aliases, held once.
    const bool shared = name.starts_with(alias);
    Record record;
    record.nameAt = static_cast<uint32_t>(bytes_.size() + (shared ? 0 : alias.size()));
    record.nameLength = static_cast<uint16_t>(name.size());
    record.aliasLength = static_cast<uint8_t>(alias.size());
    record.aliasBefore = static_cast<uint8_t>(shared ? 0 : alias.size());
    if (!shared) bytes_ += alias;
    bytes_ += name;
    addGoneSince(records_.size(), goneSince);
    records_.push_back(record);
}

void KeptAliases::reserve(size_t records, size_t bytes) {
    records_.reserve(records);
    bytes_.reserve(bytes);
}

size_t KeptAliases::goneSlot(size_t index) const {
    auto at = std::lower_bound(gone_.begin(), gone_.end(), index,
                               [](const auto& gone, size_t i) { return gone.first < i; });
    return static_cast<size_t>(at - gone_.begin());
}

int64_t KeptAliases::goneSinceOf(size_t index) const {
    size_t slot = goneSlot(index);
    return slot < gone_.size() && gone_[slot].first == index ? gone_[slot].second : 0;
}

void KeptAliases::setGoneSince(size_t index, int64_t goneSince) {
    auto at = gone_.begin() + static_cast<ptrdiff_t>(goneSlot(index));
    if (at != gone_.end() && at->first == index) {
        if (goneSince != 0)
            at->second = goneSince;
        else
            gone_.erase(at);
    } else if (goneSince != 0) {
        gone_.insert(at, {static_cast<uint32_t>(index), goneSince});
    }
}

bool KeptAliases::operator==(const KeptAliases& other) const {
    if (size() != other.size()) return false;
    for (size_t i = 0; i < size(); ++i) {
        KeptAliasView a = (*this)[i], b = other[i];
        if (a.name != b.name || a.alias != b.alias || a.goneSince != b.goneSince) return false;
    }
    return true;
}

namespace {

/// A store's text as it is made, handed on in pieces of about 32 KB: the text of a large
/// directory's store need never be held whole, nor its records.
class StoreText {
public:
    StoreText(std::string_view directory, std::function<bool(std::string_view)> write)
        : write_(std::move(write)) {
        text_.reserve(kPiece + 2 * PATH_MAX);
        text_ = kHeader;
        text_ += std::to_string(directory.size()) + ":";
        text_ += directory;
        text_ += "\n";
    }
    /// False once a piece could not be handed on.
    bool add(std::string_view name, std::string_view alias, int64_t goneSince) {
        if (text_.size() >= kPiece) flush();
        text_ += alias;
        text_ += " " + std::to_string(goneSince) + " " + std::to_string(name.size()) + ":";
        text_ += name;
        text_ += "\n";
        return !failed_;
    }
    /// Hands on the rest; whether every piece was taken.
    bool finish() {
        flush();
        return !failed_;
    }

private:
    static constexpr size_t kPiece = 32 * 1024;
    void flush() {
        if (!failed_ && !text_.empty()) failed_ = !write_(text_);
        text_.clear();
    }
    std::function<bool(std::string_view)> write_;
    std::string text_;
    bool failed_ = false;
};

}  // namespace

bool writeAliasRecords(const AliasRecords& records,
                       const std::function<bool(std::string_view)>& write) {
    StoreText text(records.directory, write);
    for (KeptAliasView kept : records.aliases)
        if (!text.add(kept.name, kept.alias, kept.goneSince)) return false;
    return text.finish();
}

std::string formatAliasRecords(const AliasRecords& records) {
    std::string text;
    writeAliasRecords(records, [&text](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

namespace {

/// A record's line at the start of `text`, and how many bytes it takes; nothing when it is
/// malformed.
struct StoreLine {
    std::string_view alias;
    uint64_t goneSince = 0;
    std::string_view name;
    size_t length = 0;
};
/// With `checked`, also whether the name could be a file's and the alias is a valid 8.3 name.
std::optional<StoreLine> lineAt(std::string_view text, bool checked) {
    StoreReader reader(text);
    std::optional<std::string_view> alias = reader.word(' ');
    std::optional<uint64_t> gone = alias ? reader.number(' ') : std::nullopt;
    std::optional<std::string_view> name = gone ? reader.counted() : std::nullopt;
    if (!name || !reader.literal("\n")) return std::nullopt;
    if (checked && (name->empty() || (*name)[0] == '.' ||
                    name->find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
                    !shortNameBasis(*alias).exact))
        return std::nullopt;
    return StoreLine{*alias, *gone, *name, text.size() - reader.left()};
}

/// A store's text read a piece at a time, with as much ahead as the longest header or record
/// takes while there is more: the whole text is never held.
class StoreWindow {
public:
    explicit StoreWindow(const StoreSource& source) : source_(source) {}
    /// What is ahead: at least kHeaderBytes unless the text ends first; nothing after a failed
    /// read, and then failed() is true.
    std::string_view ahead() {
        while (!ended_ && buffer_.size() - at_ < kHeaderBytes) {
            buffer_.erase(0, at_);
            at_ = 0;
            size_t had = buffer_.size();
            buffer_.resize(had + kPiece);
            std::optional<size_t> got = source_(offset_, buffer_.data() + had, kPiece);
            buffer_.resize(had + got.value_or(0));
            offset_ += got.value_or(0);
            failed_ = !got;
            ended_ = !got || *got < kPiece;
        }
        return failed_ ? std::string_view() : std::string_view(buffer_).substr(at_);
    }
    void take(size_t count) { at_ += count; }
    bool failed() const { return failed_; }

private:
    static constexpr size_t kPiece = 64 * 1024;
    const StoreSource& source_;
    std::string buffer_;
    size_t at_ = 0;
    uint64_t offset_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

}  // namespace

std::optional<AliasRecords> readAliasRecords(const StoreSource& source) {
    // Read twice: once to count the lines and what their records take, once to check each and
    // keep it in room of that very size. A store is only ever replaced whole, never changed in
    // place; a second reading that differs from the first is taken for none all the same.
    AliasRecords records;
    size_t count = 0;
    size_t bytes = 0;
    for (bool keep : {false, true}) {
        StoreWindow window(source);
        std::string_view ahead = window.ahead();
        StoreReader header(ahead);
        std::optional<std::string_view> directory = parseHeader(header);
        if (!directory || (keep && *directory != records.directory)) return std::nullopt;
        records.directory = *directory;
        window.take(ahead.size() - header.left());
        if (keep) records.aliases.reserve(count, bytes);
        size_t lines = 0;
        for (ahead = window.ahead(); !ahead.empty(); ahead = window.ahead()) {
            std::optional<StoreLine> line = lineAt(ahead, keep);
            if (!line || (keep && lines == count)) return std::nullopt;
            ++lines;
            if (keep)
                records.aliases.add(line->name, line->alias, static_cast<int64_t>(line->goneSince));
            else
                bytes += line->name.size() +
                         (line->name.starts_with(line->alias) ? 0 : line->alias.size());
            window.take(line->length);
        }
        if (window.failed() || (keep && lines != count)) return std::nullopt;
        count = lines;
    }
    // Sorted indices rather than sets: a store of many names needs no node per name to be
    // checked, and an index takes a quarter of the room of a view.
    std::vector<uint32_t> seen(records.aliases.size());
    for (bool alias : {false, true}) {
        auto field = [&](uint32_t i) {
            return alias ? records.aliases[i].alias : records.aliases[i].name;
        };
        for (uint32_t i = 0; i < seen.size(); ++i) seen[i] = i;
        std::sort(seen.begin(), seen.end(),
                  [&](uint32_t a, uint32_t b) { return field(a) < field(b); });
        if (std::adjacent_find(seen.begin(), seen.end(), [&](uint32_t a, uint32_t b) {
                return field(a) == field(b);
            }) != seen.end())
            return std::nullopt;
    }
    return records;
}

std::optional<AliasRecords> parseAliasRecords(std::string_view text) {
    return readAliasRecords([text](uint64_t offset, char* into, size_t size) {
        size_t from = static_cast<size_t>(std::min<uint64_t>(offset, text.size()));
        size_t count = std::min(size, text.size() - from);
        std::memcpy(into, text.data() + from, count);
        return std::optional<size_t>(count);
    });
}

std::string aliasStoreDirectory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base =
        (state && state[0] == '/') ? std::string(state) : userHome() + "/.local/state";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/vorn/aliases";
}

namespace {

uint64_t hashOf(std::string_view text) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

/// Of the last well-formed store looked at for a name that is its own alias (every stamp looks
/// its archive up so): the aliases held by a name other than their own, as hashes. Reading the
/// store at every look-up cost each archive of a sweep the size of its directory. The store is
/// only ever replaced whole, so a store file of the same identity holds the same records.
struct HeldByAnother {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed{};
    std::vector<uint64_t> hashes;  // sorted; a collision only costs a reading
};
std::optional<HeldByAnother> lastStore;

bool sameFile(const HeldByAnother& kept, const std::string& path, const struct stat& now) {
    return kept.path == path && kept.device == now.st_dev && kept.inode == now.st_ino &&
           kept.size == now.st_size && kept.changed.tv_sec == now.st_ctim.tv_sec &&
           kept.changed.tv_nsec == now.st_ctim.tv_nsec;
}

// Each record starts a line; a store that is not well formed is read as none, and then gives
// nothing to anyone, so a wrong "may" costs only the reading.
bool scannedForAnother(const std::string& text, std::string_view alias, std::string_view name) {
    std::string start = "\n" + std::string(alias) + " ";
    size_t at = text.find(start);
    if (at == std::string::npos) return false;
    StoreReader reader(std::string_view(text).substr(at + start.size()));
    std::optional<std::string_view> holder =
        reader.number(' ') ? reader.counted() : std::optional<std::string_view>();
    return !holder || *holder != name || !reader.literal("\n");
}

}  // namespace

bool mayHoldForAnother(const std::string& directory, std::string_view alias,
                       std::string_view name) {
    std::optional<std::string> key = storeKey(directory);
    if (!key) return false;
    const std::string path = aliasStoreDirectory() + "/" + *key;
    if (alias != name) {
        std::optional<std::string> text = readStoreFile(path);
        return text && scannedForAnother(*text, alias, name);
    }
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return false;
    if (!lastStore || !sameFile(*lastStore, path, now)) {
        lastStore.reset();
        std::optional<std::string> text = readStoreFile(path);
        if (!text) return false;
        std::optional<AliasRecords> records = parseAliasRecords(*text);
        if (!records) return scannedForAnother(*text, alias, name);
        HeldByAnother kept{path, now.st_dev, now.st_ino, now.st_size, now.st_ctim, {}};
        for (KeptAliasView record : records->aliases)
            if (record.name != record.alias) kept.hashes.push_back(hashOf(record.alias));
        std::sort(kept.hashes.begin(), kept.hashes.end());
        lastStore = std::move(kept);
    }
    return std::binary_search(lastStore->hashes.begin(), lastStore->hashes.end(), hashOf(alias));
}

namespace {

/// Empties `records` and gives their room back, which assigning an empty one would not: a
/// string moved from a short one keeps its own buffer.
void forget(AliasRecords& records) {
    AliasRecords gone = std::move(records);
    records = AliasRecords{};
}

}  // namespace

namespace {

/// A store's file as it was read: whether there is one (a regular file no larger than any
/// store), and its records when they are well formed.
struct StoreFile {
    bool exists = false;
    std::optional<AliasRecords> records;
};

StoreFile readStore(const std::string& path) {
    StoreFile store;
    uint64_t size = 0;
    FileDescriptor fd = openStoreFile(path, size);
    if (fd.get() < 0) return store;
    store.exists = true;
    store.records =
        readAliasRecords([&fd](uint64_t offset, char* into, size_t size) -> std::optional<size_t> {
            ReadOutcome got = preadAll(fd.get(), into, size, offset);
            if (got.error != 0) return std::nullopt;
            return got.done;
        });
    return store;
}

}  // namespace

AliasStore::AliasStore(const std::string& directory) : directory_(directory) {
    std::optional<std::string> key = storeKey(directory);
    if (!key) return;
    key_ = *key;
    StoreFile store = readStore(aliasStoreDirectory() + "/" + key_);
    if (store.records) records_ = std::move(*store.records);
}

bool AliasStore::update(const Change& change) {
    if (key_.empty()) return false;
    std::string storeDirectory = aliasStoreDirectory();
    if (!makeDirectories(storeDirectory)) return false;
    FileDescriptor lock(::open(storeDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.get() < 0 || !lockExclusively(lock.get())) return false;

    std::string path = storeDirectory + "/" + key_;
    lastStore.reset();  // what this process writes is looked at afresh
    forget(records_);   // read again below; two copies of a large store need not be held
    StoreFile current = readStore(path);
    bool isNew = !current.exists;
    if (current.records) records_ = std::move(*current.records);
    current.records.reset();

    // The new records go to the file as `change` makes them.
    std::string temporary = storeDirectory + "/." + key_ + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) return false;
    bool changed, written;
    {
        // A store past the file-size limit is one that cannot be written, as on a full disk,
        // not the end of the process that lists or stamps.
        StandardSwap quiet;
        quiet.setSignal(SIGXFSZ, SIG_IGN);
        StoreText text(realDirectory(directory_),
                       [&fd](std::string_view piece) { return writeAll(fd.get(), piece) == 0; });
        changed = change(records_.aliases, [&text](const KeptAlias& kept) {
            return text.add(kept.name, kept.alias, kept.goneSince);
        });
        written = changed && text.finish();
    }
    // What was read is not what the store now holds.
    forget(records_);
    if (!changed) {
        ::unlink(temporary.c_str());
        return true;
    }
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (isNew) collectGarbage(lock.get(), key_);
    return true;
}

}  // namespace vorn::dos
