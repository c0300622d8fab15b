/*
 * Splits a byte stream into listing fields on top of a single lookahead, peek(), which refills the
 * buffer and decides where the data ends. The field readers look at a byte with peek() and then
 * step over it with take(), which is valid only after peek() has returned a byte. readField()
 * picks the quoted or unquoted rules by the first non-blank byte, and entryOf() cuts a finished
 * field by position.
 */
#include "vornall/listing_reader.h"

#include "core/errors.h"

namespace vorn {

namespace {
constexpr char kBlank = ' ';
constexpr char kTab = '\t';
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kQuote = '"';
constexpr char kComma = ',';
constexpr char kNul = '\0';
constexpr char kCtrlZ = '\x1A';
constexpr size_t kBlockSize = 16 * 1024;
}  // namespace

ListingReader::ListingReader(ReadBlock readBlock) : readBlock_(std::move(readBlock)) {}

// Once endOfData_ is set, readBlock_ is not called again.
int ListingReader::peek() {
    if (position_ == buffer_.size()) {
        if (endOfData_) return -1;
        buffer_.resize(kBlockSize);
        size_t count = readBlock_(buffer_.data(), buffer_.size());
        buffer_.resize(count);
        position_ = 0;
        if (count == 0) {
            endOfData_ = true;
            return -1;
        }
    }
    char byte = buffer_[position_];
    if (byte == kCtrlZ) {
        // Nothing from a Ctrl-Z on is data: forget the rest for good.
        endOfData_ = true;
        // An empty buffer with position 0 sends later calls into the endOfData_ check above.
        buffer_.clear();
        position_ = 0;
        return -1;
    }
    // The cast keeps byte 0xFF at 255, distinct from the -1 for the end.
    return static_cast<unsigned char>(byte);
}

bool ListingReader::atEnd() {
    return peek() < 0;
}

Bytes ListingReader::readField() {
    while (peek() == kBlank) take();
    int first = peek();
    if (first < 0) raiseError(error::inputPastEndOfFile);
    if (first == kQuote) {
        take();
        return readQuoted();
    }
    return readUnquoted();
}

// Expects the opening quote to be taken already.
Bytes ListingReader::readQuoted() {
    Bytes field;
    for (int byte = peek(); byte >= 0 && byte != kQuote; byte = peek()) {
        take();
        if (byte != kNul) field.push_back(static_cast<char>(byte));
    }
    if (peek() == kQuote) take();
    while (peek() == kBlank) take();
    int next = peek();
    if (next == kComma) {
        take();
    } else if (next == kCr) {
        take();
        if (peek() == kLf) take();
    }
    // Any other byte stays unread and begins the next field.
    return field;
}

// Line ends inside the field are handled first and blanks trimmed last, so "ab \ncd" keeps its
// inner blank.
Bytes ListingReader::readUnquoted() {
    Bytes field;
    bool afterDroppedLf = false;
    for (int byte = peek(); byte >= 0; byte = peek()) {
        take();
        if (byte == kComma) break;
        if (byte == kLf) {
            afterDroppedLf = true;
            continue;
        }
        if (byte == kCr) {
            // A CR behind dropped LFs belongs to an LF-CR line end that is not this field's.
            if (afterDroppedLf) {
                afterDroppedLf = false;
                continue;
            }
            if (peek() == kLf) take();
            break;
        }
        afterDroppedLf = false;
        if (byte != kNul) field.push_back(static_cast<char>(byte));
    }
    size_t start = field.find_first_not_of({kBlank, kTab});
    if (start == Bytes::npos) return {};
    // Cannot fail, since a non-blank byte was found above.
    size_t end = field.find_last_not_of(kBlank);
    return field.substr(start, end - start + 1);
}

ListingEntry entryOf(const Bytes& field) {
    ListingEntry entry;
    entry.entryName = field.substr(0, 12);
    size_t length = entry.entryName.size();
    // Names of up to three characters are their own extension: "ZI" gives "ZI", "XZIP" gives
    // "ZIP".
    entry.extension = length > 3 ? entry.entryName.substr(length - 3) : entry.entryName;
    entry.baseName = field.substr(0, 8);
    return entry;
}

}  // namespace vorn
