#include "tests/support/display_differential.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vorn {
namespace {

// Seeded random scripts: the same scripts on every run, so a failure names one to replay. Each
// seed makes one script; the first byte picks the terminal size, so every size is covered.
TEST(DisplayDifferential, RandomOperationsShowTheSameOnTheTerminalAsInMemory) {
    constexpr int kScripts = 48;
    for (int seed = 1; seed <= kScripts; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(static_cast<unsigned>(seed));
        std::string script(4000, '\0');
        for (char& byte : script) byte = static_cast<char>(random());
        script[0] = static_cast<char>(seed);  // every size in turn
        std::optional<std::string> found = firstDisplayDifference(script);
        EXPECT_FALSE(found) << *found;
        if (found) break;  // one full account is enough
    }
}

}  // namespace
}  // namespace vorn
