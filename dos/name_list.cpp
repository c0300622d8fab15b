#include "dos/name_list.h"

#include <algorithm>

namespace vorn::dos {

void NameList::sort() {
    std::sort(starts_.begin(), starts_.end(), [this](uint32_t a, uint32_t b) {
        return std::string_view(bytes_.data() + a) < std::string_view(bytes_.data() + b);
    });
}

size_t NameList::find(std::string_view name) const {
    Iterator at = std::lower_bound(begin(), end(), name);
    return at != end() && *at == name ? static_cast<size_t>(at - begin()) : size();
}

}  // namespace vorn::dos
