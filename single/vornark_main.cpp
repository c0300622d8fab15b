/*
 * Runs the stamper flow with the VORNARK variant fixed in the code and no help request answered.
 */
#include "platform/posix_platform.h"
#include "single/stamper.h"

int main(int argc, char** argv) {
    vorn::PosixPlatform platform = vorn::openPosixPlatform(argc, argv);
    vorn::Program program(*platform.display, *platform.system, vorn::kVornarkVariant.module);
    program.startProgram();
    vorn::runStamper(program, vorn::kVornarkVariant);
}
