// Feeds the ARJ main-header code damaged archives and arbitrary logos. An archive that is
// accepted must come out of a rebuild of its main header as an archive that is accepted again,
// with the new comment, the same name, entries and newest entry, and every byte but the main
// header's where it was; nothing may read outside the input (ASan), and a refused archive
// must say why.
//
// Input: one byte L, then L bytes of logo, then the archive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "outside/arj_comment.h"

// Compiled here rather than taken from the library, so that the code under test is
// instrumented for coverage and the sanitizers too.
#include "outside/arj_comment.cpp"
#include "outside/crc32.cpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t logoSize = std::min<size_t>(data[0], size - 1);
    const std::string_view logo(reinterpret_cast<const char*>(data) + 1, logoSize);
    const std::string_view archive(reinterpret_cast<const char*>(data) + 1 + logoSize,
                                   size - 1 - logoSize);

    vorn::arj::PreparedComment comment = vorn::arj::prepareComment(logo);
    if (!comment.problem) {
        check(comment.bytes.size() <= vorn::arj::maxCommentLength);
        check(comment.bytes.find('\0') == std::string::npos);
        check(comment.bytes.find("\r\n") == std::string::npos ||
              logo.find("\r\r\n") != std::string_view::npos);
    }

    vorn::arj::MemoryBytes bytes(archive);
    vorn::arj::Examined examined = vorn::arj::examineArchive(bytes);
    if (examined.problem) {
        check(!examined.problem.message.empty());
        return 0;
    }
    const vorn::arj::Archive& old = examined.archive;
    check(old.main.position < old.main.end && old.main.end <= old.endMarker);
    check(old.endMarker + 4 <= archive.size());
    check(old.main.comment.find('\0') == std::string::npos);

    const std::string newComment = comment.problem ? std::string("fuzz\n") : comment.bytes;
    vorn::arj::BuiltHeader header = vorn::arj::buildMainHeader(old.main, newComment, 1700000000);
    if (header.problem) return 0;
    std::string stamped(archive.substr(0, old.main.position));
    stamped += header.bytes;
    stamped += archive.substr(old.main.end);

    vorn::arj::Examined again = vorn::arj::examineArchive(vorn::arj::MemoryBytes(stamped));
    // A stub may hold a header that passes only now: the new one must still be the one found
    // when nothing in front of it passes.
    if (again.problem || again.archive.main.position != old.main.position) {
        if (old.main.position == 0) std::abort();
        return 0;
    }
    const vorn::arj::Archive& now = again.archive;
    check(now.main.comment == newComment);
    check(now.main.name == old.main.name);
    check(now.main.extended == old.main.extended);
    check(now.entries == old.entries);
    check(now.newestEntry == old.newestEntry);
    check(now.endMarker - now.main.end == old.endMarker - old.main.end);
    check(std::string_view(stamped).substr(now.main.end) == archive.substr(old.main.end));
    return 0;
}
