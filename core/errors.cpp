#include "core/errors.h"

namespace vorn {

const char* RunTimeError::what() const noexcept { return "run-time error"; }

void raiseError(uint16_t code) { throw RunTimeError(code); }

}  // namespace vorn
