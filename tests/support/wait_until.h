// Waiting on a condition with a deadline, for tests whose other side runs on
// another thread or in another process (no event loop turns here).
#pragma once

#include <chrono>
#include <thread>

namespace lyrotest {

// Polls `done` until it holds or `deadline` has passed; whether it held.
template <typename Done> bool waitUntil(Done done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace lyrotest
