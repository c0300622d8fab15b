// The 8.3 names of a directory's names, worked out from the names alone: the basis of each,
// what is carried over from the aliases kept for the directory, and the claims of the rest.
// Nothing here reads the disk; dos/dos_names.h gives each directory its order and its store.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/alias_store.h"
#include "dos/name_list.h"

namespace vorn::dos {

/// ASCII upper case; every other byte as it is.
char upper(char c);
std::string upperCase(std::string_view text);
/// Whether `a` and `b` are equal but for ASCII case, as DOS compares names.
bool equalIgnoringCase(std::string_view a, std::string_view b);

/// Whether `c` may stand in an 8.3 name (upper case, digits and a few signs).
bool validShortCharacter(unsigned char c);

/// An 8.3 name: upper-case base of 1-8 and extension of 0-3 valid short-name characters. Held
/// in place, in 16 bytes: a directory has one per name.
class ShortName {
public:
    std::string_view base() const { return {base_.data(), baseLength_}; }
    std::string_view extension() const { return {extension_.data(), extensionLength_}; }
    /// Both are cut to their widths, 8 and 3.
    void setBase(std::string_view base);
    void setExtension(std::string_view extension);
    /// "BASE.EXT" (or "BASE" without an extension).
    std::string text() const;

    bool lossy = false;     // a character had to be replaced by "_"
    bool caseOnly = false;  // the long name differs from this only in case
    bool exact = false;     // the long name is this very name

private:
    std::array<char, 8> base_{};
    std::array<char, 3> extension_{};
    uint8_t baseLength_ = 0;
    uint8_t extensionLength_ = 0;
};

/// The basis of a long name's 8.3 name, before any "~N" tail: upper case, invalid characters
/// (and every byte that is not ASCII) replaced by "_", blanks and leading dots removed, all but
/// the last dot dropped, base and extension cut to 8 and 3.
ShortName shortNameBasis(std::string_view longName);

/// The 8.3 names already given in a directory.
struct GivenAliases {
    std::map<std::string, std::string> byName;  // a name there now, and its alias
    std::set<std::string> held;                 // aliases of names that are gone
};

/// The 8.3 names of the visible names of one directory, index for index. A name keeps the
/// alias `given` holds for it, when that alias is one the name could have been given; an
/// exact upper-case 8.3 name keeps itself where no other name holds it; then each other name,
/// in `claimOrder` (indices into `names`; any left out claim last, in index order), takes its
/// upper-cased self when it differs from an 8.3 name only in case and that is free, else the
/// first free basis with a "~N" tail. Held aliases are given to no one. The result is unique
/// and depends on nothing but the arguments. The directory listing orders by age (birth time,
/// inode, name).
std::vector<ShortName> shortNamesOf(const NameList& names, const std::vector<size_t>& claimOrder,
                                    const GivenAliases& given);
/// shortNamesOf with nothing given yet.
std::vector<ShortName> shortNamesOf(const NameList& names, const std::vector<size_t>& claimOrder);
/// shortNamesOf with nothing given yet and the names claiming in the order given.
std::vector<ShortName> shortNamesOf(const NameList& names);

/// How long the alias of a name that is gone stays held: longer than any sweep from its listing
/// to its last stamp, short enough that a tail freed by a removal comes back the next day.
constexpr int64_t kHeldSeconds = 24 * 60 * 60;
/// The most held aliases a directory keeps (the newest), so that a directory whose files come
/// and go all day does not grow its store or its tails without bound.
constexpr size_t kMostHeld = 1024;

/// The alias each name of a directory keeps, index for index, or none (a null view): four
/// bytes a name, since a directory holds one per name. An alias is a record of the store's
/// records, which must outlive it, or a text of its own (one taken over, or one given in a
/// test).
class GivenFor {
public:
    GivenFor() = default;
    explicit GivenFor(size_t names, const KeptAliases* records = nullptr)
        : records_(records), given_(names, kNone) {}
    void giveRecord(size_t name, size_t record) { given_[name] = static_cast<uint32_t>(record); }
    void giveText(size_t name, std::string_view alias) {
        given_[name] = kText | static_cast<uint32_t>(texts_.size());
        texts_.emplace_back(alias);
    }
    size_t size() const { return given_.size(); }
    bool given(size_t name) const { return given_[name] != kNone; }
    std::string_view operator[](size_t name) const {
        uint32_t at = given_[name];
        if (at == kNone) return {};
        if (at & kText) return texts_[at & ~kText];
        return (*records_)[at].alias;
    }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFF;
    static constexpr uint32_t kText = 0x80000000;
    const KeptAliases* records_ = nullptr;
    std::vector<uint32_t> given_;
    std::vector<std::string> texts_;
};

/// The kept records of a directory carried over to the names there now: a name keeps its
/// record while its alias still fits it; a gone name's record is held for a while (from when
/// it was first found gone), and a name there now that equals it but for case (the same DOS
/// name, made anew) takes it over. `givenFor` gets, index for index with the (sorted) names, the
/// alias each keeps; it points into `records`, which must outlive it.
/// Gives the records of gone names still held. Nothing per name is copied: a directory of many
/// names costs no more than its records and the names themselves.
std::vector<KeptAlias> carriedOver(const KeptAliases& records, const NameList& names, int64_t now,
                                   GivenFor& givenFor);

/// shortNamesOf with the alias given to each name and the aliases held for names that are gone.
std::vector<ShortName> claimShortNames(const NameList& names, const std::vector<size_t>& claimOrder,
                                       const GivenFor& givenFor, const std::set<std::string>& held);
/// The order in which the names still to claim (indices, in index order) claim theirs.
using ClaimOrder = std::function<std::vector<size_t>(std::vector<size_t> claimants)>;
/// claimShortNames with the claim order worked out only for the names that claim: those not
/// settled by an alias given or by being their own 8.3 name, commonly few of many.
std::vector<ShortName> claimShortNames(const NameList& names, const ClaimOrder& claimOrder,
                                       const GivenFor& givenFor, const std::set<std::string>& held);

/// Gives `name` (a basis) the first 8.3 name not in `taken`, as the claims do, and adds it.
void claimAlias(ShortName& name, std::set<std::string>& taken);

}  // namespace vorn::dos
