// What the archive code gives back instead of throwing: a class of failure and a message.
#pragma once

#include <string>

namespace vorn::standin {

/// Why an archive or a comment was refused, or a write failed: a class from `Failure`, an enum
/// whose `none` is no problem at all and whose other values the program maps to its exit
/// status, and a message for the user. True when there is a problem.
template <typename Failure>
struct Problem {
    Failure failure = Failure::none;
    std::string message;
    explicit operator bool() const { return failure != Failure::none; }
};

}  // namespace vorn::standin
