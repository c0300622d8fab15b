// Feeds the listing reader an arbitrary work file, handed over in arbitrary short blocks, and
// checks every answer against a plain model of the field rules that sees the whole file at once.
// A field that depends on where the blocks happened to end, an atEnd that changes its mind, an
// error other than "Input past end of file", or a read that never comes to an end all abort.
//
// Input: one byte n, then (n % 8) + 1 block sizes (0 means "as much as asked"), one byte that
// chooses a failing read (0 for none), then the work file itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "vornall/listing_reader.h"

namespace {

using vorn::Bytes;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "listing reader invariant broken: %s\n", what);
    std::abort();
}

// The field rules, read straight from the description of the work file, over data that already
// ends at the first Ctrl-Z.
class ModelReader {
public:
    explicit ModelReader(std::string_view data) : data_(data.substr(0, data.find('\x1A'))) {}

    bool atEnd() const { return position_ == data_.size(); }

    /// The next field, or nothing where the reader must raise "Input past end of file".
    std::optional<Bytes> readField() {
        while (position_ < data_.size() && data_[position_] == ' ') ++position_;
        if (atEnd()) return std::nullopt;
        return data_[position_] == '"' ? quoted() : unquoted();
    }

private:
    bool next(char byte) const { return position_ < data_.size() && data_[position_] == byte; }

    Bytes quoted() {
        ++position_;
        size_t close = data_.find('"', position_);
        std::string_view inside = data_.substr(position_, close - position_);
        position_ = close == std::string_view::npos ? data_.size() : close + 1;
        Bytes field;
        for (char byte : inside)
            if (byte != '\0') field += byte;
        while (next(' ')) ++position_;
        if (next(',')) {
            ++position_;
        } else if (next('\r')) {
            ++position_;
            if (next('\n')) ++position_;
        }
        return field;
    }

    Bytes unquoted() {
        Bytes collected;
        size_t droppedLfs = 0;
        while (!atEnd()) {
            char byte = data_[position_++];
            if (byte == ',') break;
            if (byte == '\n') {
                ++droppedLfs;
                continue;
            }
            if (byte == '\r' && droppedLfs > 0) {
                droppedLfs = 0;
                continue;
            }
            droppedLfs = 0;
            if (byte == '\r') {
                if (next('\n')) ++position_;
                break;
            }
            if (byte != '\0') collected += byte;
        }
        size_t first = 0;
        while (first < collected.size() && (collected[first] == ' ' || collected[first] == '\t'))
            ++first;
        size_t last = collected.size();
        while (last > first && collected[last - 1] == ' ') --last;
        return collected.substr(first, last - first);
    }

    std::string_view data_;
    size_t position_ = 0;
};

constexpr uint16_t kInjectedFailure = vorn::error::deviceIoError;

struct Feed {
    std::string_view file;
    std::vector<size_t> blockSizes;
    size_t failingRead = 0;  // 1-based number of the read that fails, 0 for none
    size_t offset = 0;
    size_t reads = 0;
    bool readAfterEnd = false;

    size_t read(char* buffer, size_t size) {
        ++reads;
        if (reads == failingRead) vorn::raiseError(kInjectedFailure);
        if (offset == file.size()) {
            // One read that finds the end is fine; asking again after it is not.
            if (readAfterEnd) broken("read asked for again after the end of the file");
            readAfterEnd = true;
            return 0;
        }
        size_t wanted = blockSizes[(reads - 1) % blockSizes.size()];
        size_t count = std::min({size, file.size() - offset, wanted == 0 ? size : wanted});
        std::memcpy(buffer, file.data() + offset, count);
        offset += count;
        return count;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) return 0;
    size_t sizes = static_cast<uint8_t>(input[0]) % 8 + 1;
    if (input.size() < 2 + sizes) return 0;
    Feed feed;
    for (size_t i = 0; i < sizes; ++i)
        feed.blockSizes.push_back(static_cast<uint8_t>(input[1 + i]));
    feed.failingRead = static_cast<uint8_t>(input[1 + sizes]) % 16;
    feed.file = input.substr(2 + sizes);

    vorn::ListingReader reader(
        [&feed](char* buffer, size_t count) { return feed.read(buffer, count); });
    ModelReader model(feed.file);
    // Every field that is read takes at least one byte, so this many fields mean no progress.
    size_t fieldLimit = feed.file.size() + 1;
    size_t fields = 0;
    try {
        for (;;) {
            bool end = reader.atEnd();
            if (reader.atEnd() != end) broken("atEnd changed without a read");
            if (end != model.atEnd()) broken("atEnd differs from the field rules");
            std::optional<Bytes> expected = model.readField();
            try {
                Bytes field = reader.readField();
                if (!expected) broken("a field was read where only blanks or nothing were left");
                if (field != *expected) broken("field differs from the field rules");
            } catch (const vorn::RunTimeError& error) {
                if (error.code() != vorn::error::inputPastEndOfFile) throw;
                if (expected) broken("Input past end of file raised where a field was left");
                // Once past the end, the reader stays there.
                if (!reader.atEnd()) broken("atEnd false after Input past end of file");
                break;
            }
            if (++fields > fieldLimit) broken("fields keep coming without taking bytes");
        }
    } catch (const vorn::RunTimeError& error) {
        if (error.code() != kInjectedFailure || feed.reads != feed.failingRead)
            broken("an error other than Input past end of file, or a failed read, came out");
    }
    return 0;
}
