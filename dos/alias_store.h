// The 8.3 names given in a directory, kept from one process to the next, as a FAT directory
// keeps its short names: the listing is made by one interpreter and every stamp by another,
// and an alias the listing showed must still name the same file when a stamp looks it up.
//
// One small file per directory in the user's state directory, not in the directory itself and
// not in extended attributes, so that it works alike on every file system, in read-only
// directories and in directories of other users, and the listed directory is never changed.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::dos {

/// One name of a directory and the 8.3 name it was given.
struct KeptAlias {
    std::string name;       // the name on disk
    std::string alias;      // "BASE.EXT", or "BASE"
    int64_t goneSince = 0;  // seconds since the epoch when the name was first found missing;
                            // 0 while it is there
    bool operator==(const KeptAlias&) const = default;
};

/// A record of a store as it is held: views into the store's one buffer.
struct KeptAliasView {
    std::string_view name;
    std::string_view alias;
    int64_t goneSince = 0;
    bool operator==(const KeptAlias& other) const {
        return name == other.name && alias == other.alias && goneSince == other.goneSince;
    }
};

struct AliasRecords;

/// The records of one store, held compactly: every name and alias in one buffer, and 8 bytes
/// more for each record, since a store holds one for every name of a directory however large.
/// A name that begins with its alias holds both, once.
class KeptAliases {
public:
    KeptAliases() = default;
    KeptAliases(std::initializer_list<KeptAlias> records) {
        for (const KeptAlias& record : records) push_back(record);
    }
    /// Room for `records` records of `bytes` bytes of names and aliases in all.
    void reserve(size_t records, size_t bytes);
    /// A name of at most 65,535 bytes and an alias of at most 12.
    void add(std::string_view name, std::string_view alias, int64_t goneSince);
    void push_back(const KeptAlias& record) { add(record.name, record.alias, record.goneSince); }
    void setGoneSince(size_t index, int64_t goneSince);

    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    KeptAliasView operator[](size_t index) const {
        const Record& record = records_[index];
        std::string_view bytes(bytes_);
        return {bytes.substr(record.nameAt, record.nameLength),
                bytes.substr(record.nameAt - record.aliasBefore, record.aliasLength),
                goneSince(index)};
    }
    bool operator==(const KeptAliases& other) const;

    class Iterator {
    public:
        Iterator(const KeptAliases& records, size_t index) : records_(&records), index_(index) {}
        KeptAliasView operator*() const { return (*records_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

    private:
        const KeptAliases* records_;
        size_t index_;
    };
    Iterator begin() const { return {*this, 0}; }
    Iterator end() const { return {*this, size()}; }

private:
    struct Record {
        uint32_t nameAt = 0;  // in `bytes_`
        uint16_t nameLength = 0;
        uint8_t aliasLength = 0;
        uint8_t aliasBefore = 0;  // how far before the name the alias starts; 0 when the
                                  // alias is the name's start, held once
    };
    static_assert(sizeof(Record) == 8);
    /// When the name of record `index` was found gone; 0 while it is there.
    int64_t goneSince(size_t index) const { return gone_.empty() ? 0 : goneSinceOf(index); }
    int64_t goneSinceOf(size_t index) const;
    /// Where record `index` has or would have its time in `gone_`.
    size_t goneSlot(size_t index) const;
    void addGoneSince(size_t index, int64_t goneSince) {
        if (goneSince != 0) gone_.emplace_back(static_cast<uint32_t>(index), goneSince);
    }
    std::string bytes_;
    std::vector<Record> records_;
    // Only the names that are gone have a time, commonly few of many: apart, by index.
    std::vector<std::pair<uint32_t, int64_t>> gone_;
};

/// What the store of one directory holds.
struct AliasRecords {
    std::string directory;  // the directory's real path when the store was last written
    KeptAliases aliases;
};

/// The store's text: a header line with the directory, then one line per alias; names and the
/// directory are counted bytes, so any byte a name holds is kept.
std::string formatAliasRecords(const AliasRecords& records);
/// The same text handed to `write` in pieces, in order, until it gives false; whether every
/// piece was taken.
bool writeAliasRecords(const AliasRecords& records,
                       const std::function<bool(std::string_view)>& write);

/// Up to `size` bytes of a store's text from `offset` on, into `into`: fewer at its end,
/// nothing when the read failed.
using StoreSource = std::function<std::optional<size_t>(uint64_t offset, char* into, size_t size)>;
/// The records of a store's text, read from `source` a piece at a time; nothing when it is not
/// well formed, when a name or an alias appears twice, an alias is not a valid upper-case 8.3
/// name, or a read fails.
std::optional<AliasRecords> readAliasRecords(const StoreSource& source);
/// The same from a text held whole.
std::optional<AliasRecords> parseAliasRecords(std::string_view text);

/// Where the stores are kept: $XDG_STATE_HOME/vorn/aliases when that is an absolute path, else
/// ~/.local/state/vorn/aliases (a relative one is ignored, as the XDG rule says).
std::string aliasStoreDirectory();

/// Each new store looks at this many of the other files beside it (chosen at random among
/// those named as stores are), and removes those that are stores of directories that are gone:
/// the work per new store stays bounded however many there are. Nothing else is ever removed.
constexpr size_t kStoresExaminedPerNewStore = 16;

/// Whether the store of `directory` may give `alias` to a name other than `name`, or hold it
/// for a name that is gone: a quick look for that one alias, without reading the records.
/// False means surely not; true means the records must be read to know. For a name that is its
/// own alias the store is read only when it is not the one looked at last.
bool mayHoldForAnother(const std::string& directory, std::string_view alias, std::string_view name);

/// The kept aliases of one directory, read when made.
class AliasStore {
public:
    /// Reads the store of `directory` ("" for the current one); it is empty when there is none,
    /// when it cannot be read, or when the directory cannot be told apart from others.
    explicit AliasStore(const std::string& directory);

    /// The records read when made (none after an update).
    const KeptAliases& aliases() const { return records_.aliases; }

    /// Hands one record of the new store on, in the store's order; false once one could not
    /// be written.
    using Keep = std::function<bool(const KeptAlias&)>;
    /// Gives the records as they are under the lock and a `Keep` for the new ones; true when
    /// the store is to hold what it kept instead.
    using Change = std::function<bool(const KeptAliases& records, const Keep& keep)>;
    /// Under the store's lock, reads the records again and calls `change` with them; the
    /// records it keeps replace the store when it returns true, written as it makes them, so
    /// that they are never all held at once. False when the store could not be locked or
    /// written, so that nothing is kept (the caller still has what `change` computed).
    bool update(const Change& change);

private:
    std::string directory_;
    std::string key_;  // the store's file name; empty when the directory has no identity
    AliasRecords records_;
};

}  // namespace vorn::dos
