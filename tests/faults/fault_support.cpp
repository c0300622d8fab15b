/*
 * Compares archive bytes and directory trees from before a stamp with what is there afterwards,
 * builds command lines for the kill tracer and reads its report back. The ZIP and ARJ checks take
 * whole files as strings and return the first problem found as text, empty when there is none. ZIP
 * entries must keep their offset, while ARJ entries may move as a block. Trees are checked in two
 * steps: a fingerprint before and one after, then a comparison of the two maps.
 */
#include "tests/faults/fault_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "outside/crc32.h"
#include "tests/support/scratch_directory.h"

namespace vorn::faults {

namespace {

// Little-endian: bytes 34 12 (hex) give 0x1234. The casts to uint8_t keep a byte of 0x80 or more
// from being sign-extended into the other half. The caller must have checked that both bytes
// exist.
uint16_t u16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// The fixed part of the end record; its last two bytes, at offset 20, hold the comment length.
constexpr size_t kEndRecordSize = 22;

}  // namespace

std::string tracerPath() {
    return VORN_BUILD_DIR "/tests/faults/kill_tracer";
}

// A report that cannot be opened leaves the defaults, so `instants` stays -1.
TracerReport readTracerReport(const std::string& path) {
    TracerReport report;
    std::ifstream in(path);
    std::string word;
    while (in >> word) {
        if (word == "instants") {
            in >> report.instants;
        } else if (word == "killed" || word == "at") {
            // The index on an "at" line is read only to get past it: `seen` is filled in file
            // order, and indexOf returns positions in that order.
            long index = 0;
            if (word == "at") in >> index;
            std::string rest;
            std::getline(in, rest);
            // getline keeps the blank behind the last word read; left in, it would make every
            // comparison in indexOf fail.
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            (word == "at" ? report.seen.emplace_back() : report.killed) = rest;
        } else if (word == "directory-reads") {
            std::string program, directory;
            in >> program >> directory;
            in >> report.directoryReads[program][directory];
        }
    }
    return report;
}

long TracerReport::indexOf(const std::string& what, int occurrence) const {
    // `occurrence` is counted down only on a match, since && skips it otherwise. With seen = {A,
    // B, A}, asking for A with occurrence 1 passes over index 0 and returns 2.
    for (size_t at = 0; at < seen.size(); ++at)
        if (seen[at] == what && occurrence-- == 0) return static_cast<long>(at);
    return -1;
}

std::vector<std::string> underTracerRunning(const std::string& report, long index,
                                            const std::string& command,
                                            const std::vector<std::string>& program) {
    std::vector<std::string> argv = {tracerPath(), report, std::to_string(index), "run=" + command,
                                     "--"};
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

std::vector<std::string> underTracer(const std::string& report, long index, KillScope scope,
                                     const std::vector<std::string>& program) {
    std::vector<std::string> argv = {tracerPath(), report, std::to_string(index),
                                     scope == KillScope::all ? "all" : "one", "--"};
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

std::string zipCommentOf(const std::string& bytes) {
    size_t at = bytes.rfind("PK\x05\x06");
    // The marker text keeps a missing end record apart from an empty comment.
    if (at == std::string::npos || at + kEndRecordSize > bytes.size()) return "<no end record>";
    return bytes.substr(at + kEndRecordSize, u16(bytes, at + 20));
}

std::string zipStateProblem(const std::string& before, const std::string& newComment,
                            const std::string& now) {
    // The offset comes from `before` alone and is then applied to `now`, so the record must still
    // be in the same place.
    const size_t endRecord = before.rfind("PK\x05\x06");
    if (endRecord == std::string::npos || endRecord + kEndRecordSize > before.size())
        return "the archive before has no end record";
    const size_t lengthField = endRecord + 20;
    // All bytes up to the end of the file, which can be more than the comment that the length
    // field covers.
    const std::string oldTail = before.substr(endRecord + kEndRecordSize);
    const std::string oldComment = oldTail.substr(0, u16(before, lengthField));
    // Must come before the reads of `now` below, which rely on a whole end record being there.
    if (now.size() < endRecord + kEndRecordSize) return "archive shorter than its entries";
    if (now.compare(0, lengthField, before, 0, lengthField) != 0)
        return "bytes before the comment length changed";
    size_t length = u16(now, lengthField);
    std::string tail = now.substr(endRecord + kEndRecordSize);
    if (length > tail.size()) return "comment length runs past the end of file";
    // While the stamp is under way, the old bytes are followed by zeros up to three past the
    // new comment and a mark behind a zero byte: "stamp:", then in hex digits the end record's
    // position (16), the length of all between the end record and the mark (12), how much of it
    // the stamp rewrites (5: the new comment and three zeros) and the CRC-32 of the rest (8).
    // The new bytes are written over them with up to three zeros behind, so that no stale byte
    // can finish an end-record signature, until the final truncation leaves the new comment
    // alone.
    const size_t n = newComment.size();
    // With an old tail of 20 bytes and a new comment of 5, the region is the old tail itself, 8
    // bytes are rewritten and the CRC covers the last 12. With 3 and 14, the region is 17 bytes,
    // 14 of them padding, and the CRC covers nothing.
    const std::string region =
        oldTail + std::string(std::max(oldTail.size(), n + 3) - oldTail.size(), '\0');
    const size_t rewritten = std::min(region.size(), n + 3);
    // The fields take 16 + 12 + 5 + 8 digits, three separators and the final NUL: 45 bytes.
    char fields[48];
    std::snprintf(fields, sizeof fields, "%016zX%012zX%05zX%08X", endRecord, region.size(),
                  rewritten, crc32(region.data() + rewritten, region.size() - rewritten));
    // The zero byte is built by count because a "\0" literal would append nothing.
    const std::string underWay = region + std::string(1, '\0') + "stamp:" + fields;
    // Zeros are needed only over old bytes that outlast the new comment: old 7 and new 5 give 2.
    // Beyond the old tail the region is zero already.
    const size_t guard = oldTail.size() > n ? std::min<size_t>(3, oldTail.size() - n) : 0;
    // In the order the stamp passes through them. The whole tail must match, so a stray byte
    // behind the comment is caught too.
    const std::vector<std::string> tails = {
        oldTail, underWay, newComment + std::string(guard, '\0') + underWay.substr(n + guard),
        newComment};
    if (std::find(tails.begin(), tails.end(), tail) == tails.end())
        return "bytes behind the end record are neither the old comment nor the new one over it";
    // The length field is checked apart from the tail, as either may be written first: a new
    // length over the old tail would cut out a comment that is neither.
    std::string comment = tail.substr(0, length);
    if (comment != oldComment && comment != newComment && !comment.empty())
        return "comment is neither old, new nor empty: \"" + comment + "\"";
    return {};
}

size_t arjEntriesStart(const std::string& bytes) {
    if (bytes.size() < 4 || bytes[0] != '\x60' || bytes[1] != '\xEA') return std::string::npos;
    // A basic header of 40 bytes puts `at` at 48. A zero size there means the entries start at 50;
    // a size of 10 leads on to the next size field at 50 + 10 + 4 = 64.
    size_t at = 4 + u16(bytes, 2) + 4;  // basic header and its CRC
    for (;;) {
        // Also ends the walk when a size points past the end of the file; `at` grows on each pass,
        // so the loop cannot run forever.
        if (at + 2 > bytes.size()) return std::string::npos;
        size_t extended = u16(bytes, at);
        at += 2;
        if (extended == 0) return at;
        at += extended + 4;
    }
}

std::string arjEntriesProblem(const std::string& before, const std::string& now) {
    size_t oldStart = arjEntriesStart(before);
    size_t newStart = arjEntriesStart(now);
    if (oldStart == std::string::npos) return "fixture has no main header";
    if (newStart == std::string::npos) return "no main header any more";
    // Each side is compared from its own start, since a new comment can change the length of the
    // main header.
    if (now.compare(newStart, std::string::npos, before, oldStart, std::string::npos) != 0)
        return "the entries changed";
    return {};
}

TreePrint fingerprint(const std::string& root, const std::vector<std::string>& alsoFollow) {
    namespace fs = std::filesystem;
    TreePrint print;
    auto note = [&print](const fs::path& path, const std::string& key) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            print[key] = "missing";
            return;
        }
        std::ostringstream what;
        what << std::oct << (status.st_mode & 07777) << std::dec << " ";
        if (S_ISLNK(status.st_mode)) {
            what << "link -> " << fs::read_symlink(path).string();
        } else if (S_ISDIR(status.st_mode)) {
            // No time is recorded for a directory, so a work file created and removed in it leaves
            // no trace here.
            what << "directory";
        } else if (S_ISREG(status.st_mode)) {
            // The modification time shows a file rewritten with the same bytes, which size and
            // contents would miss.
            what << "file " << status.st_size << " mtime " << status.st_mtim.tv_sec << "."
                 << status.st_mtim.tv_nsec << " " << testing::readFile(path.string());
        } else {
            what << "other " << status.st_mode;
        }
        print[key] = what.str();
    };
    // The iterator below does not visit the root itself.
    note(root, ".");
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it)
        note(it->path(), fs::relative(it->path(), root).string());
    // The prefix keeps these keys apart from the relative paths of the tree.
    for (const std::string& path : alsoFollow) note(path, "outside:" + path);
    return print;
}

std::string differences(const TreePrint& before, const TreePrint& after) {
    std::string lines;
    // File entries hold whole contents, so they are cut for the message only; two states that
    // differ after byte 80 print alike but still count as changed.
    auto shortened = [](const std::string& text) {
        return text.size() > 80 ? text.substr(0, 80) + "..." : text;
    };
    for (const auto& [path, what] : before) {
        auto found = after.find(path);
        if (found == after.end())
            lines += "deleted: " + path + "\n";
        else if (found->second != what)
            lines += "changed: " + path + " (" + shortened(what) + " -> " +
                     shortened(found->second) + ")\n";
    }
    // The first pass walks `before` and cannot see paths that exist only in `after`.
    for (const auto& [path, what] : after)
        if (!before.count(path)) lines += "created: " + path + " (" + shortened(what) + ")\n";
    return lines;
}

}  // namespace vorn::faults
