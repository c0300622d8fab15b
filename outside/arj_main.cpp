#include <string>
#include <vector>

#include "outside/arj.h"

int main(int argc, char** argv) {
    return vorn::standin::runArj(std::vector<std::string>(argv + 1, argv + argc));
}
