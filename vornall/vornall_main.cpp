#include "core/process.h"
#include "platform/posix_platform.h"
#include "vornall/vornall_flow.h"

int main(int argc, char** argv) {
    vorn::PosixPlatform platform = vorn::openPosixPlatform(argc, argv);
    vorn::Program program(*platform.display, *platform.system, vorn::kVornallModule);
    program.startProgram();
    vorn::runVornall(program);
}
