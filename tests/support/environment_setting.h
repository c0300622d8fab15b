// An environment variable set (or removed) for the life of the object, then put back; a change
// of TZ takes effect at once.
#pragma once

#include <optional>
#include <string>

namespace vorn::testing {

class EnvironmentSetting {
public:
    /// `value` nullptr: the variable is removed.
    EnvironmentSetting(const char* name, const char* value);
    ~EnvironmentSetting();
    EnvironmentSetting(const EnvironmentSetting&) = delete;
    EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace vorn::testing
