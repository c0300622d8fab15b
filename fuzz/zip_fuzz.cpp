// Feeds the ZIP end-record search arbitrary, mostly damaged archives and checks what the pkzip
// stand-in relies on: the same verdict from memory and from a file; an archive taken has
// nothing behind its comment but what a stopped stamp left, behind its mark; a refused archive
// is never written; a stamp stopped part way leaves a file that is found again at the same
// place; a stamped one keeps every byte before the comment length and is found again, with the
// new comment and nothing behind it, at the same place, or refused untouched when the comment
// would make it ambiguous.
//
// Input: the archive bytes. Its last byte picks one of the comments to stamp (bits 0-1) and
// the step a first stamp stops before (bits 2-4; 4 and more: no stop).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "outside/zip_comment.h"

namespace {

#define check(condition) ((condition) ? (void)0 : fail(#condition, __LINE__))

[[noreturn]] void fail(const char* what, int line) {
    std::fprintf(stderr, "zip_fuzz.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}

std::string contents(int fd) {
    std::string bytes;
    char chunk[4096];
    off_t at = 0;
    for (;;) {
        ssize_t got = ::pread(fd, chunk, sizeof chunk, at);
        check(got >= 0);
        if (got == 0) return bytes;
        bytes.append(chunk, static_cast<size_t>(got));
        at += got;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorn::zip;
    const std::string_view archive(reinterpret_cast<const char*>(data), size);
    static const std::string_view comments[] = {"", "LOGO\r\n", std::string_view("abPK\x05", 5),
                                                "a longer logo line than most\r\n"};
    const std::string_view comment = comments[size == 0 ? 0 : data[size - 1] % 4];

    Located inMemory = locateEndRecord(MemoryBytes(archive));

    static int fd = ::memfd_create("zip_fuzz", 0);
    check(fd >= 0);
    check(::ftruncate(fd, 0) == 0);
    check(::pwrite(fd, archive.data(), archive.size(), 0) == static_cast<ssize_t>(archive.size()));
    Located inFile = locateEndRecord(FileBytes(fd));
    check(inFile.problem.failure == inMemory.problem.failure);
    check(inFile.record.position == inMemory.record.position);

    if (inFile.problem) {
        check(!inFile.problem.message.empty());
        check(contents(fd) == archive);  // refused: the write path is never entered
        return 0;
    }

    EndRecord record = inFile.record;
    const uint64_t commentEnd = record.position + endRecordSize + record.commentLength;
    if (record.interrupted) {
        check(commentEnd + stampMarkSize <= size);
        // The mark names this record, in its own form or in the earlier version's.
        const std::string named = stampMark(record.position, 0, 0, 0).substr(0, 23);
        const std::string_view tail = std::string_view(archive).substr(size - stampMarkSize);
        check(tail.starts_with(named) ||
              tail == std::string(1, '\0') + "stamp under way; end record at " + named.substr(7));
    } else {
        check(commentEnd == size);
    }

    const int stop = size == 0 ? 4 : data[size - 1] >> 2 & 7;
    if (stop < 4) {
        const WriteStep steps[] = {WriteStep::clearLength, WriteStep::writeBytes,
                                   WriteStep::setLength, WriteStep::truncate};
        if (Problem refused = writeComment(fd, record, comment, std::nullopt, steps[stop])) {
            check(refused.failure == Failure::badStructure);
            check(contents(fd) == archive);
            return 0;
        }
        const std::string stopped = contents(fd);
        check(stopped.compare(0, record.position + 20, archive.substr(0, record.position + 20)) ==
              0);
        Located again = locateEndRecord(MemoryBytes(stopped));
        check(!again.problem);
        check(again.record.position == record.position);
        check(again.record.interrupted);
        record = again.record;
    }

    if (Problem refused = writeComment(fd, record, comment)) {
        // Only an archive that the new comment would make ambiguous is refused this late (and
        // then it was not refused before the stop).
        check(refused.failure == Failure::badStructure && stop >= 4);
        check(contents(fd) == archive);
        return 0;
    }
    const std::string after = contents(fd);
    check(after.size() == record.position + endRecordSize + comment.size());
    check(after.compare(0, record.position + 20, archive.substr(0, record.position + 20)) == 0);
    check(after.compare(record.position + endRecordSize, std::string::npos, comment) == 0);

    Located again = locateEndRecord(MemoryBytes(after));
    check(!again.problem);
    check(again.record.position == record.position);
    check(again.record.commentLength == comment.size());
    check(again.record.entries == record.entries);
    check(!again.record.interrupted);
    return 0;
}
