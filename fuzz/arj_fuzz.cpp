// Feeds the ARJ main-header code damaged archives and arbitrary logos. An archive that is
// accepted must come out of a rebuild of its main header as an archive that is accepted again,
// with the new comment, the same name, entries and newest entry, and every byte but the main
// header's where it was; nothing may read outside the input (ASan), and a refused archive
// must say why.
//
// The logo's bytes, cut at blanks, are also the stand-in's words: they make a request that
// holds nothing but what the words said, or a refusal that says why.
//
// Input: a flags byte (bit 0: give every header that the archive's layout leads to a correct
// CRC-32 first, so that damage behind valid CRCs is reached), one byte L, then L bytes of logo,
// then the archive.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "outside/arj.h"
#include "outside/arj_comment.h"
#include "outside/crc32.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

uint32_t get16(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1]))
                                             << 8;
}

void putCrc(std::string& b, size_t from, size_t count) {
    uint32_t crc = vorn::crc32(b.data() + from, count);
    for (int i = 0; i < 4; ++i) b[from + count + i] = static_cast<char>(crc >> (8 * i));
}

// Follows the layout from the first header id: each header, its extended headers and, after a
// local header, its data; every CRC on the way is made to match.
void repairCrcs(std::string& b) {
    size_t position = b.find("\x60\xEA");
    bool first = true;
    while (position != std::string::npos && position + 4 <= b.size()) {
        size_t n = get16(b, position + 2);
        if (n == 0 || n > vorn::arj::maxBasicHeaderSize || position + 4 + n + 4 > b.size()) return;
        putCrc(b, position + 4, n);
        size_t dataSize = 0;
        if (!first && n >= 16)
            dataSize = get16(b, position + 4 + 12) | get16(b, position + 4 + 14) << 16;
        size_t next = position + 4 + n + 4;
        for (;;) {
            if (next + 2 > b.size()) return;
            size_t size = get16(b, next);
            next += 2;
            if (size == 0) break;
            if (next + size + 4 > b.size()) return;
            putCrc(b, next, size);
            next += size + 4;
        }
        if (dataSize > b.size() - next) return;
        position = next + dataSize;
        first = false;
    }
}

bool isSomeWord(const std::vector<std::string_view>& words, std::string_view text) {
    for (std::string_view word : words)
        if (word == text) return true;
    return false;
}

void checkRequest(std::string_view line) {
    std::vector<std::string_view> words;
    for (size_t at = 0; at <= line.size();) {
        size_t blank = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, blank - at));
        at = blank + 1;
    }
    const vorn::standin::ArjRequest request = vorn::standin::readArjRequest(words);
    if (request.refusal != 0) {
        check(request.refusal == 7 && !request.message.empty());
        return;
    }
    check(request.message.empty());
    check(words[0] == "C" || words[0] == "c");
    check(isSomeWord(words, request.archive));
    check(!request.logo.empty());
    check(isSomeWord(words, "-z" + request.logo) || isSomeWord(words, "-Z" + request.logo));
    check(!request.setTime || isSomeWord(words, "-S") || isSomeWord(words, "-s"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool repair = data[0] & 1;
    const size_t logoSize = std::min<size_t>(data[1], size - 2);
    const std::string_view logo(reinterpret_cast<const char*>(data) + 2, logoSize);
    std::string input(reinterpret_cast<const char*>(data) + 2 + logoSize, size - 2 - logoSize);
    if (repair) repairCrcs(input);
    const std::string_view archive = input;
    checkRequest(logo);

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
