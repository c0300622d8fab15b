#include "dos/short_names.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vorn::dos {

namespace {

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
    std::string basisBase(name.base());
    std::string extension(name.extension());
    // Tails of `digits` digits: ~1 to ~9, ~10 to ~99, ...; the last fits a base of one
    // character.
    unsigned long first = 1;
    for (size_t digits = 1; digits <= 7; ++digits, first *= 10) {
        std::string kept = basisBase.substr(0, std::min(basisBase.size(), 7 - digits));
        unsigned long* next = nullptr;
        if (nextTails) {
            std::string key = kept + '.' + extension + '~' + std::to_string(digits);
            next = &nextTails->try_emplace(key, first).first->second;
        }
        for (unsigned long n = next ? *next : first; n < first * 10; ++n) {
            std::string base = kept + "~" + std::to_string(n);
            if (taken.insert(extension.empty() ? base : base + "." + extension).second) {
                name.setBase(base);
                if (next) *next = n + 1;
                return;
            }
        }
        if (next) *next = first * 10;
    }
    // More names than tails: the name is shown by its basis; unreachable in practice.
}

/// Whether `alias` is one that the claims could have given to a name of this basis: the
/// basis itself for a name that differs from it only in case, else the basis cut short for a
/// "~N" tail.
bool fitsBasis(const ShortName& basis, std::string_view alias) {
    size_t dot = alias.find('.');
    std::string_view base = alias.substr(0, dot);
    std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : alias.substr(dot + 1);
    if (extension != basis.extension()) return false;
    if (base == basis.base()) return basis.caseOnly;
    size_t tilde = base.rfind('~');
    if (tilde == std::string_view::npos || tilde + 1 >= base.size() || base[tilde + 1] == '0')
        return false;
    for (char c : base.substr(tilde + 1))
        if (c < '0' || c > '9') return false;
    size_t kept = std::min(basis.base().size(), 8 - (base.size() - tilde));
    return base.size() <= 8 && base.substr(0, tilde) == basis.base().substr(0, kept);
}

/// The 8.3 names taken while a directory's names claim theirs. Most are known before the first
/// claim: the names that are their own 8.3 name and keep it, found among the names themselves;
/// the aliases kept and held, in one sorted block of keys of fixed size. Only a name claimed
/// later gets a node of its own.
class TakenNames {
public:
    using Key = std::array<char, 12>;  // "BASE.EXT" is at most 12 characters; zero-filled

    static Key keyOf(std::string_view text) {
        Key key{};
        std::memcpy(key.data(), text.data(), std::min(text.size(), key.size()));
        return key;
    }
    /// The keys known at the start, duplicates allowed, and the names (`ownName` index for
    /// index) that hold themselves.
    TakenNames(std::vector<Key> known, const NameList& names, const std::vector<bool>& ownName)
        : known_(std::move(known)), names_(names), ownName_(ownName) {
        std::sort(known_.begin(), known_.end());
        known_.erase(std::unique(known_.begin(), known_.end()), known_.end());
        known_.shrink_to_fit();
    }
    /// As std::set::insert: `.second` is whether the name was free.
    std::pair<int, bool> insert(std::string_view text) {
        Key key = keyOf(text);
        if (std::binary_search(known_.begin(), known_.end(), key)) return {0, false};
        if (size_t at = names_.find(text); at != names_.size() && ownName_[at]) return {0, false};
        return {0, later_.insert(key).second};
    }

private:
    std::vector<Key> known_;
    const NameList& names_;
    const std::vector<bool>& ownName_;
    std::set<Key> later_;
};

}  // namespace

void ShortName::setBase(std::string_view base) {
    baseLength_ = static_cast<uint8_t>(std::min(base.size(), base_.size()));
    std::memcpy(base_.data(), base.data(), baseLength_);
}

void ShortName::setExtension(std::string_view extension) {
    extensionLength_ = static_cast<uint8_t>(std::min(extension.size(), extension_.size()));
    std::memcpy(extension_.data(), extension.data(), extensionLength_);
}

static_assert(sizeof(ShortName) == 16);

std::string ShortName::text() const {
    std::string result(base());
    if (extensionLength_ > 0) (result += '.') += extension();
    return result;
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
    basis.setBase(base);
    basis.setExtension(extension);
    basis.caseOnly = !basis.lossy && !changed;
    basis.exact = basis.caseOnly && basis.text() == longName;
    return basis;
}

std::vector<ShortName> shortNamesOf(const NameList& names) {
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    return shortNamesOf(names, order);
}

std::vector<ShortName> shortNamesOf(const NameList& names, const std::vector<size_t>& claimOrder) {
    return shortNamesOf(names, claimOrder, GivenAliases{});
}

