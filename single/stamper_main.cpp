// The one entry of VORNARK and VORNPAK, which differ only in their variant: the build names it
// (VORN_STAMPER_VARIANT), and the --help text follows from it.
#include <string>

#include "outside/interpreter.h"
#include "platform/posix_platform.h"
#include "platform/program_help.h"
#include "single/stamper.h"

#ifndef VORN_STAMPER_VARIANT
#error "the build names the variant: VORN_STAMPER_VARIANT=kVornarkVariant or kVornpakVariant"
#endif

namespace {

// The macro stands right after vorn::, so the build must give a bare name: kVornpakVariant then
// reads vorn::kVornpakVariant.
const vorn::StamperVariant& kVariant = vorn::VORN_STAMPER_VARIANT;

// Builds the help text around kind, which is printed as it stands and also picks the extension in
// the example: "ARJ" gives backup.arj, any other value backup.zip.
std::string usage(const std::string& name, const std::string& kind) {
    std::string lowerKind = kind == "ARJ" ? "arj" : "zip";
    return "Usage: " + name +
           " ARCHIVE [LOGO]\n"
           "\n"
           "Puts a logo into one " +
           kind +
           " archive as its comment, on a full-screen layout of\n"
           "80x25. Without arguments it shows its usage screen.\n"
           "\n"
           "ARCHIVE is the " +
           kind + " archive, as a DOS name (" + kind +
           " is added to a name without an\n"
           "extension). LOGO, after one blank, is the logo file, a short text file, as a\n"
           "DOS name: C:\\LOGO\\SITE.DOC, or a name in the current directory. The shell\n"
           "eats backslashes, so quote them or write / instead:\n" +
           name + " backup." + lowerKind +
           " C:/LOGO/SITE.DOC.\n"
           "Without LOGO the logo is C:\\LOGO\\MYLOGO.DOC.\n";
}

// One text serves both variants. The 124 characters count the finished command line, not the
// arguments: for VORNARK a lone archive name may have 94, as "ARJ C -S -z" (11), the default logo
// (18) and one blank take the other 30.
const char* const kExitStatuses =
    "Exit status: 0 when the archiver's command was run (its messages on the screen\n"
    "tell whether the archive took the logo) or the usage screen was shown; 1 when\n"
    "the command line could not be run (longer than 124 characters, or no\n"
    "interpreter): nothing was stamped; 2 when a name holds <, > or |, which no DOS\n"
    "name holds: nothing was done.\n";

}  // namespace

int main(int argc, char** argv) {
    const std::string name = vorn::commandNameOf(kVariant.module);
    const std::string text = usage(name, kVariant.form == vorn::CommandForm::arj ? "ARJ" : "ZIP");
    // The help holds bare pointers into name and text, so both strings must outlive it.
    const vorn::ProgramHelp help{name.c_str(), text.c_str(), kExitStatuses};
    // Zero or more is the exit status of an answered request, returned before a platform is
    // opened; a negative value means go on.
    if (int status = vorn::answerHelpRequest(argc, argv, help); status >= 0) return status;
    vorn::PosixPlatform platform =
        vorn::openPosixPlatform(argc, argv, vorn::interpreter::runInProcess);
    vorn::Program program(*platform.display, *platform.system, kVariant.module);
    program.startProgram();
    vorn::runStamper(program, kVariant);
}
