// The terminal display against the in-memory display: any input is a script of display
// operations on a terminal of one of several sizes, run through both and compared after every
// operation through libvterm. A difference is a crash, with the script's steps as the account.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tests/support/display_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    std::optional<std::string> found =
        vorn::firstDisplayDifference(std::string_view(reinterpret_cast<const char*>(data), size));
    if (found) {
        std::fprintf(stderr, "terminal and memory screens differ:\n%s\n", found->c_str());
        std::abort();
    }
    return 0;
}
