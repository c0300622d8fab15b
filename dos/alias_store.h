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

/// What the store of one directory holds.
struct AliasRecords {
    std::string directory;  // the directory's real path when the store was last written
    std::vector<KeptAlias> aliases;
};

/// The store's text: a header line with the directory, then one line per alias; names and the
/// directory are counted bytes, so any byte a name holds is kept.
std::string formatAliasRecords(const AliasRecords& records);
/// The same text handed to `write` in pieces, in order, until it gives false; whether every
/// piece was taken.
bool writeAliasRecords(const AliasRecords& records,
                       const std::function<bool(std::string_view)>& write);

/// The records of a store's text; nothing when it is not well formed, or when a name or an
/// alias appears twice, or an alias is not a valid upper-case 8.3 name.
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

    const std::vector<KeptAlias>& aliases() const { return records_.aliases; }

    /// Under the store's lock, reads the records again and calls `change` with them; writes
    /// them back when it returns true. False when the store could not be locked or written, so
    /// that nothing is kept (the caller still has what `change` computed).
    bool update(const std::function<bool(std::vector<KeptAlias>&)>& change);

private:
    std::string directory_;
    std::string key_;  // the store's file name; empty when the directory has no identity
    AliasRecords records_;
};

}  // namespace vorn::dos
