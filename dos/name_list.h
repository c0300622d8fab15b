// The names of one directory, held compactly: a directory of many names costs each its bytes,
// its length in a byte, a terminating zero and a four-byte offset, where a vector of strings
// costs 32 bytes a name and the heap block of every long one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::dos {

class NameList {
public:
    NameList() = default;
    NameList(std::initializer_list<std::string_view> names) {
        for (std::string_view name : names) add(name);
    }
    NameList(const std::vector<std::string>& names) {
        for (const std::string& name : names) add(name);
    }

    /// Appends `name`, which holds no zero byte.
    void add(std::string_view name) {
        // A file's name is at most 255 bytes; a longer one is measured when it is read.
        bytes_ += static_cast<char>(std::min<size_t>(name.size(), kMeasured));
        starts_.push_back(static_cast<uint32_t>(bytes_.size()));
        bytes_ += name;
        bytes_ += '\0';
    }
    /// Sorts the names in byte order.
    void sort();
    /// Gives back the room that `add` grew beyond what the names take.
    void shrinkToFit() {
        bytes_.shrink_to_fit();
        starts_.shrink_to_fit();
    }

    size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    std::string_view operator[](size_t index) const {
        const char* name = c_str(index);
        auto length = static_cast<unsigned char>(name[-1]);
        return length < kMeasured ? std::string_view(name, length) : std::string_view(name);
    }
    /// The name with its terminating zero, for the calls that take one.
    const char* c_str(size_t index) const { return bytes_.data() + starts_[index]; }
    /// The index of `name` in a sorted list, or size() when it is not there.
    size_t find(std::string_view name) const;

    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        Iterator() = default;
        Iterator(const NameList* names, size_t index) : names_(names), index_(index) {}
        std::string_view operator*() const { return (*names_)[index_]; }
        std::string_view operator[](difference_type n) const {
            return (*names_)[index_ + static_cast<size_t>(n)];
        }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator was = *this;
            ++index_;
            return was;
        }
        Iterator& operator--() {
            --index_;
            return *this;
        }
        Iterator operator--(int) {
            Iterator was = *this;
            --index_;
            return was;
        }
        Iterator& operator+=(difference_type n) {
            index_ += static_cast<size_t>(n);
            return *this;
        }
        Iterator& operator-=(difference_type n) {
            index_ -= static_cast<size_t>(n);
            return *this;
        }
        friend Iterator operator+(Iterator at, difference_type n) { return at += n; }
        friend Iterator operator+(difference_type n, Iterator at) { return at += n; }
        friend Iterator operator-(Iterator at, difference_type n) { return at -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const Iterator& a, const Iterator& b) {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const Iterator& a, const Iterator& b) {
            return a.index_ <=> b.index_;
        }

    private:
        const NameList* names_ = nullptr;
        size_t index_ = 0;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

private:
    static constexpr size_t kMeasured = 255;
    std::string bytes_;  // each name: its length (255: that long or longer), its bytes, a zero
    std::vector<uint32_t> starts_;  // where each name starts in `bytes_`; sorting moves only these
};

}  // namespace vorn::dos
