/*
 * Starts the program on a POSIX system. A help request is answered before the platform is opened;
 * otherwise the Program is built on the platform's display and system, started, and handed to
 * runVornall, which ends the process itself. Shell commands go to an interpreter that runs in this
 * process.
 */
#include "core/process.h"
#include "outside/interpreter.h"
#include "platform/posix_platform.h"
#include "platform/program_help.h"
#include "vornall/vornall_flow.h"

namespace {

// The default logo name and WORK.WRK are repeated here as plain text, so they have to change
// together with the constants the flow uses.
constexpr vorn::ProgramHelp kHelp{
    "vornall",
    "Usage: vornall [LOGO]\n"
    "\n"
    "Puts a logo into every ZIP and ARJ archive of the current directory as its\n"
    "comment, one archive after the other, on a full-screen layout of 80x25. Any key\n"
    "stops it before the next archive; the archives done so far stay stamped.\n"
    "\n"
    "LOGO is the logo file, a short text file, as a DOS name: C:\\LOGO\\SITE.DOC, or a\n"
    "name in the current directory. The shell eats backslashes, so quote them or\n"
    "write / instead: vornall 'C:\\LOGO\\SITE.DOC' or vornall C:/LOGO/SITE.DOC.\n"
    "Without LOGO the logo is C:\\LOGO\\MYLOGO.DOC.\n"
    "\n"
    "The directory listing goes into WORK.WRK in the current directory: a file of\n"
    "yours of that name (in any case) is overwritten and then deleted.\n",
    "Exit status: 0 at DONE! or after a key press; 1 when the run ends in the fatal\n"
    "error report (the work file could not be made or read, or an archiver's\n"
    "command line could not be run); 2 when LOGO holds <, > or |, which no DOS name\n"
    "holds: nothing was done; 255 after a crash signal.\n",
};

}  // namespace

int main(int argc, char** argv) {
    // A negative status means no help was asked for and the run goes on.
    if (int status = vorn::answerHelpRequest(argc, argv, kHelp); status >= 0) return status;
    vorn::PosixPlatform platform =
        vorn::openPosixPlatform(argc, argv, vorn::interpreter::runInProcess);
    vorn::Program program(*platform.display, *platform.system, vorn::kVornallModule);
    program.startProgram();
    vorn::runVornall(program);
}
