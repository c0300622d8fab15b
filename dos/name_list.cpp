/*
 * Orders names by moving only their offsets, then finds one by binary search, which needs `sort`
 * to have run since the last `add`.
 */
#include "dos/name_list.h"

#include <algorithm>

namespace vorn::dos {

void NameList::sort() {
    auto nameAt = [this](uint32_t start) {
        // Read unsigned: a length of 200 would be negative as a signed char.
        auto length = static_cast<unsigned char>(bytes_[start - 1]);
        return length < kMeasured ? std::string_view(bytes_.data() + start, length)
                                  : std::string_view(bytes_.data() + start);
    };
    std::sort(starts_.begin(), starts_.end(),
              [&nameAt](uint32_t a, uint32_t b) { return nameAt(a) < nameAt(b); });
}

size_t NameList::find(std::string_view name) const {
    Iterator at = std::lower_bound(begin(), end(), name);
    return at != end() && *at == name ? static_cast<size_t>(at - begin()) : size();
}

}  // namespace vorn::dos
