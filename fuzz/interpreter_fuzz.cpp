// Feeds arbitrary bytes to the command line parser, to the reader of the kept aliases' store
// (what it takes must come back the same through its writer), and arbitrary name lists (one
// name per line) through 8.3 aliasing: every alias must be a valid 8.3 name, unique in its
// directory, and name its own file again when resolved, with the aliases kept between the
// listing and the look-ups as they are between processes.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dos/alias_store.h"
#include "dos/dos_names.h"
#include "outside/dir_command.h"
#include "outside/interpreter.h"

namespace {

namespace fs = std::filesystem;

/// A fresh directory below the temporary one, named in `variable` for the code under test.
std::string madeDirectory(const char* prefix, const char* variable) {
    std::string pattern = (fs::temp_directory_path() / prefix).string() + "-XXXXXX";
    std::string made = fs::canonical(::mkdtemp(pattern.data())).string();
    ::setenv(variable, made.c_str(), 1);
    return made;
}

const std::string& scratch() {
    static const std::string directory = madeDirectory("vorn-fuzz", "VORN_DRIVE_C");
    return directory;
}

// The kept aliases go to a state directory of the target's own, emptied after every input, so
// that one input's names hold no alias for the next.
const std::string& stateDirectory() {
    static const std::string directory = madeDirectory("vorn-fuzz-state", "XDG_STATE_HOME");
    return directory;
}

void checkStore(std::string_view data) {
    std::optional<vorn::dos::AliasRecords> read = vorn::dos::parseAliasRecords(data);
    if (!read) return;
    std::optional<vorn::dos::AliasRecords> again =
        vorn::dos::parseAliasRecords(vorn::dos::formatAliasRecords(*read));
    if (!again || again->directory != read->directory || again->aliases != read->aliases)
        __builtin_trap();
}

bool validShortName(const std::string& name) {
    static const std::regex shape(
        R"([A-Z0-9$%'\-_@~!(){}^#&`]{1,8}(\.[A-Z0-9$%'\-_@~!(){}^#&`]{1,3})?)");
    return std::regex_match(name, shape);
}

void checkParse(std::string_view line) {
    vorn::interpreter::ParsedLine parsed = vorn::interpreter::parseLine(line);
    for (const std::string& word : parsed.words) {
        if (word.empty()) __builtin_trap();
        for (char c : word)
            if (c == ' ' || c == '\t' || c == '<' || c == '>') __builtin_trap();
    }
    for (const auto& name : {parsed.input, parsed.output})
        if (name && (name->empty() || name->find_first_of(" \t<>") != std::string::npos))
            __builtin_trap();
}

void checkAliases(std::string_view data) {
    std::set<std::string> unique;
    size_t start = 0;
    while (start <= data.size() && unique.size() < 24) {
        size_t end = data.find('\n', start);
        if (end == std::string_view::npos) end = data.size();
        std::string name(data.substr(start, end - start));
        start = end + 1;
        if (name.empty() || name.size() > 200 || name[0] == '.' ||
            name.find_first_of(std::string("/\0", 2)) != std::string::npos)
            continue;
        unique.insert(name);
    }
    std::vector<std::string> names(unique.begin(), unique.end());

    std::vector<vorn::dos::ShortName> shortNames = vorn::dos::shortNamesOf(names);
    std::set<std::string> seen;
    for (const vorn::dos::ShortName& name : shortNames) {
        if (!validShortName(name.text())) __builtin_trap();
        if (!seen.insert(name.text()).second) __builtin_trap();
    }

    // The same names as files: each alias resolves to its own file.
    const std::string& root = scratch();
    const std::string& state = stateDirectory();
    for (const std::string& name : names) std::ofstream(root + "/" + name) << name;
    std::set<std::string> listed;
    for (const vorn::dos::DirectoryEntry& entry : vorn::dos::listDirectory(root).entries)
        if (!validShortName(entry.name.text()) || !listed.insert(entry.name.text()).second)
            __builtin_trap();
    for (const std::string& name : names) {
        if (::access((root + "/" + name).c_str(), F_OK) != 0) continue;  // not made
        std::optional<vorn::dos::ShortName> alias = vorn::dos::listedShortName(root + "/" + name);
        if (!alias || !listed.count(alias->text())) __builtin_trap();
        vorn::dos::Resolution found = vorn::dos::resolve("C:\\" + alias->text());
        if (!found.exists || found.path != root + "/" + name) __builtin_trap();
    }
    for (const std::string& name : names) ::unlink((root + "/" + name).c_str());
    fs::remove_all(state + "/vorn");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    checkParse(input);
    checkStore(input);
    std::string_view line = input.substr(0, input.find('\0'));
    for (const char* pattern : {"*.*", "A?C.Z*", "*."})
        (void)vorn::interpreter::matchesPattern(pattern, line.substr(0, 8), line.substr(0, 3));
    checkAliases(input);
    return 0;
}
