#include <string>
#include <vector>

#include "outside/pkzip.h"

int main(int argc, char** argv) {
    return vorn::standin::runPkzip(std::vector<std::string>(argv + 1, argv + argc));
}
