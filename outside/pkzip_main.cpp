/*
 * Runs runPkzip on the arguments, first filling closed standard descriptors so no archive lands on
 * them.
 */
#include <string>
#include <vector>

#include "outside/pkzip.h"
#include "outside/stand_in.h"

int main(int argc, char** argv) {
    vorn::standin::openClosedStandardDescriptors();
    vorn::standin::ignoreFileSizeSignal();
    return vorn::standin::runPkzip(std::vector<std::string>(argv + 1, argv + argc));
}
