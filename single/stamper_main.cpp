#include "platform/posix_platform.h"
#include "platform/program_help.h"
#include "single/stamper.h"

namespace {

constexpr vorn::ProgramHelp kHelp{
    "vornark",
    "Usage: vornark ARCHIVE [LOGO]\n"
    "\n"
    "Puts a logo into one ARJ archive as its comment, on a full-screen layout of\n"
    "80x25. Without arguments it shows its usage screen.\n"
    "\n"
    "ARCHIVE is the ARJ archive, as a DOS name (ARJ is added to a name without an\n"
    "extension). LOGO, after one blank, is the logo file, a short text file, as a\n"
    "DOS name: C:\\LOGO\\SITE.DOC, or a name in the current directory. The shell\n"
    "eats backslashes, so quote them or write / instead:\n"
    "vornark backup.arj C:/LOGO/SITE.DOC.\n"
    "Without LOGO the logo is C:\\LOGO\\MYLOGO.DOC.\n",
    "Exit status: 0 when the archiver's command was run (its messages on the screen\n"
    "tell whether the archive took the logo) or the usage screen was shown; 1 when\n"
    "the command line could not be run (longer than 124 characters, or no\n"
    "interpreter): nothing was stamped.\n",
};

}  // namespace

int main(int argc, char** argv) {
    if (int status = vorn::answerHelpRequest(argc, argv, kHelp); status >= 0) return status;
    vorn::PosixPlatform platform = vorn::openPosixPlatform(argc, argv);
    vorn::Program program(*platform.display, *platform.system, vorn::kVornarkVariant.module);
    program.startProgram();
    vorn::runStamper(program, vorn::kVornarkVariant);
}
