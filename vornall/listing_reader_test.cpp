/*
 * Feeds ListingReader from strings in memory and compares the fields, the end of data and the
 * raised errors with expected values. MemoryListing plays the file and limits how much each read
 * returns, and allFields drains a reader by alternating atEnd() and readField(). The last test
 * needs no reader and checks how entryOf cuts a field into its parts.
 */
#include "vornall/listing_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/errors.h"

namespace vorn {
namespace {

// A reader over bytes held in memory, handed out in blocks of `blockSize` so that fields that
// straddle a refill are covered too.
struct MemoryListing {
    // Keeps its own copy of the data, so a temporary string may be passed in.
    explicit MemoryListing(std::string data, size_t blockSize = 4096)
        : bytes(std::move(data)), block(blockSize) {}
    // The callback holds a pointer to this object, so the listing must outlive the reader and stay
    // where it is. Readers from one listing share its position.
    ListingReader reader() {
        return ListingReader([this](char* buffer, size_t size) {
            // The smallest of the room offered, the block size and the bytes left. At the end of
            // the data this is 0, which the reader takes as end of file.
            size_t count = std::min({size, block, bytes.size() - position});
            std::memcpy(buffer, bytes.data() + position, count);
            position += count;
            return count;
        });
    }
    std::string bytes;
    size_t block;
    size_t position = 0;
};

// Suits input that does not end in loose blanks: atEnd() is false for those, and readField() would
// then raise.
std::vector<Bytes> allFields(ListingReader& reader) {
    std::vector<Bytes> fields;
    while (!reader.atEnd()) fields.push_back(reader.readField());
    return fields;
}

struct FieldCase {
    const char* name;
    std::string input;
    std::vector<Bytes> fields;
};

TEST(ListingReader, ReadsFieldsByTheListingRules) {
    // Inputs with a NUL inside give their length, since a string built from the bare literal would
    // stop at the NUL.
    const std::vector<FieldCase> cases = {
        {"plain line with CR LF",
         "FOO      ZIP     1,204 08-30-96  11:04a\r\n",
         {"FOO      ZIP     1", "204 08-30-96  11:04a"}},
        {"line without separators",
         "IO       SYS     40470 03-10-93   6:00a\r\n",
         {"IO       SYS     40470 03-10-93   6:00a"}},
        {"empty line is one empty field", "\r\n", {""}},
        {"header line loses its leading blank",
         " Volume in drive C has no label\r\n",
         {"Volume in drive C has no label"}},
        {"footer split at its comma",
         "        5 file(s)         64,087 bytes\r\n",
         {"5 file(s)         64", "087 bytes"}},
        {"trailing blanks trimmed, leading tab trimmed", "\tA B   \r\n", {"A B"}},
        {"trailing tab kept", "AB\t\r\n", {"AB\t"}},
        {"comma ends a field", "a,b,,c\r\n", {"a", "b", "", "c"}},
        {"lone LF is dropped, the line runs on", "ab\ncd\r\n", {"abcd"}},
        {"CR after dropped LFs is dropped too", "ab\n\rcd\r\n", {"abcd"}},
        {"CR after a dropped CR ends the field", "ab\n\r\rcd\r\n", {"ab", "cd"}},
        {"NUL bytes are dropped", std::string("a\0b\r\n", 5), {"ab"}},
        {"CR without LF ends the field", "ab\rcd", {"ab", "cd"}},
        {"end of data ends an unquoted field", "ab", {"ab"}},
        {"quoted field keeps commas and line ends", "\"a,b\r\nc\",d\r\n", {"a,b\r\nc", "d"}},
        {"quoted field drops NULs", std::string("\"a\0b\"\r\n", 7), {"ab"}},
        {"byte after a closing quote starts the next field", "\"ab\"cd\r\n", {"ab", "cd"}},
        {"blanks after the closing quote are skipped", "\"ab\"   ,cd\r\n", {"ab", "cd"}},
        {"unterminated quote runs to the end of data", "\"abc", {"abc"}},
        {"Ctrl-Z ends the data",
         "ab\r\ncd\x1A"
         "ef\r\n",
         {"ab", "cd"}},
        {"long fields are read whole", std::string(5000, 'x') + "\r\n", {std::string(5000, 'x')}},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Block size 1 forces a refill before every byte, so pairs such as CR LF are split between
        // reads; 3 moves the borders to other places.
        for (size_t block : {size_t{4096}, size_t{1}, size_t{3}}) {
            MemoryListing listing(c.input, block);
            ListingReader reader = listing.reader();
            EXPECT_EQ(allFields(reader), c.fields) << "block size " << block;
        }
    }
}

TEST(ListingReader, AtEndReadsNothingAway) {
    MemoryListing listing("AB\r\n");
    ListingReader reader = listing.reader();
    EXPECT_FALSE(reader.atEnd());
    // Asked twice, because a first call that used up a byte would show in the second answer or in
    // the field below.
    EXPECT_FALSE(reader.atEnd());
    EXPECT_EQ(reader.readField(), "AB");
    EXPECT_TRUE(reader.atEnd());
}

TEST(ListingReader, EndOfDataRightAwayIsAtEnd) {
    // The literal is split after \x1A because a hex escape takes in all hex digits that follow,
    // and 'A' and 'B' are such digits.
    for (std::string input : {"", "\x1A",
                              "\x1A"
                              "AB\r\n"}) {
        SCOPED_TRACE(input);
        MemoryListing listing(input);
        ListingReader reader = listing.reader();
        EXPECT_TRUE(reader.atEnd());
    }
}

// atEnd() sees the first blank as a byte, while readField() skips all three and then finds no
// field to return.
TEST(ListingReader, ARestOfBlanksIsNotTheEndButCannotBeRead) {
    MemoryListing listing("AB\r\n   ");
    ListingReader reader = listing.reader();
    EXPECT_EQ(reader.readField(), "AB");
    EXPECT_FALSE(reader.atEnd());
    try {
        reader.readField();
        // FAIL() returns from the test, so this line is reached only when nothing was raised.
        FAIL() << "reading past the data must raise";
    } catch (const RunTimeError& e) {
        EXPECT_EQ(e.code(), error::inputPastEndOfFile);
    }
}

TEST(ListingReader, ReadingAtTheEndRaisesInputPastEnd) {
    MemoryListing listing("");
    ListingReader reader = listing.reader();
    try {
        reader.readField();
        FAIL() << "reading past the data must raise";
    } catch (const RunTimeError& e) {
        EXPECT_EQ(e.code(), error::inputPastEndOfFile);
    }
}

TEST(ListingEntry, DerivesNameExtensionAndBase) {
    struct Case {
        Bytes field, entryName, extension, baseName;
    };
    // The cuts go by position and ignore meaning: a header line yields the extension " dr", and
    // "FOO" keeps its five filler blanks in the base name. Fields shorter than a cut are returned
    // whole.
    const std::vector<Case> cases = {
        {"FOO      ARJ     1,204 08-30-96", "FOO      ARJ", "ARJ", "FOO     "},
        {"ABCDEFGH ZIP", "ABCDEFGH ZIP", "ZIP", "ABCDEFGH"},
        {"XZIP", "XZIP", "ZIP", "XZIP"},
        {"ZI", "ZI", "ZI", "ZI"},
        {"", "", "", ""},
        {"Volume in drive C has no label", "Volume in dr", " dr", "Volume i"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        ListingEntry entry = entryOf(c.field);
        EXPECT_EQ(entry.entryName, c.entryName);
        EXPECT_EQ(entry.extension, c.extension);
        EXPECT_EQ(entry.baseName, c.baseName);
    }
}

}  // namespace
}  // namespace vorn
