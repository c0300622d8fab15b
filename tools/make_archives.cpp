// make_archives: ZIP and ARJ archives of stored members, made without any outside archiver,
// for the demo, the tests and the benchmarks.
//
//   make_archives zip OUT [--comment TEXT] [--unix] NAME=DATA ...
//   make_archives arj OUT [--comment TEXT] [--unix] NAME=DATA ...
//   make_archives demo DIR           a demo directory: DIR/files and the logo in DIR/drive_c
//   make_archives many DIR COUNT     COUNT small archives, half ZIP and half ARJ
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/fixture_arj.h"
#include "tools/fixture_zip.h"

namespace {

using vorn::fixtures::FixtureEntry;

// Returns the exit status as well, so that callers can end with `return usage()`; 2 sets a wrong
// command line apart from 1, a failed write.
int usage() {
    std::cerr << "usage: make_archives zip|arj OUT [--comment TEXT] [--unix] NAME=DATA ...\n"
                 "       make_archives demo DIR\n"
                 "       make_archives many DIR COUNT\n";
    return 2;
}

bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing comes before the test because buffered bytes may reach the file only now. A failed
    // open or write also leaves the stream in a failed state, so the one check covers all three
    // steps.
    out.close();
    if (!out) {
        std::cerr << "make_archives: cannot write " << path << ": " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

// Options not set here keep their defaults: classic end record, no prefix, no trailing bytes. With
// no Unix times given, a Unix host gets each entry's DOS stamp read as UTC.
std::string zipArchive(const std::vector<FixtureEntry>& entries, const std::string& comment,
                       bool unixHost) {
    vorn::fixtures::ZipFixtureOptions options;
    options.comment = comment;
    options.host = unixHost ? vorn::fixtures::ZipHost::posix : vorn::fixtures::ZipHost::dos;
    return vorn::fixtures::makeZipArchive(entries, options);
}

std::string arjArchive(const std::vector<FixtureEntry>& entries, const std::string& comment,
                       bool unixHost) {
    vorn::fixtures::ArjFixtureOptions options;
    options.comment = comment;
    options.host = unixHost ? vorn::fixtures::ArjHost::posix : vorn::fixtures::ArjHost::dos;
    return vorn::fixtures::makeArjArchive(entries, options);
}

// Expects argv[1] to be the kind and argv[2] the output path; options and members follow in any
// order. Nothing is written until every argument has been accepted, so a bad one leaves an
// existing output file alone.
int makeOne(const std::string& kind, int argc, char** argv) {
    if (argc < 3) return usage();
    std::string out = argv[2];
    std::string comment;
    bool unixHost = false;
    std::vector<FixtureEntry> entries;
    for (int i = 3; i < argc; ++i) {
        std::string argument = argv[i];
        // A final `--comment` without a text fails this test, has no '=' either, and so ends in
        // the usage message.
        if (argument == "--comment" && i + 1 < argc) {
            comment = argv[++i];
        } else if (argument == "--unix") {
            unixHost = true;
        } else if (size_t equals = argument.find('='); equals != std::string::npos && equals > 0) {
            // Splits at the first '=', so `A=B=C` makes a member A holding `B=C`, and `A=` an
            // empty one. The stamp is left out and takes the default of FixtureEntry.
            entries.push_back({argument.substr(0, equals), argument.substr(equals + 1)});
        } else {
            return usage();
        }
    }
    std::string bytes = kind == "zip" ? zipArchive(entries, comment, unixHost)
                                      : arjArchive(entries, comment, unixHost);
    return writeFile(out, bytes) ? 0 : 1;
}

// The text names the archive, so archives with different names also differ in content and
// checksum.
std::vector<FixtureEntry> membersFor(const std::string& name) {
    return {{"README.TXT", "This file travels in " + name + ".\r\n"},
            {"DATA/NUMBERS.DAT", std::string(3000, '7')}};
}

// A directory a user might have: archives of both kinds in upper, lower and mixed case, a long
// name, an archive that already has a comment, and files that are no archives.
int makeDemo(const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory / "files");
    std::filesystem::create_directories(directory / "drive_c" / "LOGO");
    // The frame is drawn with the line characters of code page 437, written as raw bytes.
    bool ok = writeFile(directory / "drive_c" / "LOGO" / "MYLOGO.DOC",
                        "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
                        "\xC4\xC4\xC4\xC4\xC4\xBF\r\n"
                        "\xB3 Stamped by vorn demo \xB3\r\n"
                        "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
                        "\xC4\xC4\xC4\xC4\xC4\xD9\r\n");
    auto files = directory / "files";
    struct Archive {
        const char* name;
        bool zip;
        const char* comment;
    };
    for (Archive archive :
         {Archive{"GAMES.ZIP", true, ""}, Archive{"utils.zip", true, "old comment"},
          Archive{"Release Notes.zip", true, ""}, Archive{"TOOLS.ARJ", false, ""},
          Archive{"fonts.arj", false, "an older logo\n"}, Archive{"Smith, John.arj", false, ""}}) {
        auto members = membersFor(archive.name);
        // Once a write has failed, `ok` stays false and the short circuit skips all later writes;
        // writeFile has already reported the cause.
        ok = ok && writeFile(files / archive.name,
                             archive.zip ? zipArchive(members, archive.comment, false)
                                         : arjArchive(members, archive.comment, false));
    }
    ok = ok && writeFile(files / "READ.ME", "Not an archive.\r\n");
    ok = ok && writeFile(files / "notes.txt", "Neither is this.\n");
    return ok ? 0 : 1;
}

// Even numbers become ZIP and odd ones ARJ: a count of 3 gives A0000000.ZIP, A0000001.ARJ and
// A0000002.ZIP. A count of zero or less only creates the directory.
int makeMany(const std::filesystem::path& directory, int count) {
    std::filesystem::create_directories(directory);
    for (int i = 0; i < count; ++i) {
        // Seven digits is the minimum width, not a limit. The largest 32-bit int has ten, which
        // makes 1 + 10 + 4 characters and the terminator, exactly 16.
        char name[16];
        std::snprintf(name, sizeof name, "A%07d.%s", i, i % 2 ? "ARJ" : "ZIP");
        auto members = membersFor(name);
        std::string bytes = i % 2 ? arjArchive(members, "", false) : zipArchive(members, "", false);
        if (!writeFile(directory / name, bytes)) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    if (command == "zip" || command == "arj") return makeOne(command, argc, argv);
    // The argument count must match exactly; a missing or surplus argument falls through to the
    // usage message.
    if (command == "demo" && argc == 3) return makeDemo(argv[2]);
    if (command == "many" && argc == 4) return makeMany(argv[2], std::atoi(argv[3]));
    return usage();
}
