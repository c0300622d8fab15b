// Reads the directory listing in the work file, field by field.
//
// The work file is a stream of bytes whose data ends at the physical end of the file or at its
// first Ctrl-Z, whichever comes first. A field is, as a rule, one line without its line end; a
// comma splits a line into several fields, and a field that starts with a double quote runs to
// the closing quote whatever it holds.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/platform.h"

namespace vorn {

class ListingReader {
public:
    /// Reads up to `size` bytes of the file into `buffer`; 0 at its end. Raises on a failed read.
    using ReadBlock = std::function<size_t(char* buffer, size_t size)>;

    explicit ListingReader(ReadBlock readBlock);

    /// True when no byte is left before the end of the data. Reads nothing away and skips
    /// nothing, so a rest of blanks is not the end.
    bool atEnd();

    /// The next field. Raises error 62 "Input past end of file" when only blanks, or nothing,
    /// are left.
    Bytes readField();

private:
    /// The next byte without taking it, or -1 at the end of the data.
    int peek();
    void take() { ++position_; }
    Bytes readQuoted();
    Bytes readUnquoted();

    ReadBlock readBlock_;
    std::string buffer_;
    size_t position_ = 0;
    bool endOfData_ = false;
};

/// The parts of a listing field that the sweep uses.
struct ListingEntry {
    Bytes entryName;  // the first 12 characters
    Bytes extension;  // the last 3 characters of the entry name
    Bytes baseName;   // the first 8 characters, filler blanks included
};
ListingEntry entryOf(const Bytes& field);

}  // namespace vorn