std::vector<ShortName> shortNamesOf(const NameList& names, const std::vector<size_t>& claimOrder,
                                    const GivenAliases& given) {
    GivenFor givenFor(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        if (auto found = given.byName.find(std::string(names[i])); found != given.byName.end())
            givenFor.giveText(i, found->second);
    return claimShortNames(names, claimOrder, givenFor, given.held);
}

std::vector<KeptAlias> carriedOver(const KeptAliases& records, const NameList& names, int64_t now,
                                   GivenFor& givenFor) {
    givenFor = GivenFor(names.size(), &records);
    std::vector<KeptAlias> gone;
    // A store is written in name order: a record is most often the name after the last found.
    size_t next = 0;
    for (size_t record = 0; record < records.size(); ++record) {
        KeptAliasView kept = records[record];
        size_t at = next < names.size() && names[next] == kept.name ? next : names.find(kept.name);
        if (at != names.size()) {
            next = at + 1;
            if (fitsBasis(shortNameBasis(kept.name), kept.alias)) givenFor.giveRecord(at, record);
            continue;
        }
        int64_t since = kept.goneSince != 0 ? std::min(kept.goneSince, now) : now;
        if (now - since < kHeldSeconds)
            gone.push_back({std::string(kept.name), std::string(kept.alias), since});
    }
    std::sort(gone.begin(), gone.end(), [](const KeptAlias& a, const KeptAlias& b) {
        return a.goneSince != b.goneSince ? a.goneSince > b.goneSince : a.name < b.name;
    });
    if (gone.size() > kMostHeld) gone.resize(kMostHeld);
    std::vector<KeptAlias> held;
    for (KeptAlias& record : gone) {
        bool tookOver = false;
        for (size_t i = 0; i < names.size() && !tookOver; ++i) {
            if (!givenFor.given(i) && equalIgnoringCase(names[i], record.name) &&
                fitsBasis(shortNameBasis(names[i]), record.alias)) {
                givenFor.giveText(i, record.alias);
                tookOver = true;
            }
        }
        if (!tookOver) held.push_back(std::move(record));
    }
    return held;
}

std::vector<ShortName> claimShortNames(const NameList& names, const std::vector<size_t>& claimOrder,
                                       const GivenFor& givenFor,
                                       const std::set<std::string>& held) {
    return claimShortNames(
        names, [&claimOrder](std::vector<size_t>) { return claimOrder; }, givenFor, held);
}

std::vector<ShortName> claimShortNames(const NameList& names, const ClaimOrder& claimOrder,
                                       const GivenFor& givenFor,
                                       const std::set<std::string>& held) {
    using Key = TakenNames::Key;
    std::vector<ShortName> result;
    result.reserve(names.size());
    for (std::string_view name : names) result.push_back(shortNameBasis(name));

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
    // The names given an alias that stands, as indices of 32 bits ordered by that alias (then
    // by index), its key made afresh at each comparison: a large directory holds four bytes a
    // name here, where pairs of key and index took sixteen.
    std::vector<uint32_t> given;
    size_t givenCount = 0;
    for (size_t i = 0; i < names.size(); ++i) givenCount += givenFor.given(i);
    given.reserve(givenCount);
    for (size_t i = 0; i < names.size(); ++i) {
        if (!givenFor.given(i)) continue;
        std::string_view alias = givenFor[i];
        if (!fitsBasis(result[i], alias) || !shortNameBasis(alias).exact) continue;
        if (!isHeld(TakenNames::keyOf(alias))) given.push_back(static_cast<uint32_t>(i));
    }
    auto keyAt = [&givenFor](uint32_t i) { return TakenNames::keyOf(givenFor[i]); };
    auto byAlias = [&keyAt](uint32_t a, uint32_t b) {
        Key x = keyAt(a), y = keyAt(b);
        return x != y ? x < y : a < b;
    };
    // Commonly in order already: names of 8.3 form are given themselves, in name order.
    if (!std::is_sorted(given.begin(), given.end(), byAlias))
        std::sort(given.begin(), given.end(), byAlias);
    std::vector<bool> settled(names.size());
    // A name given itself, or that keeps itself as its own 8.3 name, is found among the names
    // when a claim looks for a free one; only the other aliases given are held as keys.
    std::vector<bool> ownName(names.size());
    std::vector<bool> keyed(names.size());
    size_t keyedCount = 0;
    for (size_t k = 0; k < given.size(); ++k) {
        if (k > 0 && keyAt(given[k]) == keyAt(given[k - 1])) continue;
        size_t i = given[k];
        std::string_view alias = givenFor[i];
        ShortName& name = result[i];
        bool self = alias == name.text();
        size_t dot = alias.find('.');
        name.setBase(std::string_view(alias).substr(0, dot));
        name.setExtension(dot == std::string::npos ? "" : std::string_view(alias).substr(dot + 1));
        name.exact = name.exact && self;
        name.caseOnly = name.caseOnly && self;
        settled[i] = true;
        if (name.exact) {
            ownName[i] = true;
        } else {
            keyed[i] = true;
            ++keyedCount;
        }
    }
    std::vector<uint32_t>().swap(given);
    std::vector<Key> known = heldKeys;
    known.reserve(heldKeys.size() + keyedCount);
    for (size_t i = 0; i < names.size(); ++i)
        if (keyed[i]) known.push_back(TakenNames::keyOf(givenFor[i]));
    std::vector<bool>().swap(keyed);
    // Exact names are names, so no two are alike; only what is held or given stands in the way.
    std::sort(known.begin(), known.end());
    for (size_t i = 0; i < names.size(); ++i) {
        if (settled[i] || !result[i].exact) continue;
        if (std::binary_search(known.begin(), known.end(), TakenNames::keyOf(result[i].text())))
            continue;
        settled[i] = true;
        ownName[i] = true;
    }
    TakenNames taken(std::move(known), names, ownName);
    // The claim order of the names left, then any it left out in index order; a settled name
    // is passed over.
    NextTails nextTails;
    auto claim = [&](size_t i) {
        if (i >= names.size() || settled[i]) return;
        settled[i] = true;
        result[i].exact = false;
        claimAlias(result[i], taken, &nextTails);
    };
    std::vector<size_t> claimants;
    for (size_t i = 0; i < names.size(); ++i)
        if (!settled[i]) claimants.push_back(i);
    for (size_t i : claimOrder(std::move(claimants))) claim(i);
    for (size_t i = 0; i < names.size(); ++i) claim(i);
    return result;
}

void claimAlias(ShortName& name, std::set<std::string>& taken) {
    claimAlias<std::set<std::string>>(name, taken);
}

}  // namespace vorn::dos
