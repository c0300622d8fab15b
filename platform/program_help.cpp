#include "platform/program_help.h"

#include <cstdio>
#include <optional>
#include <string>

#include "core/platform.h"
#include "dos/dos_names.h"

namespace vorn {

namespace {

// Where the default logo is for this user, as the programs will look for it: the file found
// (in whatever case it has on disk), else the name it would have.
std::string driveText() {
    std::string root = dos::driveRoot('C').value_or("");
    dos::Resolution logo = dos::resolve(kDefaultLogoFileName);
    bool found = logo.error == dos::ResolveError::none && logo.exists;
    std::string logoPath = found ? logo.path : root + "/LOGO/MYLOGO.DOC";
    return "Drive C: is " + root +
           "\n"
           "  (VORN_DRIVE_C, else XDG_DATA_HOME/vorn/drive_c, else\n"
           "  ~/.local/share/vorn/drive_c).\n"
           "The default logo C:\\LOGO\\MYLOGO.DOC is therefore\n  " +
           logoPath + (found ? "" : " (not there yet)") +
           "\n"
           "Z: is VORN_DRIVE_Z, else /; any other drive X: is VORN_DRIVE_X; see vorn-dos(7).\n";
}

}  // namespace

int answerHelpRequest(int argc, char** argv, const ProgramHelp& help) {
    if (argc != 2) return -1;
    std::string argument = argv[1];
    std::string text;
    if (argument == "--version")
        text = std::string(help.name) + " (vorn) " VORN_VERSION "\n";
    else if (argument == "--help")
        text = std::string(help.usage) + "\n" + driveText() + "\n" + help.exitStatuses +
               "\n--help shows this text, --version the version. A logo or archive named\n"
               "--help is given as '.\\--HELP' or ./--help.\n";
    else
        return -1;
    bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return written && std::fflush(stdout) == 0 ? exitstatus::normal : exitstatus::failure;
}

}  // namespace vorn
