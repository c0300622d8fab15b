#include <string>
#include <vector>

#include "outside/arj.h"
#include "outside/stand_in.h"

int main(int argc, char** argv) {
    vorn::standin::openClosedStandardDescriptors();
    vorn::standin::ignoreFileSizeSignal();
    return vorn::standin::runArj(std::vector<std::string>(argv + 1, argv + argc));
}
