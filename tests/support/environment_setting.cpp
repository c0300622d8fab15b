/*
 * Saves a variable's old value, sets or unsets it, and restores that state in the destructor,
 * calling tzset after each change.
 */
#include "tests/support/environment_setting.h"

#include <cstdlib>
#include <ctime>

namespace vorn::testing {

namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
    ::tzset();
}

}  // namespace

EnvironmentSetting::EnvironmentSetting(const char* name, const char* value) : name_(name) {
    // Copied before put changes the environment; old_ stays empty for an unset variable, so the
    // destructor removes it.
    if (const char* old = std::getenv(name)) old_ = old;
    put(name_, value ? std::optional<std::string>(value) : std::nullopt);
}

EnvironmentSetting::~EnvironmentSetting() {
    put(name_, old_);
}

}  // namespace vorn::testing
