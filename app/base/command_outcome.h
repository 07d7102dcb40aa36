// What a command-line front end answers: whether it recognised its arguments
// and, if so, the exit code the program ends with.
#pragma once

#include <cstdint>

namespace tonewright {

struct CommandOutcome {
    std::int32_t exitCode = 0;
    bool handled = false;
};

} // namespace tonewright
