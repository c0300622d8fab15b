// A do-nothing interpreter for the sweep benchmark: it hands the listing command to the bundled
// interpreter (VORNALL finds the archives in that listing) and does nothing for any other line.
#include <strings.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc == 2 && ::strncasecmp(argv[1], "/C DIR ", 7) == 0) {
        ::execv(VORN_LIBEXEC_DIR "/command", argv);
        return 127;
    }
    return 0;
}
